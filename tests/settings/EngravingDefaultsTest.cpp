#include "settings/EngravingDefaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "log/ResString.h"
#include "platform/Files.h"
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
    {L"BandJitter", L"100", L"100"},    {L"BandOverlap", L"-1", L"0.04"},
    {L"DotDensity", L"0", L"1"},        {L"VoronoiSort", L"2", L"0"},
    {L"PartMode", L"2", L"0"},          {L"LayerH", L"0.0500000", L"0.05"},  // canonical "%.6g"
    {L"HatchSpacing", L"abc", L"0.02"},  // not a number: the default
    {L"HatchSpacing", L"nan", L"0.02"},  // nor is a non-finite one
    {L"HatchStep", L"", L"0.3"},         // empty: the default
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

// Every stored number of the pane's defaults, with the text its default is
// written as.
struct CheckedKey {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultText;
};

const CheckedKey kCheckedKeys[] = {
    {L"EngravingSettings", L"Layers", L"16"},
    {L"EngravingSettings", L"LayerH", L"0.05"},
    {L"EngravingSettings", L"StockPadMm", L"5"},
    {L"EngravingSettings", L"ContourOffsetMm", L"0"},
    {L"EngravingSettings", L"HatchAngle", L"0"},
    {L"EngravingSettings", L"HatchCount", L"1"},
    {L"EngravingSettings", L"HatchSpacing", L"0.02"},
    {L"EngravingSettings", L"HatchIncAng", L"1.8"},
    {L"EngravingSettings", L"HatchMinLen", L"0.1"},
    {L"EngravingSettings", L"HatchStep", L"0.3"},
    {L"EngravingSettings", L"DotDensity", L"1"},
    {L"EngravingSettings", L"BandScanW", L"100"},
    {L"EngravingSettings", L"BandScanH", L"100"},
    {L"EngravingSettings", L"BandShiftX", L"0.35"},
    {L"EngravingSettings", L"BandShiftY", L"0.35"},
    {L"EngravingSettings", L"BandOverlap", L"0.04"},
    {L"EngravingSettings", L"BandJitter", L"5"},
    {L"EngravingPlan", L"CleanInterval", L"5"},
    {L"EngravingPlan", L"CleanZOffset", L"0"},
    {L"EngravingPlan", L"FinishCount", L"1"},
    {L"EngravingPlan", L"PolishZ", L"0"},
    {L"EngravingPlan", L"PolishSpacing", L"0.005"},
    {L"EngravingPlan", L"PolishAngle", L"45"},
    {L"EngravingPlan", L"PolishAngleStep", L"90"},
    {L"EngravingPlan", L"PolishStep", L"0.5"},
    {L"EngravingPlan", L"PolishJitter", L"0"},
};

const syscfg::StoredProblem* FindProblem(const std::vector<syscfg::StoredProblem>& problems,
                                         const CheckedKey& k) {
    for (const syscfg::StoredProblem& p : problems)
        if (p.rule && std::wstring_view(p.rule->section) == k.section &&
            std::wstring_view(p.rule->key) == k.key)
            return &p;
    return nullptr;
}

// Texts the profile reader once read by their leading number ("0x10" as 16,
// "12abc" as 12), as 0 ("nan", "inf") or as the default without a word
// ("５"). Each key holding each of them loads as its default, the default is
// written back, and the text is kept for the start-up notice.
TEST(EngravingDefaults, EveryStoredNumberIsCheckedAsThePaneChecksATypedOne) {
    const std::wstring hostile[] = {L"0x10",
                                    L"inf",
                                    L"-inf",
                                    L"nan",
                                    L"1e-400",
                                    L"1e308",
                                    L"-1e308",
                                    L"\uFF15",
                                    L"5,5",
                                    L"12abc",
                                    L"1" + std::wstring(299, L'0')};
    for (const std::wstring& text : hostile) {
        SCOPED_TRACE(plat::WideToUtf8(text.substr(0, 20)));
        IsolatedProfile profile;
        {
            // Written as a file and read once: a write per key would sync the
            // file each time.
            std::wstring ini;
            for (const wchar_t* section : {L"EngravingSettings", L"EngravingPlan"}) {
                ini += L"[" + std::wstring(section) + L"]\n";
                for (const CheckedKey& k : kCheckedKeys)
                    if (std::wstring_view(k.section) == section)
                        ini += std::wstring(k.key) + L"=" + text + L"\n";
            }
            std::filesystem::create_directories(profile.Path().parent_path());
            std::ofstream(profile.Path(), std::ios::binary) << plat::WideToUtf8(ini);
            plat::Profile::Instance().SetPath(profile.Path());
        }
        // The defaults over the damaged values and every value written back:
        // one replace of the file (and its syncs), not one per value.
        int replaces = 0;
        plat::SetShortWriteHookForTest([&](const std::filesystem::path& target) {
            if (target == profile.Path()) ++replaces;
            return false;
        });
        settings::EngravingPaneModel pane;
        pane.Create();
        plat::SetShortWriteHookForTest({});
        EXPECT_EQ(replaces, 1);
        const std::vector<syscfg::StoredProblem> problems = settings::StoredDefaultsProblems();
        EXPECT_EQ(problems.size(), std::size(kCheckedKeys));
        for (const CheckedKey& k : kCheckedKeys) {
            SCOPED_TRACE(plat::WideToUtf8(k.key));
            EXPECT_EQ(profile.Get(k.section, k.key), k.defaultText);
            const syscfg::StoredProblem* p = FindProblem(problems, k);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->text, text);
        }
        // Named once each, in one notice beside the machine settings.
        const std::wstring notice = syscfg::StoredProblemsNotice(problems);
        EXPECT_EQ(notice.rfind(std::wstring(LoadResString(46350)).substr(0, 10), 0), 0u);
        EXPECT_NE(notice.find(L"[EngravingPlan] PolishJitter"), std::wstring::npos);
    }
}

