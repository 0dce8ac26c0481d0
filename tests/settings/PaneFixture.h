#pragma once
// A pane model on an isolated profile showing one box part (10 x 10 x 2 mm
// on z = 0, recipe "default") of a fresh document.
#include "settings/EngravingPaneModel.h"
#include "tests/settings/SettingsTestSupport.h"

namespace settingstest {

class PaneFixture : public ::testing::Test {
protected:
    IsolatedProfile profile;
    int32_t part = -1;
    std::unique_ptr<COrvoVuvezaDoc> doc = DocWithPart(part);
    settings::EngravingPaneModel pane;
    RecordingGridView view;

    void SetUp() override {
        pane.grid.SetView(&view);
        pane.Create();
    }
    void Show(int mode = 0, int tab = 0) {
        pane.sliceMode = mode;
        pane.currentTab = tab;
        pane.SetSelectedPart(false, true, doc.get(), part);
    }
    SceneModel& Scene() { return *doc->Scene(); }
    SceneNode& Part() { return *Scene().FindNode(part); }
    RecipeRecord& Recipe(const wchar_t* name = L"default") { return *Scene().recipes.Find(name); }
    settings::GridRow& Row(int id) {
        settings::GridRow* r = pane.grid.Find(id);
        if (!r) throw std::runtime_error("row missing: " + std::to_string(id));
        return *r;
    }
    std::wstring Text(int id) { return Row(id).value.text; }
    // Types a text into a row; Enter confirms it, otherwise the focus moved away.
    void Type(int id, const std::wstring& text, bool enter = true) {
        Row(id).value = settings::GridValue::Text(text);
        pane.grid.enterPressed = enter;
        pane.OnPropertyChanged(id);
    }
    void Choose(int id, int option) {
        settings::GridRow& r = Row(id);
        r.value = settings::GridValue::Text(r.options.at(option));
        pane.OnPropertyChanged(id);
    }
    void Tick(int id, bool on) {
        Row(id).value = settings::GridValue::Bool(on);
        pane.OnPropertyChanged(id);
    }
    // A second recipe "A" copied from the defaults with one change.
    void AddRecipe(const wchar_t* name, int hatchCount = 4) {
        RecipeRecord r;
        r.name = name;
        r.slicing.hatchCount = hatchCount;
        Scene().recipes.Store(r, true);
    }
};

}  // namespace settingstest
