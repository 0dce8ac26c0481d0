#pragma once
// The analysis runner over a pane fixture, with a scripted driver that
// writes layer files and a meta file, and a host that records what the run
// dialog was handed.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/Paths.h"
#include "settings/AnalysisRunner.h"
#include "tests/settings/PaneFixture.h"

namespace settingstest {

struct FakeStep {
    FakeStep(int r = 1, int t = 0, bool w = false, std::wstring warn = {})
        : result(r), throwKind(t), waitCancel(w), warning(std::move(warn)) {}
    int result;
    int throwKind;    // 1 bad_alloc, 2 runtime_error, 3 an int
    bool waitCancel;  // runs until the cancel flag is raised, then -4
    std::wstring warning;
};

class FakeDriver : public settings::IAnalysisDriver {
public:
    std::deque<FakeStep> script;  // empty: result 1
    std::vector<EngravingParams> seen;
    std::vector<int> modes;
    bool memOk = true;
    int memChecks = 0;
    // The 3D-forming estimate; unset: the real one.
    std::function<settings::GeomRunCheck()> estimate;
    int estimates = 0;

    int32_t RunGeom(SceneNode* node, const EngravingParams& params, DxfTextBuffer*,
                    const EngraveProgressFn& progress, std::atomic<bool>* cancel) override {
        std::wstring warning;
        return Run(1, node, params, progress, cancel, warning);
    }
    int32_t RunTex(SceneNode* node, const EngravingParams& params, DxfTextBuffer*,
                   std::vector<uint8_t>&, std::vector<float>&, const EngraveProgressFn& progress,
                   std::wstring& warning, std::atomic<bool>* cancel) override {
        return Run(0, node, params, progress, cancel, warning);
    }
    // A step's warning is the driver's refusal text here.
    int32_t RunGeomReport(SceneNode* node, const EngravingParams& params, DxfTextBuffer*,
                          const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                          std::wstring& refusal, const PartRunEstimate*) override {
        return Run(1, node, params, progress, cancel, refusal);
    }
    // The free space of the output's disk; unset: the disk's own.
    std::optional<uint64_t> freeBytes;
    uint64_t clearedSeen = 0;              // what the last estimate was told the clearing frees
    std::vector<ShareReading> recentSeen;  // the shares the last estimate was handed

    settings::GeomRunCheck CheckGeom(const SceneNode& node, const EngravingParams& params,
                                     const std::wstring& folder, uint64_t clearedBytes,
                                     const std::atomic<bool>* cancel,
                                     const std::vector<ShareReading>* recent) override {
        ++estimates;
        clearedSeen = clearedBytes;
        recentSeen = recent ? *recent : std::vector<ShareReading>{};
        return estimate
                   ? estimate()
                   : IAnalysisDriver::CheckGeom(node, params, folder, clearedBytes, cancel, recent);
    }
    uint64_t FreeBytes(const std::wstring& folder) override {
        return freeBytes ? *freeBytes : IAnalysisDriver::FreeBytes(folder);
    }
    bool MemPrecheck(SceneNode*, const EngravingParams&) override {
        ++memChecks;
        return memOk;
    }

    static void WriteMeta(const std::filesystem::path& folder, const SourceIdentity& s) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "{\n  \"source\": {\"kind\": \"%s\", \"doc_path_norm\": \"%s\", "
                      "\"display_name\": \"%s\", \"geom_hash\": \"%s\", \"node_count\": %d, "
                      "\"vertex_count_total\": 0},\n  \"files\": []\n}\n",
                      s.kind.c_str(), s.doc_path_norm.c_str(), s.display_name.c_str(),
                      s.geom_hash.c_str(), s.node_count);
        testsupport::WriteBytes(folder / "engraving_meta.json", text);
    }

private:
    int32_t Run(int mode, SceneNode*, const EngravingParams& params,
                const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                std::wstring& warning) {
        seen.push_back(params);
        modes.push_back(mode);
        FakeStep step;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        if (step.throwKind == 1) throw std::bad_alloc();
        if (step.throwKind == 2) throw std::runtime_error("boom");
        if (step.throwKind == 3) throw 7;
        if (progress) progress(1, 3, 1, 1, 40, 0, 0);
        if (step.waitCancel) {
            while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return -4;
        }
        warning = step.warning;
        // The real drivers write no files without a folder (a relative path
        // would land in the working folder of whoever runs them).
        if (params.folder.empty()) return step.result;
        const std::filesystem::path folder = plat::ToPath(params.folder);
        for (int i = 1; i <= step.result; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "layer_%03d.dxf", i);
            testsupport::WriteBytes(folder / name, "0\nEOF\n");
        }
        if (step.result >= 0) WriteMeta(folder, params.source);
        return step.result;
    }
};

class StubHost : public settings::IAnalysisRunnerHost {
public:
    std::vector<settings::LayerPreviewRequest> previews;
    std::vector<std::wstring> firstPhases;
    COrvoVuvezaDoc* active = nullptr;
    // Called while the task runs, until it is done.
    std::function<void(settings::AnalysisProgress&, std::atomic<bool>&)> during;
    // Called from inside the dialog (a nested run attempt, for example).
    std::function<void()> onOpen;

    settings::EngPaneAsyncOutcome RunProgressDialog(
        std::future<int>& future, settings::AnalysisProgress& progress, std::atomic<bool>& cancel,
        const std::shared_ptr<settings::EngPaneAsyncOutcome>& outcome,
        const std::wstring& firstPhase) override {
        firstPhases.push_back(firstPhase);
        if (onOpen) onOpen();
        while (during && future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            during(progress, cancel);
        return IAnalysisRunnerHost::RunProgressDialog(future, progress, cancel, outcome,
                                                      firstPhase);
    }
    void OpenLayerPreview(const settings::LayerPreviewRequest& r) override {
        previews.push_back(r);
    }
    COrvoVuvezaDoc* ActiveDocument() override { return active; }
};

class RunnerFixture : public PaneFixture {
protected:
    settings::AnalysisRunner runner{pane};
    FakeDriver driver;
    StubHost host;

    void SetUp() override {
        PaneFixture::SetUp();
        runner.SetDriver(&driver);
        runner.SetHost(&host);
    }
    std::filesystem::path Temp() { return plat::ToPath(settings::GetTempOutputDir()); }
    // The output folder, emptied of what an earlier case left.
    void EmptyTemp() {
        std::filesystem::remove_all(Temp());
        std::filesystem::create_directories(Temp());
    }
    // The output folder holding only notes.txt, a file of the operator's
    // that no clearing may take.
    void TempWithOperatorsNotes() {
        EmptyTemp();
        testsupport::WriteBytes(Temp() / "notes.txt", "the operator's");
    }
};

}  // namespace settingstest
