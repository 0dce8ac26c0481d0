/*
 * Stands in for the application while replay code runs in a test. Calls that would act on the
 * program append their arguments to public vectors, while flags and functions set by the test
 * decide the answers. Progress dialogs report back through pointers into the host, so their texts
 * and lifetimes can be checked there after they are gone. Geometry runs go to the test's
 * generator, or to the base class when none is set.
 */
#pragma once
// A replay host for tests: a real document as the active one, and recording
// fakes for the main window's commands, the view's texture application, the
// document opening, the progress dialog, the generators and the run dialog.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/OrvoVuvezaDoc.h"
#include "document/TextureMappingParams.h"
#include "replay/ReplayHost.h"

namespace replaytest {

// Holds plain pointers to the host's counter and status list, so a dialog must be destroyed before
// the host that made it.
struct FakeDialog : IReplayProgressDialog {
    int* alive;
    std::vector<std::wstring>* statuses;
    std::function<bool()> cancelled;
    FakeDialog(int* a, std::vector<std::wstring>* s, std::function<bool()> c)
        : alive(a), statuses(s), cancelled(std::move(c)) {
        ++*alive;
    }
    ~FakeDialog() override { --*alive; }
    void SetStatus(const std::wstring& text) override { statuses->push_back(text); }
    // An empty function means not cancelled; calling it without this test would throw
    // std::bad_function_call.
    bool Cancelled() const override { return cancelled && cancelled(); }
};

struct TestHost : IReplayHost {
    std::unique_ptr<COrvoVuvezaDoc> doc = std::make_unique<COrvoVuvezaDoc>();
    bool hasDoc = true, hasView = true, mainFrame = true;
    std::vector<uint32_t> commands;
    std::vector<std::pair<int32_t, TextureMappingParams>> textures;
    bool textureAnswer = true;
    std::vector<std::wstring> opened;
    bool openAnswer = true;
    // Counts dialogs that exist now, while dialogsMade only grows: two dialogs made and destroyed
    // leave 0 here and 2 there.
    int dialogsAlive = 0;
    int dialogsMade = 0;
    std::vector<std::wstring> statuses;
    std::function<bool()> userCancel;
    // The fake generator; null runs the real RunGeomCore.
    std::function<int32_t(const EngraveProgressFn&, std::atomic<bool>&)> generator;
    std::vector<std::tuple<std::wstring, int32_t, int32_t>> runDialogs;
    std::vector<std::wstring> packages;
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> analysedNodes;  // names of the nodes handed to the generator

    TestHost() { doc->OnNewDocument(); }

    bool HasMainFrame() override { return mainFrame; }
    // Clearing hasDoc only hides the document; the host still owns it, and setting the flag again
    // brings the same one back.
    COrvoVuvezaDoc* ActiveDocument() override { return hasDoc ? doc.get() : nullptr; }
    void SendCommand(uint32_t id) override { commands.push_back(id); }
    bool OpenDocumentFile(const std::wstring& path) override {
        opened.push_back(path);
        return openAnswer;
    }
    bool HasActiveView() override { return hasView; }
    bool ApplyNodeTexture(int32_t node, const TextureMappingParams& p) override {
        // Recorded before the answer is given, so a refused texture appears in the list too.
        textures.emplace_back(node, p);
        return textureAnswer;
    }
    int MessageBox(const std::wstring& text, unsigned /*flags*/) override {
        boxes.push_back(text);
        return 1;
    }
    std::unique_ptr<IReplayProgressDialog> CreateProgressDialog() override {
        ++dialogsMade;
        // The dialog gets its own copy of userCancel, so assigning a new function later affects
        // only dialogs made afterwards.
        return std::make_unique<FakeDialog>(&dialogsAlive, &statuses, userCancel);
    }
    int32_t RunGeomCore(SceneNode& node, const EngravingParams& params, DxfTextBuffer& buffer,
                        const EngraveProgressFn& progress, std::atomic<bool>& cancel) override {
        // Noted before the choice below, so the list covers fake and real runs alike.
        analysedNodes.push_back(node.name);
        // The fake sees only the progress callback and the cancel flag; node, parameters and
        // buffer stay as the caller passed them.
        if (generator) return generator(progress, cancel);
        return IReplayHost::RunGeomCore(node, params, buffer, progress, cancel);
    }
    void OpenRunDialog(const std::wstring& folder, int32_t layers, int32_t hatches,
                       const ReplayStepContext&) override {
        runDialogs.emplace_back(folder, layers, hatches);
    }
    bool OpenExecutionPackage(const std::wstring& path, const ReplayStepContext&) override {
        packages.push_back(path);
        return true;
    }
};

}  // namespace replaytest
