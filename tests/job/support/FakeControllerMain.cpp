// fake_marking_controller: the job tests' fake marking controller as a
// program, for tests of the run dialog that drive a run end to end and for
// trying the program without a machine. The usage text below says how it
// runs and ends.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FakeController.h"

namespace {

// Goes to stdout for --help and to stderr after an argument that main does not accept.
const char kUsage[] =
    "usage: fake_marking_controller [--port N] [--seconds N] [--on-connect MODE] "
    "[--script NAME:OCCURRENCE:REPLY[:ARG]]... [--stamps]\n"
    "\n"
    "Stands in for the marking controller on 127.0.0.1. In the program's\n"
    "系統設定 pane set IP to 127.0.0.1 and Port to the port printed here.\n"
    "\n"
    "  --port N      listen on port N (default 0: a free port the system picks)\n"
    "  --seconds N   end by itself after N seconds (default: no limit)\n"
    "  --script S    answer the OCCURRENCE-th (1-based) command NAME with REPLY:\n"
    "                echo, ok, ng (ARG = code), line (ARG = the line), silence,\n"
    "                disconnect-before, disconnect-after, no-crlf, split,\n"
    "                markend, late (ARG = delay in ms, then \":LINE\" or\n"
    "                nothing for the echo); and to misbehave: garbage\n"
    "                (ARG = the line, else meaningless bytes), echo-other\n"
    "                (the echo of the command before), endless (ARG = a\n"
    "                line, default MarkEnd, sent without end), long-line\n"
    "                (ARG = bytes without CRLF, default 8 MiB),\n"
    "                close-mid-reply, close-after\n"
    "                (ARG = ms of silence, then it closes), echo-then (ARG =\n"
    "                ms, then \":LINE\": the echo, later also LINE);\n"
    "                and for a long mark that reports its status: status\n"
    "                (ARG = N[:MS]: N lines MarkEnd and MotionEnd in turn,\n"
    "                one every MS ms, default at once, then the echo);\n"
    "                unscripted commands are echoed\n"
    "  --on-connect MODE  from each accepted connection on: ahead[:N] sends\n"
    "                N \"OK\" lines at once (default 100000), every[:MS] one\n"
    "                \"OK\" every MS ms (default 5); either way no command\n"
    "                gets a reply of its own\n"
    "  --stamps      print each line as \"rx @T <line>\" and each late reply as\n"
    "                \"late @T\", T the microseconds of CLOCK_MONOTONIC when the\n"
    "                line was taken or just before the reply went out\n"
    "  --help        show this text\n"
    "\n"
    "Prints \"port <n>\" on a line of its own once it listens, then runs until\n"
    "it is sent SIGTERM or SIGINT (Ctrl+C) or its --seconds are up; closing\n"
    "its standard input does not end it, so it can run in the background of\n"
    "a script (`fake_marking_controller --port 9100 & ... kill $!`). It\n"
    "prints every line it receives, one \"rx <line>\" each, within 50 ms of\n"
    "its arrival; it exits with 0 when stopped, 1 when it cannot listen on\n"
    "the port, 2 for a bad argument.\n";

// A signal handler may portably write a flag of this type; volatile makes the loop in main read it
// afresh on each pass.
volatile sig_atomic_t g_stop = 0;

// Sets the flag and nothing else, since printing or locking is not allowed in a signal handler.
// The loop in main sees it and ends in the normal way.
void OnStopSignal(int) {
    g_stop = 1;
}

// A whole decimal number in [low, high], else false.
bool ParseNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // end == text catches text without digits, the empty one included, and *end catches a tail as
    // in "12a". On failure out keeps its value, so callers can preset a default.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Splits at the first two colons and then once more, so ARG may hold colons itself.
// "MARK:2:late:300:DONE" gives name MARK, occurrence 2, kind late and ARG "300:DONE", which the
// late branch splits into a delay of 300 ms and the line DONE. The fake is touched only once the
// whole option has proved valid.
bool ParseScript(const std::string& option, jobtest::FakeController& fake) {
    // With fewer than two colons b is npos, and the option is refused for lack of a reply.
    size_t a = option.find(':'), b = a == std::string::npos ? a : option.find(':', a + 1);
    if (b == std::string::npos) return false;
    std::string name = option.substr(0, a);
    int occ = std::atoi(option.substr(a + 1, b - a - 1).c_str());
    std::string rest = option.substr(b + 1);
    size_t c = rest.find(':');
    // Without a third colon c is npos, and substr then takes the whole rest as the kind.
    std::string kind = rest.substr(0, c);
    std::string arg = c == std::string::npos ? "" : rest.substr(c + 1);
    using R = jobtest::FakeReply;
    R r;
    if (kind == "echo") {
        r.kind = R::Echo;
    } else if (kind == "ok") {
        r.kind = R::Ok;
    } else if (kind == "ng") {
        r.kind = R::Ng, r.code = std::atoi(arg.c_str());
    } else if (kind == "line") {
        r.kind = R::Line, r.line = arg;
    } else if (kind == "silence") {
        r.kind = R::Silence;
    } else if (kind == "disconnect-before") {
        r.kind = R::DisconnectBefore;
    } else if (kind == "disconnect-after") {
        r.kind = R::DisconnectAfter;
    } else if (kind == "no-crlf") {
        r.kind = R::NoCrlf;
    } else if (kind == "split") {
        r.kind = R::Split;
    } else if (kind == "markend") {
        r.kind = R::MarkEndNoise;
    } else if (kind == "late") {
        const size_t d = arg.find(':');
        long delay = 0;
        // A delay is required: a bare "late" passes empty text to ParseNumber and fails. The line
        // may be left out and then stays empty.
        if (!ParseNumber(arg.substr(0, d).c_str(), 0, 600000, delay)) return false;
        r.kind = R::Late, r.code = static_cast<int>(delay);
        if (d != std::string::npos) r.line = arg.substr(d + 1);
    } else if (kind == "garbage") {
        r.kind = R::Garbage, r.line = arg;
    } else if (kind == "echo-other") {
        r.kind = R::EchoOther;
    } else if (kind == "endless") {
        r.kind = R::Endless, r.line = arg;
    } else if (kind == "status") {
        // N status lines, one every MS ms (0 or none: at once), then the echo.
        const size_t d = arg.find(':');
        long count = 0, period = 0;
        // The count is required and the period optional: "status:3:200" stores 3 in code and 200
        // in periodMs, while "status:3" leaves the period at 0.
        if (!ParseNumber(arg.substr(0, d).c_str(), 0, 10000000, count)) return false;
        if (d != std::string::npos && !ParseNumber(arg.substr(d + 1).c_str(), 0, 600000, period))
            return false;
        r.kind = R::StatusStream, r.code = static_cast<int>(count);
        r.periodMs = static_cast<int>(period);
    } else if (kind == "long-line") {
        long bytes = 0;
        // An omitted ARG is passed on as 0; a written one must be at least 1, so the two cannot be
        // confused.
        if (!arg.empty() && !ParseNumber(arg.c_str(), 1, 1L << 30, bytes)) return false;
        r.kind = R::LongLine, r.code = static_cast<int>(bytes);
    } else if (kind == "close-mid-reply") {
        r.kind = R::CloseMidReply;
    } else if (kind == "close-after" || kind == "echo-then") {
        // Both kinds take the same "MS[:LINE]" form and differ here only in the kind stored.
        const size_t d = arg.find(':');
        long delay = 0;
        if (!ParseNumber(arg.substr(0, d).c_str(), 0, 600000, delay)) return false;
        r.kind = kind == "close-after" ? R::CloseAfter : R::EchoThenLate;
        r.code = static_cast<int>(delay);
        if (d != std::string::npos) r.line = arg.substr(d + 1);
    } else {
        return false;
    }
    // Occurrences count from 1. atoi gives 0 for text without a number, so this refuses that case
    // too.
    if (occ < 1) return false;
    fake.Script(name, occ, r);
    return true;
}

// "ahead[:N]" or "every[:MS]".
bool ParseConnectMode(const std::string& option, jobtest::FakeConnectMode& mode) {
    const size_t c = option.find(':');
    const std::string kind = option.substr(0, c);
    long v = 0;
    const bool hasArg = c != std::string::npos;
    if (kind == "ahead") {
        // A colon with nothing behind it counts as an argument and fails here. Without a colon the
        // mode keeps the count it came with, and "ahead:20" sets it to 20.
        if (hasArg && !ParseNumber(option.c_str() + c + 1, 1, 10000000, v)) return false;
        mode.kind = jobtest::FakeConnectMode::Ahead;
        if (hasArg) mode.count = static_cast<int>(v);
        return true;
    }
    if (kind == "every") {
        if (hasArg && !ParseNumber(option.c_str() + c + 1, 1, 600000, v)) return false;
        mode.kind = jobtest::FakeConnectMode::Every;
        if (hasArg) mode.periodMs = static_cast<int>(v);
        return true;
    }
    return false;
}

// Hands the exit code back so that main can print the text and return in one statement.
int Usage(FILE* to, int code) {
    std::fputs(kUsage, to);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0, seconds = 0;  // seconds 0: no limit
    bool stamps = false;
    std::vector<std::string> scripts;
    jobtest::FakeConnectMode connectMode;
    for (int i = 1; i < argc; ++i) {
        // A value option at the very end of the line matches no branch below and is reported as
        // incomplete.
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            return Usage(stdout, 0);
        } else if (!std::strcmp(argv[i], "--port") && hasValue) {
            // ++i consumes the value, so the loop does not take it for an option, and argv[i] in
            // the message is then the value itself.
            if (!ParseNumber(argv[++i], 0, 65535, port)) {
                std::fprintf(stderr, "bad port: %s (0 to 65535)\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--seconds") && hasValue) {
            if (!ParseNumber(argv[++i], 1, 1000000000, seconds)) {
                std::fprintf(stderr, "bad seconds: %s\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--on-connect") && hasValue) {
            if (!ParseConnectMode(argv[++i], connectMode)) {
                std::fprintf(stderr, "bad connect mode: %s (ahead[:N] or every[:MS])\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--stamps")) {
            stamps = true;
        } else if (!std::strcmp(argv[i], "--script") && hasValue) {
            // Kept as text, because the controller that takes the scripts does not exist until all
            // arguments are read. A bad script is therefore reported after the port has been
            // opened.
            scripts.push_back(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown or incomplete argument: %s\n\n", argv[i]);
            return Usage(stderr, 2);
        }
    }
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // Installed before the port is printed, so a script that waits for that line can stop the
    // program at once and still get exit code 0.
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    jobtest::FakeController fake(true, static_cast<int>(port));
    if (fake.Port() == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld (is the port in use?)\n", port);
        return 1;
    }
    // The connect mode and the scripts are in place before the port is printed; a client that
    // waits for the port meets the controller fully set up.
    fake.SetConnectMode(connectMode);
    for (const std::string& s : scripts)
        if (!ParseScript(s, fake)) {
            std::fprintf(stderr, "bad script: %s\n", s.c_str());
            return 2;
        }
    std::printf("port %d\n", fake.Port());
    // Output to a pipe or file is buffered in blocks, so without the flush a waiting script would
    // not see the port.
    std::fflush(stdout);
    // Every received line is printed within a tick of its arrival, so that a
    // script watching the output knows what reached the controller before it
    // stops it: with replies sent ahead, a client's reply says nothing about
    // whether its command was read yet.
    size_t printed = 0, lateShown = 0;
    // On Linux steady_clock reads CLOCK_MONOTONIC, so these stamps can be compared with those
    // another process takes from that clock.
    auto micros = [](std::chrono::steady_clock::time_point t) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    // Prints what has come in since the last call. printed and lateShown remember how far the
    // output got, so no line or late reply appears twice.
    auto printNew = [&] {
        const std::vector<std::string> lines = fake.LinesFrom(printed);
        // Fetched after the lines, and for the whole run, hence the index printed + k: with 5
        // lines printed before, the first new one takes times[5]. A line that arrives between the
        // two calls merely adds a time that is not used yet.
        const std::vector<std::chrono::steady_clock::time_point> times = fake.LineTimes();
        for (size_t k = 0; k < lines.size(); ++k) {
            // A line whose time is not in the list is printed in the plain form instead of reading
            // past the end.
            if (stamps && printed + k < times.size())
                std::printf("rx @%lld %s\n", micros(times[printed + k]), lines[k].c_str());
            else
                std::printf("rx %s\n", lines[k].c_str());
        }
        printed += lines.size();
        bool any = !lines.empty();
        if (stamps) {
            const std::vector<std::chrono::steady_clock::time_point> late = fake.LateReplyTimes();
            // any is set in the loop step, so late replies alone also cause a flush, while an idle
            // tick causes none.
            for (; lateShown < late.size(); ++lateShown, any = true)
                std::printf("late @%lld\n", micros(late[lateShown]));
        }
        if (any) std::fflush(stdout);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With seconds 0 the end lies at the start time, so the limit must be tested for 0 before the
    // clock is compared.
    while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        // 50 ms per pass bounds how long a received line waits to be printed and how late a stop
        // or the time limit is noticed.
        const timespec tick{0, 50 * 1000 * 1000};
        nanosleep(&tick, nullptr);
        printNew();
    }
    // Catches lines that came in after the last pass, before the program ends.
    printNew();
    return 0;
}
