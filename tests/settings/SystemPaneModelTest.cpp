// The system pane: reading, migrating, checking and saving the machine
// connection and galvo field.
#include "settings/SystemPaneModel.h"

#include "job/RunServices.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;
using settingstest::IsolatedProfile;
using settingstest::Res;
using settingstest::ScriptedPrompts;

class SystemPane : public ::testing::Test {
protected:
    IsolatedProfile profile;
    SystemPaneModel pane;
    settingstest::RecordingGridView view;
    void SetUp() override { pane.grid.SetView(&view); }
    GridRow& Row(int id) { return *pane.grid.Find(id); }
    void Type(int id, const std::wstring& text, bool enter = true) {
        Row(id).value = GridValue::Text(text);
        pane.grid.enterPressed = enter;
        pane.OnPropertyChanged(id);
    }
};

TEST_F(SystemPane, DefaultsAreShownInTheirFormats) {
    pane.BuildGrid();
    EXPECT_EQ(Row(kIp).value.text, L"127.0.0.1");
    EXPECT_EQ(Row(kPort).value.text, L"9600");
    EXPECT_EQ(Row(kPort).label, L"Port");
    EXPECT_EQ(Row(kTimeout).value.text, L"0");
    EXPECT_EQ(Row(kMoveTimeout).value.text, L"30");
    EXPECT_EQ(Row(kGalvoX).value.text, L"150.0");
    EXPECT_EQ(Row(kGalvoZMin).value.text, L"-5.00");
    EXPECT_EQ(Row(kGalvoZMax).value.text, L"5.00");
    EXPECT_EQ(Row(kPartSafeZ).value.text, L"0.000");
    EXPECT_EQ(Row(kPartSafeZ).parent, kGroupMultiPart);
    EXPECT_EQ(Row(kKqmPath).kind, RowKind::File);
    EXPECT_EQ(Row(kKqmPath).filter, Res(43306));
}

TEST_F(SystemPane, LegacyZTravelIsSplitOnce) {
    profile.Set(L"GalvoSpec", L"GalvoRangeZ", L"8");
    pane.BuildGrid();
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMin"), L"-4");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMax"), L"4");
    EXPECT_EQ(Row(kGalvoZMin).value.text, L"-4.00");
    profile.Set(L"GalvoSpec", L"GalvoRangeZ", L"20");  // ZMin present now: ignored
    pane.BuildGrid();
    EXPECT_EQ(Row(kGalvoZMax).value.text, L"4.00");
}

struct EditCase {
    int row;
    const wchar_t* text;
    uint32_t refusal;  // 0 accepted
    const char* what;
};

const EditCase kEdits[] = {
    {kPort, L"70000", 43338, "beyond 65535"},
    {kPort, L"0", 43338, "below 1"},
    {kPort, L"502abc", 0, "the leading number counts"},
    {kPort, L"abc", 43336, "no number"},
    {kPort, L"inf", 43336, "not a number either"},
    {kTimeout, L"0", 0, "zero is not negative"},
    {kTimeout, L"-1", 43333, "negative"},
    {kMoveTimeout, L"99999999999", 45650, "beyond the stored integer"},
    {kGalvoX, L"0", 43334, "zero field"},
    {kGalvoX, L"150.25", 0, "a fraction"},
    {kGalvoZMin, L"5", 43337, "lower limit equal to the upper"},
    {kIp, L"not checked", 0, "the address is free text"},
    {kPartSafeZ, L"-0.5", 43333, "a safe height below the table"},
    {kPartSafeZ, L"high", 43336, "a safe height without a number"},
    {kPartSafeZ, L"nan", 43336, "a safe height that is no number"},
    {kPartSafeZ, L"100000.5", 45650, "a safe height beyond the scene"},
    {kPartSafeZ, L"0", 0, "the table itself"},
    {kPartSafeZ, L"42.125", 0, "a safe height with a fraction"},
};

