// Loads and lists a large .kvlog: writes a UTF-16LE trace file of about
// 60 MiB (records back to back behind tracer line headers, parameter objects
// with strings, escapes and brackets), then times LoadLogFile and the step
// list of every session. Target: about 1 s for the load and list.
//
//   replay_log_bench [file]   (default: a file in the temporary folder)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/ReplayRunner.h"

namespace {

struct BenchEngine : ReplayEngine {};

void WriteKvlog(const std::string& path, size_t targetBytes) {
    std::ofstream out(path, std::ios::binary);
    out.write("\xFF\xFE", 2);
    size_t written = 2;
    int seq = 0;
    while (written < targetBytes) {
        std::string rec;
        if (seq % 500 == 0) {
            rec = "[SES|2026-12-08T10:00:00.000|seq=" + std::to_string(seq) +
                  "|ver=1.0|host=pc|doc=part [" + std::to_string(seq) +
                  "].slc|docPath=/d/part.slc]";
        } else if (seq % 3 == 0) {
            rec = "[OP |2026-12-08T10:00:00.000|seq=" + std::to_string(seq) +
                  "|cat=Model|act=Transform|ok=1|msg=移動|p={\"ids\":[1,2],\"tx\":1.5,\"name\":\"a]"
                  "|b \\\"q\\\"\"}]";
        } else {
            rec = "[DBG|2026-12-08T10:00:00.000|seq=" + std::to_string(seq) +
                  "|cat=Tape|act=Rx|msg=reply|p={\"bytes\":\"" + std::string(120, 'x') + "\"}]";
        }
        const std::string line = "[2026/12/08](10:00:00:000)(4242)(Sys1) " + rec;
        const std::u16string utf16 = plat::WideToUtf16(plat::Utf8ToWide(line));
        out.write(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
        written += utf16.size() * 2;
        ++seq;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : (plat::TempDir() / "replay_bench.kvlog").string();
    if (argc <= 1) WriteKvlog(path, 60ull * 1024 * 1024);
    BenchEngine state;
    ReplayRunner runner(state);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<ReplaySession> sessions;
    const bool ok = runner.LoadLogFile(plat::Utf8ToWide(path), sessions);
    const auto t1 = std::chrono::steady_clock::now();
    size_t rows = 0;
    std::vector<ReplayStepRow> list;
    for (size_t k = 0; k < sessions.size(); ++k) {
        runner.ListSessionSteps(static_cast<int32_t>(k), list);
        rows += list.size();
    }
    const auto t2 = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    std::printf(
        "loaded=%d lines=%zu sessions=%zu rows=%zu load=%.0f ms list=%.0f ms total=%.0f ms\n",
        ok ? 1 : 0, runner.lines.size(), sessions.size(), rows, ms(t1 - t0).count(),
        ms(t2 - t1).count(), ms(t2 - t0).count());
    return ok ? 0 : 1;
}
