#pragma once
// Helpers for the document tests: a host that records what the document
// asks of its views and frame, a prompt answerer that records message boxes,
// a capture of the OP records the session log writes, and small scenes.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Pnt.hxx>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace doctest {

inline TopoDS_Shape Box(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// Records the calls; answers the number dialog with `dialogAnswer`.
struct RecordingHost : IDocumentHost {
    bool mainFrame = true;
    int updateAllViews = 0;
    int refreshPanes = 0;
    int refreshProperties = 0;
    int titleUpdates = 0;
    int closedViews = 0;
    std::vector<int32_t> redisplayed;
    std::vector<const COrvoVuvezaDoc*> closedDocs;
    std::vector<std::wstring> recent;
    std::vector<NumberDialogRequest> dialogs;
    NumberDialogResult dialogAnswer;

    void UpdateAllViews(COrvoVuvezaDoc&) override { ++updateAllViews; }
    void RedisplayNode(COrvoVuvezaDoc&, int32_t id) override { redisplayed.push_back(id); }
    void UpdateFrameTitles(COrvoVuvezaDoc&) override { ++titleUpdates; }
    void CloseDocumentViews(COrvoVuvezaDoc&) override { ++closedViews; }
    bool HasMainFrame() override { return mainFrame; }
    void RefreshMainFramePanes() override { ++refreshPanes; }
    void RefreshPropertiesPane(COrvoVuvezaDoc*) override { ++refreshProperties; }
    void OnDocumentClosed(COrvoVuvezaDoc& doc) override { closedDocs.push_back(&doc); }
    void AddToRecentFiles(const std::wstring& path) override { recent.push_back(path); }
    NumberDialogResult RunNumberDialog(const NumberDialogRequest& request) override {
        dialogs.push_back(request);
        return dialogAnswer;
    }
};

// Installs a host for the lifetime of the object.
class ScopedHost {
public:
    explicit ScopedHost(IDocumentHost& host) { SetDocumentHost(&host); }
    ~ScopedHost() { SetDocumentHost(nullptr); }
};

// Answers every message box with `answer` and keeps the texts.
class PromptRecorder {
public:
    explicit PromptRecorder(int answer = plat::IDOK) : answer_(answer) {
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            requests.push_back(r);
            return answer_;
        });
    }
    ~PromptRecorder() { plat::SetPromptAnswerer(nullptr); }
    void SetAnswer(int answer) { answer_ = answer; }
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> out;
        for (const auto& r : requests) out.push_back(r.text);
        return out;
    }
    std::vector<plat::PromptRequest> requests;

private:
    int answer_;
};

// The OP records of the process's session log while the object lives, read
// from the detailed lines it posts to the output window.
class OpCapture : public plat::IMessageSink {
public:
    struct Record {
        std::string cat, act, ok, msg, params;
    };
    OpCapture() : handle_(plat::RegisterWindow(this)) {
        OrvoLogService::Instance().SetOutputWindow(handle_);
    }
    ~OpCapture() override {
        OrvoLogService::Instance().SetOutputWindow(0);
        plat::UnregisterWindow(handle_);
    }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || !text) return;
        const std::string line = plat::WideToUtf8(text->text);
        const size_t at = line.find("[OP |");
        if (at == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(Parse(line.substr(at)));
    }
    std::vector<Record> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // "cat/act" of every record, in order.
    std::vector<std::string> Keys() const {
        std::vector<std::string> out;
        for (const Record& r : Records()) out.push_back(r.cat + "/" + r.act);
        return out;
    }

private:
    static std::string Field(const std::string& rec, const std::string& key,
                             const std::string& until = "|") {
        const size_t at = rec.find("|" + key + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2;
        const size_t end = rec.find(until, from);
        return rec.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    static Record Parse(const std::string& rec) {
        Record r;
        r.cat = Field(rec, "cat");
        r.act = Field(rec, "act");
        r.ok = Field(rec, "ok");
        r.msg = Field(rec, "msg", "|p=");
        const size_t p = rec.find("|p=");
        if (p != std::string::npos) r.params = rec.substr(p + 3, rec.size() - p - 4);  // drop "]"
        return r;
    }

    plat::WindowHandle handle_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Every detailed line (OP and DBG records) of the session log while the
// object lives. Like OpCapture it takes the output window: use one at a time.
class LogLineCapture : public plat::IMessageSink {
public:
    LogLineCapture() : handle_(plat::RegisterWindow(this)) {
        OrvoLogService::Instance().SetOutputWindow(handle_);
    }
    ~LogLineCapture() override {
        OrvoLogService::Instance().SetOutputWindow(0);
        plat::UnregisterWindow(handle_);
    }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || !text) return;
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(plat::WideToUtf8(text->text));
    }
    // The lines that hold every one of the needles.
    int Count(std::initializer_list<std::string> needles) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            bool all = true;
            for (const std::string& needle : needles)
                all = all && line.find(needle) != std::string::npos;
            n += all;
        }
        return n;
    }

private:
    plat::WindowHandle handle_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string Utf8(const std::wstring& w) {
    return plat::WideToUtf8(w);
}
inline std::string Res(uint32_t id) {
    return plat::WideToUtf8(LoadResString(id));
}

// A document with a fresh scene ("default" recipe, no history).
inline std::unique_ptr<COrvoVuvezaDoc> NewDoc() {
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    return doc;
}

inline void SelectOnly(SceneModel& scene, std::initializer_list<int32_t> ids) {
    for (SceneNode& n : scene.nodes) n.selected = false;
    for (int32_t id : ids) scene.FindNode(id)->selected = true;
}

}  // namespace doctest