TEST_F(SystemPane, ConfirmedEditsAreCheckedThenSaved) {
    pane.BuildGrid();
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.what);
        const std::wstring before = Row(c.row).value.text;
        const std::string profileBefore = testsupport::ReadBytes(profile.Path());
        {
            ScriptedPrompts prompts;
            if (c.refusal == 43337)
                prompts.Expect(Res(43337));
            else if (c.refusal)
                prompts.Expect(plat::FormatWin(Res(c.refusal).c_str(), Row(c.row).label.c_str()));
            Type(c.row, c.text);
        }
        if (c.refusal) {
            EXPECT_EQ(Row(c.row).value.text, before);
            EXPECT_EQ(view.selected.back(), c.row);
            EXPECT_EQ(testsupport::ReadBytes(profile.Path()), profileBefore);
        } else {
            EXPECT_TRUE(Row(c.row).marked);
        }
    }
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"Port"), L"502");
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"TimeoutSec"), L"0");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeX"), L"150.25");  // not rounded by the save
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"IP"), L"not checked");
    EXPECT_EQ(profile.Get(L"SystemPane", L"PartSafeZmm"), L"42.125");
}

// The safe height row stores what the run's START reads, and shows what it
// reads: a value written by hand that the run takes as 0 shows as 0.
TEST_F(SystemPane, SafeHeightRowIsWhatTheRunReads) {
    pane.BuildGrid();
    Type(kPartSafeZ, L"37.5");
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 37.5);
    // Another row's edit keeps it.
    Type(kTimeout, L"3");
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 37.5);
    pane.BuildGrid();
    EXPECT_EQ(Row(kPartSafeZ).value.text, L"37.500");

    for (const wchar_t* stored : {L"inf", L"nan", L"-nan", L"abc"}) {
        SCOPED_TRACE(plat::WideToUtf8(stored));
        profile.Set(L"SystemPane", L"PartSafeZmm", stored);
        EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 0.0);
        pane.BuildGrid();
        EXPECT_EQ(Row(kPartSafeZ).value.text, L"0.000");
    }
}

TEST_F(SystemPane, EditsWithoutEnterArePutBackQuietly) {
    pane.BuildGrid();
    ScriptedPrompts none;
    Type(kPort, L"8080", /*enter=*/false);
    EXPECT_EQ(Row(kPort).value.text, L"9600");
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"Port"), L"<missing>");
}

TEST_F(SystemPane, ABrowsedFileCountsWithoutEnter) {
    pane.BuildGrid();
    Row(kKqmPath).value = GridValue::Text(L"/x/base.kqm3d");
    Row(kKqmPath).picked = true;
    pane.OnPropertyChanged(kKqmPath);
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"KqmPath"), L"/x/base.kqm3d");
    EXPECT_FALSE(Row(kKqmPath).picked);
    EXPECT_FALSE(Row(kKqmPath).marked);
    // Typed without Enter: put back.
    Row(kKqmPath).value = GridValue::Text(L"/typed");
    pane.OnPropertyChanged(kKqmPath);
    EXPECT_EQ(Row(kKqmPath).value.text, L"/x/base.kqm3d");
}

}  // namespace

#include "settings/RecipeDialogs.h"

namespace {

TEST(RecipeDialogs, PicksAndNamesFromTheDialogs) {
    std::wstring msg;
    EXPECT_FALSE(settings::PicksForOk({}, L"", true, msg));
    EXPECT_EQ(msg, settingstest::Res(45578));
    EXPECT_FALSE(settings::PicksForOk({}, L"", false, msg));
    EXPECT_EQ(msg, settingstest::Res(45579));

    EXPECT_FALSE(settings::PicksForOk({L"Sys"}, L"a\\b", true, msg));
    EXPECT_EQ(msg, settingstest::Res(45651));
    auto one = settings::PicksForOk({L"Sys"}, L"  Local ", true, msg);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0).localName, L"Local");
    one = settings::PicksForOk({L"Sys"}, L"", false, msg);
    EXPECT_EQ(one->at(0).localName, L"Sys");
    // Several: the system names, whatever the local field holds.
    auto two = settings::PicksForOk({L"A", L"B"}, L"Other", false, msg);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(two->at(1).systemName, L"B");
    EXPECT_EQ(two->at(1).localName, L"B");

    EXPECT_TRUE(settings::LocalNameFor({L"A"}).enabled);
    EXPECT_FALSE(settings::LocalNameFor({L"A", L"B"}).enabled);

    EXPECT_FALSE(settings::ExportNameForOk(L"  ", msg));
    EXPECT_EQ(msg, settingstest::Res(45093));
    EXPECT_FALSE(settings::ExportNameForOk(L"a{b", msg));
    EXPECT_EQ(settings::ExportNameForOk(L" Mine ", msg).value_or(L""), L"Mine");
}

}  // namespace