// Values every key takes: blanks around the number, a sign, an exponent.
// Values outside a key's range are named like the texts above; an empty
// text is the default and is named nowhere.
TEST(EngravingDefaults, StoredNumbersWithinTheirRangeAreTakenAndOthersNamed) {
    struct Case {
        const wchar_t* key;
        const wchar_t* stored;
        const wchar_t* storedAfter;
        bool named;
    };
    const Case cases[] = {
        {L"HatchCount", L" 5 ", L"5", false},
        {L"HatchCount", L"+5", L"5", false},
        {L"HatchCount", L"5.0", L"1", true},
        {L"HatchCount", L"1001", L"1", true},
        {L"HatchCount", L"0", L"1", true},
        {L"Layers", L"100000", L"100000", false},
        {L"Layers", L"100001", L"16", true},
        {L"HatchSpacing", L"2e-2", L"0.02", false},
        {L"HatchSpacing", L"0", L"0.02", true},
        {L"HatchAngle", L"-360", L"-360", false},
        {L"HatchAngle", L"361", L"0", true},
        {L"BandShiftX", L"0.6", L"0.35", true},
        {L"BandJitter", L"0.05", L"5", true},
        {L"DotDensity", L"0", L"1", true},
        {L"HatchStep", L"", L"0.3", false},
        {L"HatchStep", L"   ", L"0.3", false},
        {L"ContourOffsetMm", L"-2.5", L"-2.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::WideToUtf8(std::wstring(c.key) + L"=" + c.stored));
        IsolatedProfile profile;
        profile.Set(L"EngravingSettings", c.key, c.stored);
        int32_t mode = -1;
        settings::LoadSlicingDefaults(mode);
        settings::LoadPlanDefaults();
        EXPECT_EQ(profile.Get(L"EngravingSettings", c.key), c.storedAfter);
        const std::vector<syscfg::StoredProblem> problems = settings::StoredDefaultsProblems();
        EXPECT_EQ(problems.size(), c.named ? 1u : 0u);
    }
}

// A pasted megabyte is not used and is quoted by its start in the notice.
TEST(EngravingDefaults, AHugeStoredValueIsNamedByItsStart) {
    IsolatedProfile profile;
    const std::wstring huge(1 << 20, L'9');
    profile.Set(L"EngravingSettings", L"HatchStep", huge);
    profile.Set(L"EngravingPlan", L"PolishStep", L"x" + huge);
    settings::EngravingPaneModel pane;
    pane.Create();
    EXPECT_EQ(profile.Get(L"EngravingSettings", L"HatchStep"), L"0.3");
    EXPECT_EQ(profile.Get(L"EngravingPlan", L"PolishStep"), L"0.5");
    const std::vector<syscfg::StoredProblem> problems = settings::StoredDefaultsProblems();
    ASSERT_EQ(problems.size(), 2u);
    const std::wstring notice = syscfg::StoredProblemsNotice(problems);
    EXPECT_LT(notice.size(), 1000u);
    EXPECT_NE(notice.find(L"HatchStep"), std::wstring::npos);
    EXPECT_NE(notice.find(L"PolishStep"), std::wstring::npos);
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
