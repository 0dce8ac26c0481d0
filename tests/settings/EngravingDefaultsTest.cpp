#include "settings/EngravingDefaults.h"

#include <gtest/gtest.h>

#include <fstream>

#include "settings/EngravingPaneModel.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using settingstest::IsolatedProfile;

// After the pane is created on an empty profile, an independent INI reader
// finds every key of the three sections with the built-in defaults.
TEST(EngravingDefaults, EmptyProfileIsFilledWithEveryDefault) {
    IsolatedProfile profile;
    settings::EngravingPaneModel pane;
    pane.Create();

    const std::filesystem::path script = profile.Root() / "read.py";
    std::ofstream(script) << "import configparser, sys\n"
                             "c = configparser.RawConfigParser()\n"
                             "c.optionxform = str\n"
                             "c.read(sys.argv[1], encoding='utf-8-sig')\n"
                             "for s in ('EngravingSettings', 'EngravingPane', 'EngravingPlan'):\n"
                             "    for k, v in c.items(s):\n"
                             "        print(f'{s}/{k}={v}')\n";
    std::string out;
    ASSERT_EQ(
        testsupport::RunCommand(
            testsupport::Python() + " " + script.string() + " " + profile.Path().string(), &out),
        0)
        << out;
    const std::string expected =
        "EngravingSettings/Layers=16\n"
        "EngravingSettings/LayerH=0.05\n"
        "EngravingSettings/DarkMode=0\n"
        "EngravingSettings/MachMode=0\n"
        "EngravingSettings/StockPadMm=5\n"
        "EngravingSettings/ContourOffsetMm=0\n"
        "EngravingSettings/ZMode=0\n"
        "EngravingSettings/LayerOrder=0\n"
        "EngravingSettings/HatchAngle=0\n"
        "EngravingSettings/HatchCount=1\n"
        "EngravingSettings/HatchSpacing=0.02\n"
        "EngravingSettings/HatchDir=0\n"
        "EngravingSettings/HatchIncAng=1.8\n"
        "EngravingSettings/HatchMinLen=0.1\n"
        "EngravingSettings/HatchStep=0.3\n"
        "EngravingSettings/DotDensity=1\n"
        "EngravingSettings/BandScanW=100\n"
        "EngravingSettings/BandScanH=100\n"
        "EngravingSettings/PartMode=0\n"
        "EngravingSettings/VoronoiSort=0\n"
        "EngravingSettings/BandShiftX=0.35\n"
        "EngravingSettings/BandShiftY=0.35\n"
        "EngravingSettings/BandOverlap=0.04\n"
        "EngravingSettings/BandJitter=5\n"
        "EngravingSettings/BandEdge=0\n"
        "EngravingPane/Mode=0\n"
        "EngravingPlan/strMainPenNo=1\n"
        "EngravingPlan/CleanEnabled=0\n"
        "EngravingPlan/CleanInterval=5\n"
        "EngravingPlan/CleanZOffset=0\n"
        "EngravingPlan/CleanLastLayer=1\n"
        "EngravingPlan/strCleanPenNo=2\n"
        "EngravingPlan/FinishMode=0\n"
        "EngravingPlan/strFinishPenNo=3\n"
        "EngravingPlan/FinishCount=1\n"
        "EngravingPlan/PolishZMode=0\n"
        "EngravingPlan/PolishZ=0\n"
        "EngravingPlan/PolishSpacing=0.005\n"
        "EngravingPlan/PolishAngle=45\n"
        "EngravingPlan/PolishAngleStep=90\n"
        "EngravingPlan/PolishBidir=1\n"
        "EngravingPlan/PolishStep=0.5\n"
        "EngravingPlan/PolishJitter=0\n";
    EXPECT_EQ(out, expected);
}

struct RepairCase {
    const wchar_t* key;
    const wchar_t* stored;
    const wchar_t* storedAfter;  // the text left in the profile after creation
};

// Each row: one stored value and what a pane creation leaves of it.
const RepairCase kRepairs[] = {
    {L"BandShiftX", L"0.6", L"0.35"},  // outside 0..0.5
    {L"BandShiftX", L"0.5", L"0.5"},   // the bound is valid
    {L"BandJitter", L"0.05", L"5"},    // "5.0" first, then the normal write
    {L"BandJitter", L"100", L"100"},  {L"BandOverlap", L"-1", L"0.04"},
    {L"DotDensity", L"0", L"1"},      {L"VoronoiSort", L"2", L"0"},
    {L"PartMode", L"2", L"0"},        {L"LayerH", L"0.0500000", L"0.05"},  // canonical "%.6g"
    {L"HatchSpacing", L"abc", L"0"},  // no leading number reads as 0
    {L"HatchSpacing", L"nan", L"0"},  // nor does a non-finite one
    {L"HatchStep", L"", L"0.3"},      // empty: the default
};

TEST(EngravingDefaults, StoredSlicingValuesAreRepairedAndWrittenBack) {
    for (const RepairCase& c : kRepairs) {
        IsolatedProfile profile;
        profile.Set(L"EngravingSettings", c.key, c.stored);
        int32_t mode = -1;
        settings::LoadSlicingDefaults(mode);
        EXPECT_EQ(profile.Get(L"EngravingSettings", c.key), c.storedAfter)
            << plat::WideToUtf8(c.key) << "=" << plat::WideToUtf8(c.stored);
    }
    IsolatedProfile profile;
    profile.Set(L"EngravingPane", L"Mode", L"5");
    int32_t mode = -1;
    settings::LoadSlicingDefaults(mode);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(profile.Get(L"EngravingPane", L"Mode"), L"0");
}

TEST(EngravingDefaults, LegacyPenNumbersFillMissingPenTexts) {
    IsolatedProfile profile;
    profile.Set(L"EngravingPlan", L"MainPenNo", L"300");
    profile.Set(L"EngravingPlan", L"CleanPenNo", L"0");
    profile.Set(L"EngravingPlan", L"FinishPenNo", L"7");
    profile.Set(L"EngravingPlan", L"strFinishPenNo", L"4,5");  // the text key wins
    const PlanParams p = settings::LoadPlanDefaults();
    EXPECT_EQ(p.strMainPenNo, "256");
    EXPECT_EQ(p.strCleanPenNo, "1");
    EXPECT_EQ(p.strFinishPenNo, "4,5");
    EXPECT_EQ(profile.Get(L"EngravingPlan", L"strMainPenNo"), L"256");
    EXPECT_EQ(profile.Get(L"EngravingPlan", L"MainPenNo"), L"300");  // never removed
}

// Plan values keep their digits through a save ("%.4g" would store 12.35).
TEST(EngravingDefaults, PlanValuesSurviveASave) {
    IsolatedProfile profile;
    PlanParams p;
    p.polishZ = 12.345;
    p.polishSpacing = 0.00375;
    settings::SavePlanDefaults(p);
    EXPECT_EQ(profile.Get(L"EngravingPlan", L"PolishZ"), L"12.345");
    const PlanParams back = settings::LoadPlanDefaults();
    EXPECT_DOUBLE_EQ(back.polishZ, 12.345);
    EXPECT_DOUBLE_EQ(back.polishSpacing, 0.00375);
}

}  // namespace
