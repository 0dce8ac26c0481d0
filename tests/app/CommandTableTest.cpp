// The command table as data: labels, images and structure.
#include "app/CommandTable.h"

#include <dlfcn.h>

#include <set>

#include <gtest/gtest.h>

#include "log/ResString.h"
#include "view/ViewPresets.h"

namespace {

TEST(CommandTable, EveryLabelIsInTheStringTable) {
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == RibbonKind::Separator) continue;
        EXPECT_NE(FindProgramString(e.label), nullptr) << "label " << e.label << " of " << e.id;
    }
}

TEST(CommandTable, ImagesFitTheirCategorysStrip) {
    const ImageStrip* strip = nullptr;
    uint32_t category = 0;
    std::map<uint32_t, int> largest;
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == RibbonKind::Category) {
            strip = StripOfCategory(e.label);
            category = e.label;
            continue;
        }
        if (e.image < 0) continue;
        ASSERT_NE(strip, nullptr) << "an image in category " << category << " without a strip";
        EXPECT_LT(e.image, strip->count) << e.id;
        largest[strip->resource] = std::max(largest[strip->resource], e.image);
    }
    // Every strip is used up to its last image except where the ribbon
    // leaves images for other places (the Processing strip has five).
    EXPECT_EQ(largest[340], 7);
    EXPECT_EQ(largest[341], 2);
    EXPECT_EQ(largest[342], 8);
    EXPECT_EQ(largest[343], 4);
    EXPECT_EQ(StripOfCategory(42060)->size, 48);
    EXPECT_EQ(StripOfCategory(42000), nullptr);
    EXPECT_EQ(StripOfCategory(42090), nullptr);
}

TEST(CommandTable, StructureAndRunButton) {
    std::vector<uint32_t> categories;
    std::vector<uint32_t> runItems;
    bool inRun = false;
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == RibbonKind::Category) categories.push_back(e.label);
        if (e.kind == RibbonKind::HybridButton) inRun = e.id == cmd::Run;
        if (inRun && e.kind == RibbonKind::SubItem) runItems.push_back(e.id);
        if (e.kind != RibbonKind::SubItem && e.kind != RibbonKind::HybridButton) inRun = false;
        if (e.kind == RibbonKind::Button || e.kind == RibbonKind::CheckBox ||
            e.kind == RibbonKind::SubItem) {
            EXPECT_NE(e.id, 0u);
        }
    }
    EXPECT_EQ(categories, (std::vector<uint32_t>{42000, 42010, 42053, 42060, 42070, 42090}));
    // The analysis dialog's dispatch is reached from the Run button too.
    EXPECT_EQ(runItems,
              (std::vector<uint32_t>{cmd::RunReanalyse, cmd::RunFromStart, cmd::AnalysisDialog}));
    EXPECT_TRUE(IsAlwaysEnabled(32873));
    EXPECT_TRUE(IsAlwaysEnabled(32875));
    EXPECT_FALSE(IsAlwaysEnabled(32876));
}

TEST(CommandTable, AcceleratorsLeaveTheEditingKeysToTheFilter) {
    std::set<uint32_t> ids;
    for (const Accelerator& a : AcceleratorTable()) ids.insert(a.id);
    EXPECT_EQ(ids, (std::set<uint32_t>{32810, 57644, 57600, 57601, 57607, 57603, 57680, 57681}));
    size_t items = 0;
    for (const MenuItem& m : EditContextMenu()) items += m.id != 0;
    EXPECT_EQ(items, 12u);
}

// The view category's buttons are the view's direction presets in the view's
// order, each under the preset's own caption, then the origin axes; and every
// preset button elsewhere (the edit category's fit and isometric) is one of
// them with the same caption. A button whose id the view does not know would
// do nothing when clicked.
TEST(CommandTable, ViewButtonsAreTheViewsPresets) {
    std::vector<uint32_t> viewCategory;
    bool inView = false;
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == RibbonKind::Category) inView = e.label == 42070;
        if (e.kind != RibbonKind::Button || e.home != CommandHome::View) continue;
        if (inView) viewCategory.push_back(e.id);
        if (e.id == cmd::TextureMapping || e.id == cmd::OriginAxes) continue;
        const ViewPreset* preset = FindViewPreset(e.id);
        ASSERT_NE(preset, nullptr) << "button " << e.id << " is no preset of the view";
        EXPECT_EQ(e.label, preset->captionId) << e.id;
    }
    std::vector<uint32_t> expected;
    for (const ViewPreset& p : ViewPresets()) expected.push_back(p.command);
    expected.push_back(kCmdOriginAxes);
    EXPECT_EQ(viewCategory, expected);
}

// Labels come from the language library first; one it lacks falls back to
// the program's own text.
TEST(CommandTable, LabelsFallBackToTheProgramsText) {
    void* lib = dlopen(ORVO_FAKE_LANG_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    ResStringCache cache;
    cache.SetResourceModule(lib);
    EXPECT_STREQ(cache.Get(42002), L"Open");  // the library's
    EXPECT_STREQ(cache.Get(42001), L"新增");  // missing there
    EXPECT_STREQ(cache.Get(45473), L"最近使用的檔案");
    dlclose(lib);
}

}  // namespace
