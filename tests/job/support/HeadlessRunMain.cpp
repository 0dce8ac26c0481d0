// headless_job_run: one engraving run against a marking controller on
// 127.0.0.1, in a process of its own, for the tests that stop a run the hard
// way (SIGKILL) and resume it from its checkpoint in a new process. A
// program, not a fork of the test: a fork of a process with threads may
// inherit a lock that another thread held (the allocator's, under the
// sanitizers) and hang.
//
//   headless_job_run FOLDER PORT start|resume [JOURNAL]
//
// FOLDER holds one analysis of a single pass (engraving_meta.json and its
// region files). "start" runs every region from the first; "resume" reads
// the folder's checkpoint and goes on from it. With JOURNAL the journal is
// written there as the program writes it; without, there is none. Exit 0
// when the run completed, 2 for bad arguments, 3 when there is no
// checkpoint to resume from, 4 when the run ended without completing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RegionRun.h"
#include "UiLoop.h"
#include "job/Clock.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunModel.h"
#include "job/RunServices.h"
#include "log/OrvoLogService.h"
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
    if ((argc != 4 && argc != 5) ||
        (std::strcmp(argv[3], "start") != 0 && std::strcmp(argv[3], "resume") != 0)) {
        std::fprintf(stderr, "usage: headless_job_run FOLDER PORT start|resume [JOURNAL]\n");
        return 2;
    }
    const std::wstring folder = WithTrailingSeparator(plat::Utf8ToWide(argv[1]));
    const bool resume = std::strcmp(argv[3], "resume") == 0;
    const bool journal = argc == 5;
    if (journal) {
        OrvoLogService::Instance().SetJournalOverridePath(plat::Utf8ToWide(argv[4]));
        // A folder without the tracing library: the journal alone.
        OrvoLogService::Instance().BindTracer(plat::Utf8ToWide(argv[4]) + L".no-tracer");
    }
    jobtest::UiLoop ui;
    // The start's confirmation and the missing base document: Yes and OK.
    plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    InstantSleeper sleeper;
    PortSettings settings;
    settings.c.port = std::atoi(argv[2]);
    RunModelInit init = jobtest::RegionRunInit(folder, &settings, &sleeper, 1);
    // A question about the controller stops the run.
    init.answerer = [](const RemoteAlert&) { return 3; };
    if (resume && !ReadResumeCheckpoint(folder, init.resume)) return 3;
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = resume ? 0 : 1;
    m.OnStart();
    const bool ended = ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    const bool done = ended && m.RunsDone() == 1;
    plat::SetPromptAnswerer(nullptr);
    if (journal) OrvoLogService::Instance().Shutdown();
    // Ended at once: the run's threads are done, and the tests judge by the
    // controller's log, the checkpoint and the journal.
    std::fflush(nullptr);
    std::_Exit(done ? 0 : 4);
}
