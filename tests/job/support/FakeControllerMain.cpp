// fake_marking_controller: the job tests' fake marking controller as a
// program, for tests of the run dialog that drive a run end to end.
//
//   fake_marking_controller [--seconds N] [--script NAME:OCCURRENCE:REPLY[:ARG]]...
//
// Prints "port <n>" on a line of its own once it listens on 127.0.0.1, and
// ends when its standard input closes or after N seconds (600 by default).
// REPLY: echo, ok, ng (ARG = code), line (ARG = the line), silence,
// disconnect-before, disconnect-after, no-crlf, split, markend, late (ARG =
// delay in ms, then ":LINE" or nothing for the echo). When it
// ends it prints every line it received, one "rx <line>" each.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeController.h"

namespace {

bool ParseScript(const std::string& spec, jobtest::FakeController& fake) {
    size_t a = spec.find(':'), b = a == std::string::npos ? a : spec.find(':', a + 1);
    if (b == std::string::npos) return false;
    std::string name = spec.substr(0, a);
    int occ = std::atoi(spec.substr(a + 1, b - a - 1).c_str());
    std::string rest = spec.substr(b + 1);
    size_t c = rest.find(':');
    std::string kind = rest.substr(0, c);
    std::string arg = c == std::string::npos ? "" : rest.substr(c + 1);
    using R = jobtest::FakeReply;
    R r;
    if (kind == "echo")
        r.kind = R::Echo;
    else if (kind == "ok")
        r.kind = R::Ok;
    else if (kind == "ng")
        r.kind = R::Ng, r.code = std::atoi(arg.c_str());
    else if (kind == "line")
        r.kind = R::Line, r.line = arg;
    else if (kind == "silence")
        r.kind = R::Silence;
    else if (kind == "disconnect-before")
        r.kind = R::DisconnectBefore;
    else if (kind == "disconnect-after")
        r.kind = R::DisconnectAfter;
    else if (kind == "no-crlf")
        r.kind = R::NoCrlf;
    else if (kind == "split")
        r.kind = R::Split;
    else if (kind == "markend")
        r.kind = R::MarkEndNoise;
    else
        return false;
    if (occ < 1) return false;
    fake.Script(name, occ, r);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    jobtest::FakeController fake;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--script") && i + 1 < argc) {
            if (!ParseScript(argv[++i], fake)) {
                std::fprintf(stderr, "bad script: %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: fake_marking_controller [--seconds N] "
                         "[--script NAME:OCCURRENCE:REPLY[:ARG]]...\n");
            return 2;
        }
    }
    std::printf("port %d\n", fake.Port());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
    }
    for (const std::string& l : fake.Lines()) std::printf("rx %s\n", l.c_str());
    return 0;
}
