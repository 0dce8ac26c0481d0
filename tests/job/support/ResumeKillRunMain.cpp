// resume_kill_run: one engraving run in a process of its own, for the test
// that kills a run around a controller reply and resumes it. A program, not
// a fork of the test: a fork of a process with threads may inherit a lock
// that another thread held (the allocator's, under the sanitizers) and hang.
//   resume_kill_run FOLDER PORT start|resume
// Exits 0 when the run completed, 3 when there was no checkpoint to resume
// from, 4 when the run did not complete, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UiLoop.h"
#include "job/Clock.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "job/RunServices.h"
#include "platform/Prompt.h"
#include "platform/Text.h"

namespace {

struct PortSettings : IRunSettings {
    RunConnectionSettings c;
    RunConnectionSettings Connection() override { return c; }
    double PartSafeZmm() override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "start") != 0 && std::strcmp(argv[3], "resume") != 0)) {
        std::fprintf(stderr, "usage: resume_kill_run FOLDER PORT start|resume\n");
        return 2;
    }
    const std::wstring folder = plat::Utf8ToWide(argv[1]);
    const bool resume = std::strcmp(argv[3], "resume") == 0;
    jobtest::UiLoop ui;
    // The start's confirmation and the missing base document: Yes and OK.
    plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    InstantSleeper sleeper;
    PortSettings settings;
    settings.c.port = std::atoi(argv[2]);
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder);
    init.layerCount = 1;
    init.passCount = 1;
    init.settings = &settings;
    init.sleeper = &sleeper;
    init.drainWindowMs = 1;
    init.answerer = [](const RemoteAlert&) { return 3; };
    if (resume && !ReadResumeCheckpoint(folder, init.resume)) return 3;
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = resume ? 0 : 1;
    m.OnStart();
    const bool ended = ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    const bool done = ended && m.RunsDone() == 1;
    plat::SetPromptAnswerer(nullptr);
    // Ended at once, as the forked run did: the run's threads are done, and
    // the test judges by the controller's log and the checkpoint.
    std::fflush(nullptr);
    std::_Exit(done ? 0 : 4);
}
