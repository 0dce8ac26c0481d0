#pragma once
// Helpers for the settings tests: an isolated profile, a document with a
// box part, a prompt answerer that fails on questions nobody expected, and a
// grid view that records what the models asked of their window.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Pnt.hxx>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/PropGridModel.h"
#include "support/TestSupport.h"
#include "tests/support/LogCapture.h"

namespace settingstest {

inline std::wstring Res(uint32_t id) {
    return LoadResString(id);
}
// A string with its fields filled, as the program fills them.
template <typename... A>
std::wstring Fmt(uint32_t id, A... a) {
    return plat::FormatWin(LoadResString(id), a...);
}

// The program's profile in a fresh temporary home for the lifetime of the object.
class IsolatedProfile {
public:
    IsolatedProfile() { plat::Profile::Instance().SetPath(Path()); }
    ~IsolatedProfile() { plat::Profile::Instance().SetPath(plat::Profile::DefaultPath()); }
    std::filesystem::path Path() const { return home_.root() / "config" / "profile.ini"; }
    const std::filesystem::path& Root() const { return home_.root(); }
    std::wstring Get(const wchar_t* section, const wchar_t* key) {
        return plat::Profile::Instance().GetString(section, key, L"<missing>");
    }
    void Set(const wchar_t* section, const wchar_t* key, const std::wstring& v) {
        plat::Profile::Instance().WriteString(section, key, v);
    }

private:
    testsupport::IsolatedHome home_;
};

// Answers message boxes from a script: each expected prompt gives the start
// of its text (or the whole text) and the answer. A prompt that nobody
// expected fails the test and is answered Cancel.
class ScriptedPrompts {
public:
    ScriptedPrompts() {
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) { return Answer(r); });
    }
    ~ScriptedPrompts() {
        plat::SetPromptAnswerer(nullptr);
        for (const auto& e : expected_)
            ADD_FAILURE() << "expected prompt not shown: " << plat::WideToUtf8(e.first);
    }
    // Expects a prompt whose text starts with `start`.
    void Expect(const std::wstring& start, int answer = plat::IDOK) {
        expected_.emplace_back(start, answer);
    }
    std::vector<plat::PromptRequest> shown;

private:
    int Answer(const plat::PromptRequest& r) {
        shown.push_back(r);
        if (expected_.empty()) {
            ADD_FAILURE() << "unexpected prompt: " << plat::WideToUtf8(r.text);
            return plat::IDCANCEL;
        }
        auto [start, answer] = expected_.front();
        expected_.pop_front();
        EXPECT_EQ(plat::WideToUtf8(r.text.substr(0, start.size())), plat::WideToUtf8(start));
        return answer;
    }
    std::deque<std::pair<std::wstring, int>> expected_;
};

// Records what a model asked of its grid window.
struct RecordingGridView : settings::IGridView {
    int rebuilt = 0, redraws = 0, nextRow = 0;
    std::vector<int> selected;
    void GridRebuilt() override { ++rebuilt; }
    void Redraw() override { ++redraws; }
    void SelectRow(int id) override { selected.push_back(id); }
    void SelectNextRow() override { ++nextRow; }
};

inline TopoDS_Shape Box(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// A fresh document ("default" recipe) with one box part 10 x 10 x 2 mm
// standing on z = 0; its id in `partId`.
inline std::unique_ptr<COrvoVuvezaDoc> DocWithPart(int32_t& partId) {
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    doc->OnNewDocument();
    partId = doc->Scene()->AddPartNode(Box(0, 0, 0, 10, 10, 2), L"Box", SceneColour{});
    return doc;
}

}  // namespace settingstest
