// The system pane: reading, migrating, checking and saving the machine
// connection and galvo field.
#include "settings/SystemPaneModel.h"

#include <filesystem>
#include <fstream>

#include "job/RunServices.h"
#include "job/SystemSettings.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using namespace settings;
using settingstest::IsolatedProfile;
using settingstest::Res;
using settingstest::ScriptedPrompts;

// Runs the system pane's model against a profile in a temporary home, so an edit goes the whole
// way from grid row through the pane's checks into profile.ini, and is read back through the same
// settings calls a run uses. Rows exist only after BuildGrid, and Row dereferences what Find
// returns, so a test builds the grid before it touches a row. `profile` is declared before `pane`:
// the temporary path is set before the model is constructed and outlives it. The tables further
// down hold texts typed by the operator and texts already stored in the file.
class SystemPane : public ::testing::Test {
protected:
    IsolatedProfile profile;
    SystemPaneModel pane;
    settingstest::RecordingGridView view;
    void SetUp() override { pane.grid.SetView(&view); }
    GridRow& Row(int id) { return *pane.grid.Find(id); }
    // Does what the grid window does on an edit: the new text goes into the row first, then the
    // pane is told. The Enter flag is written on each call, so one left by an earlier edit can't
    // confirm this one.
    void Type(int id, const std::wstring& text, bool enter = true) {
        Row(id).value = GridValue::Text(text);
        pane.grid.enterPressed = enter;
        pane.OnPropertyChanged(id);
    }
};

// Nothing has been written to the temporary profile yet, so each row shows its default. The
// decimals belong to the row: one for the X field, two for the Z limits, three for the safe
// height, none for the port and the time-outs.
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

// A single travel of 8 becomes the limits -4 and 4, half to each side of zero. They are stored
// without padding and shown with the row's two decimals.
TEST_F(SystemPane, LegacyZTravelIsSplitOnce) {
    profile.Set(L"GalvoSpec", L"GalvoRangeZ", L"8");
    pane.BuildGrid();
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMin"), L"-4");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMax"), L"4");
    EXPECT_EQ(Row(kGalvoZMin).value.text, L"-4.00");
    profile.Set(L"GalvoSpec", L"GalvoRangeZ", L"20");  // ZMin present now: ignored
    pane.BuildGrid();
    // Splitting the 20 as well would show 10.00 here and overwrite limits the operator may have
    // changed since.
    EXPECT_EQ(Row(kGalvoZMax).value.text, L"4.00");
}

// One typed text and its expected outcome. `refusal` is the string id of the message box. `shown`
// has to be set for accepted edits and for 45961, because the test compares or formats it there;
// the other refusals leave it null.
struct EditCase {
    int row;
    const wchar_t* text;
    uint32_t refusal;      // 0 accepted
    const wchar_t* shown;  // accepted: what the row shows then; 45961: the range named
    const char* what;
};

// The order matters: all cases run on one pane, and an accepted value stays in force for those
// after it. The lower limit 5 is refused because both earlier edits of the upper limit were
// refused, which leaves that at its default 5. The time-out accepts +7 and then 0, so 0 is what
// the profile holds at the end.
const EditCase kEdits[] = {
    {kPort, L"70000", 43338, nullptr, "beyond 65535"},
    {kPort, L"0", 43338, nullptr, "below 1"},
    {kPort, L"502abc", 43336, nullptr, "letters after the number"},
    {kPort, L"5,5", 43336, nullptr, "a decimal comma"},
    {kPort, L"5.5", 45960, nullptr, "a port is whole"},
    {kPort, L"abc", 43336, nullptr, "no number"},
    {kPort, L"inf", 43336, nullptr, "not a number either"},
    {kPort, L"0x1F90", 43336, nullptr, "no hexadecimal"},
    {kPort, L"", 43336, nullptr, "nothing"},
    {kPort, L" 502 ", 0, L"502", "spaces around the number"},
    {kTimeout, L"12abc", 43336, nullptr, "a time-out with letters after it"},
    {kTimeout, L"1e308", 45960, nullptr, "a time-out is whole seconds"},
    {kMoveTimeout, L"3xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 43336, nullptr, "a long tail"},
    {kTimeout, L"-1", 43333, nullptr, "negative"},
    {kMoveTimeout, L"99999999999", 45961, L"0 ～ 2147483 秒", "beyond the link's count"},
    {kMoveTimeout, L"2147483", 0, L"2147483", "the longest wait"},
    {kTimeout, L"+7", 0, L"7", "shown as stored"},
    {kTimeout, L"0", 0, L"0", "zero is not negative"},
    {kGalvoX, L"0", 43334, nullptr, "zero field"},
    {kGalvoX, L"1e308", 45961, L"大於 0、至多 100000 mm", "a field beyond the scene"},
    {kGalvoX, L"150.25", 0, L"150.25", "a fraction is shown whole"},
    {kGalvoY, L"120", 0, L"120.0", "the row's own decimals"},
    {kGalvoZMax, L"1e308", 45961, L"-100000 ～ 100000 mm", "the galvo check kept on"},
    {kGalvoZMax, L"4.5abc", 43336, nullptr, "an upper limit with letters after it"},
    {kGalvoZMin, L"5", 43337, nullptr, "lower limit equal to the upper"},
    {kGalvoZMin, L"-4.125", 0, L"-4.125", "lower limit"},
    {kIp, L"not checked", 0, L"not checked", "the address is free text"},
    {kPartSafeZ, L"-0.5", 43333, nullptr, "a safe height below the table"},
    {kPartSafeZ, L"high", 43336, nullptr, "a safe height without a number"},
    {kPartSafeZ, L"nan", 43336, nullptr, "a safe height that is no number"},
    {kPartSafeZ, L"100000.5", 45961, L"0 ～ 100000 mm", "a safe height beyond the scene"},
    {kPartSafeZ, L"1e308", 45961, L"0 ～ 100000 mm", "a safe height far beyond"},
    {kPartSafeZ, L"0", 0, L"0.000", "the table itself"},
    {kPartSafeZ, L"42.125", 0, L"42.125", "a safe height with a fraction"},
};

TEST_F(SystemPane, ConfirmedEditsAreCheckedThenSaved) {
    pane.BuildGrid();
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.what);
        const std::wstring before = Row(c.row).value.text;
        // The whole file is compared, not just the edited key, so a refused edit that saves some
        // other row is caught too.
        const std::string profileBefore = testsupport::ReadBytes(profile.Path());
        {
            // Lives in its own block because its destructor reports expected prompts that were not
            // shown. An accepted edit expects none, so a message box during it fails the case.
            ScriptedPrompts prompts;
            const std::wstring label = Row(c.row).label;
            // The texts take different fields: 43337 is compared as it stands, 45961 takes the
            // row's label and the permitted range, and the rest take the label alone. The label is
            // read before the edit.
            if (c.refusal == 43337)
                prompts.Expect(Res(43337));
            else if (c.refusal == 45961)
                prompts.Expect(plat::FormatWin(Res(45961).c_str(), label.c_str(), c.shown));
            else if (c.refusal)
                prompts.Expect(plat::FormatWin(Res(c.refusal).c_str(), label.c_str()));
            Type(c.row, c.text);
        }
        if (c.refusal) {
            EXPECT_EQ(Row(c.row).value.text, before);
            // The view collects selections over all cases, so only the last one tells that the
            // pane went back to the refused row.
            EXPECT_EQ(view.selected.back(), c.row);
            EXPECT_EQ(testsupport::ReadBytes(profile.Path()), profileBefore);
        } else {
            EXPECT_TRUE(Row(c.row).marked);
            EXPECT_EQ(Row(c.row).value.text, c.shown);
            // `accepted` holds the formatted text, not the typed one: 120 typed into the Y field
            // gives 120.0 in both.
            EXPECT_EQ(Row(c.row).accepted.text, c.shown);
        }
    }
    // Each key holds its row's last accepted number, without the decimals added for display: Y is
    // shown as 120.0 but stored as 120. GalvoRangeZMax had no accepted edit and is still written
    // as 5, since a save covers the untouched rows as well.
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"Port"), L"502");
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"TimeoutSec"), L"0");
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"MoveTimeoutSec"), L"2147483");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeX"), L"150.25");  // not rounded by the save
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeY"), L"120");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMin"), L"-4.125");
    EXPECT_EQ(profile.Get(L"GalvoSpec", L"GalvoRangeZMax"), L"5");
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"IP"), L"not checked");
    EXPECT_EQ(profile.Get(L"SystemPane", L"PartSafeZmm"), L"42.125");
    // What the rows show is what a new pane reads back.
    std::vector<std::wstring> shown;
    for (int id :
         {kPort, kTimeout, kMoveTimeout, kGalvoX, kGalvoY, kGalvoZMin, kGalvoZMax, kPartSafeZ})
        shown.push_back(Row(id).value.text);
    pane.BuildGrid();
    size_t i = 0;
    // Must list the same rows in the same order as the loop that filled `shown`, because the texts
    // are matched by position.
    for (int id :
         {kPort, kTimeout, kMoveTimeout, kGalvoX, kGalvoY, kGalvoZMin, kGalvoZMax, kPartSafeZ})
        EXPECT_EQ(Row(id).value.text, shown[i++]) << id;
}

// What the program uses of a value written into profile.ini by hand, and
// whether the start-up names it.
struct StoredCase {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* text;
    // The number the run settings or the galvo field return: the stored one if it is accepted,
    // otherwise the default.
    double used;
    int row;
    const wchar_t* shown;
    // False does not mean that the text was used: an empty value gives the default too, but is not
    // reported.
    bool named;
};

// Each case is the only key in its profile, so it is judged against the defaults of the others. A
// lower Z limit of 6 is a valid number by itself, but lies above the default upper limit 5 and
// falls back to -5. The move time-out 2147484 is one more than the longest accepted wait and gives
// the default 30.
const StoredCase kStored[] = {
    {L"SystemPane", L"PartSafeZmm", L"1e308", 0, kPartSafeZ, L"0.000", true},
    {L"SystemPane", L"PartSafeZmm", L"100001", 0, kPartSafeZ, L"0.000", true},
    {L"SystemPane", L"PartSafeZmm", L"-1", 0, kPartSafeZ, L"0.000", true},
    {L"SystemPane", L"PartSafeZmm", L"12abc", 0, kPartSafeZ, L"0.000", true},
    {L"SystemPane", L"PartSafeZmm", L"12.5", 12.5, kPartSafeZ, L"12.500", false},
    {L"SystemPane", L"PartSafeZmm", L"", 0, kPartSafeZ, L"0.000", false},
    {L"RemoteOrvo", L"TimeoutSec", L"1e308", 0, kTimeout, L"0", true},
    {L"RemoteOrvo", L"TimeoutSec", L"12abc", 0, kTimeout, L"0", true},
    {L"RemoteOrvo", L"TimeoutSec", L"99999999999", 0, kTimeout, L"0", true},
    {L"RemoteOrvo", L"TimeoutSec", L"-3", 0, kTimeout, L"0", true},
    {L"RemoteOrvo", L"MoveTimeoutSec", L"2147484", 30, kMoveTimeout, L"30", true},
    {L"RemoteOrvo", L"MoveTimeoutSec", L"0", 0, kMoveTimeout, L"0", false},
    {L"RemoteOrvo", L"Port", L"70000", 9600, kPort, L"9600", true},
    {L"RemoteOrvo", L"Port", L" 9700 ", 9700, kPort, L"9700", false},
    {L"GalvoSpec", L"GalvoRangeZMax", L"1e308", 5, kGalvoZMax, L"5.00", true},
    {L"GalvoSpec", L"GalvoRangeZMax", L"4.5", 4.5, kGalvoZMax, L"4.50", false},
    {L"GalvoSpec", L"GalvoRangeX", L"0", 150, kGalvoX, L"150.0", true},
    {L"GalvoSpec", L"GalvoRangeY", L"nan", 150, kGalvoY, L"150.0", true},
    {L"GalvoSpec", L"GalvoRangeX", L"5,5", 150, kGalvoX, L"150.0", true},
    {L"GalvoSpec", L"GalvoRangeZMin", L"6", -5, kGalvoZMin, L"-5.00", true},  // above the upper
    // Below the smallest normal double: not the number written.
    {L"GalvoSpec", L"GalvoRangeX", L"1e-320", 150, kGalvoX, L"150.0", true},
    {L"SystemPane", L"PartSafeZmm", L"1e-320", 0, kPartSafeZ, L"0.000", true},
    // Finer than the row's decimals: shown as stored, not as 0.
    {L"SystemPane", L"PartSafeZmm", L"1e-13", 1e-13, kPartSafeZ, L"1e-13", false},
    {L"RemoteOrvo", L"Port", L"+0x10", 9600, kPort, L"9600", true},
    {L"RemoteOrvo", L"Port", L"0x10", 9600, kPort, L"9600", true},
    {L"RemoteOrvo", L"MoveTimeoutSec", L"-0", 0, kMoveTimeout, L"0", false},
    {L"RemoteOrvo", L"TimeoutSec", L"+5", 5, kTimeout, L"5", false},
    {L"GalvoSpec", L"GalvoRangeY", L"inf", 150, kGalvoY, L"150.0", true},
};

TEST_F(SystemPane, StoredValuesBeyondTheirRangeAreNamedAndNotUsed) {
    for (const StoredCase& c : kStored) {
        SCOPED_TRACE(plat::WideToUtf8(std::wstring(c.key) + L"=" + c.text));
        // A file of its own for each case, removed at the end of the loop body. Otherwise a
        // refused GalvoRangeZMin, for instance, would still be reported in the cases after it, and
        // those that expect an empty notice would fail.
        plat::Profile::Instance().SetPath(profile.Root() / "empty.ini");
        profile.Set(c.section, c.key, c.text);
        // Read before the grid is built, so these are the values a run gets from the file as
        // written, without the pane having had a part in it.
        const RunConnectionSettings link = ProfileRunSettings::Instance().Connection();
        const syscfg::GalvoField field = syscfg::ReadGalvoField();
        const std::wstring key = c.key;
        // The last branch takes whatever key is left, at present only GalvoRangeZMax. A new key in
        // kStored needs its own branch here, or it is silently compared with the upper Z limit.
        const double used = key == L"PartSafeZmm"  ? ProfileRunSettings::Instance().PartSafeZmm()
                            : key == L"TimeoutSec" ? link.timeoutSec
                            : key == L"MoveTimeoutSec" ? link.moveTimeoutSec
                            : key == L"Port"           ? link.port
                            : key == L"GalvoRangeX"    ? field.x
                            : key == L"GalvoRangeY"    ? field.y
                            : key == L"GalvoRangeZMin" ? field.zMin
                                                       : field.zMax;
        EXPECT_DOUBLE_EQ(used, c.used);
        pane.BuildGrid();
        EXPECT_EQ(Row(c.row).value.text, c.shown);
        const std::wstring notice = syscfg::StoredProblemsNotice(syscfg::StoredProblems());
        if (c.named) {
            // The notice has to quote the key and the text as stored, so the operator can find the
            // entry in the file.
            EXPECT_NE(notice.find(key), std::wstring::npos) << plat::WideToUtf8(notice);
            EXPECT_NE(notice.find(c.text), std::wstring::npos) << plat::WideToUtf8(notice);
        } else {
            EXPECT_EQ(notice, L"");
        }
        std::filesystem::remove(profile.Root() / "empty.ini");
    }
    plat::Profile::Instance().SetPath(profile.Path());
}

TEST_F(SystemPane, OneNoticeNamesEveryStoredValueThatIsNotUsed) {
    profile.Set(L"SystemPane", L"PartSafeZmm", L"1e308");
    profile.Set(L"RemoteOrvo", L"TimeoutSec", L"1e308");
    profile.Set(L"GalvoSpec", L"GalvoRangeZMax", L"-6");
    profile.Set(L"RemoteOrvo", L"Port", L"9600");
    const std::vector<syscfg::StoredProblem> problems = syscfg::StoredProblems();
    // Four values are written and three problems result. The upper limit -6 is a proper number,
    // but lies below the default lower limit -5, so the pair is reported once, with both values,
    // although only one of them is in the file. The port 9600 is valid and must not be mentioned.
    ASSERT_EQ(problems.size(), 3u);  // the two texts, and the Z limits' order
    const std::wstring notice = syscfg::StoredProblemsNotice(problems);
    EXPECT_NE(notice.find(L"跨零件安全高度(mm)（[SystemPane] PartSafeZmm = 1e308）：須為 0 ～ "
                          L"100000 mm 的數值，改用預設值 0"),
              std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_NE(notice.find(L"指令逾時（秒）（[RemoteOrvo] TimeoutSec = 1e308）：須為 0 ～ 2147483 "
                          L"秒 的整數，改用預設值 0"),
              std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_NE(notice.find(L"振鏡Z下限與上限（[GalvoSpec] GalvoRangeZMin = -5、GalvoRangeZMax = "
                          L"-6）：下限須小於上限，兩者改用預設值 -5 與 5 mm"),
              std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_NE(notice.find(plat::FromPath(profile.Path())), std::wstring::npos);
    EXPECT_EQ(notice.find(L"Port"), std::wstring::npos);
    // The file is left as it is: the operator decides what the value was meant to be.
    EXPECT_EQ(profile.Get(L"SystemPane", L"PartSafeZmm"), L"1e308");
}

// A value garbled into the file may be megabytes long: the notice quotes its
// start and its length, never the whole text (a box laying out such a line
// held the program before its window was drawn).
TEST_F(SystemPane, ANoticeQuotesAHugeStoredValueByItsStart) {
    // 5 digits and 2,000,000 nines make 2,000,005 characters, the length looked for in the notice
    // below.
    const std::wstring huge = L"12345" + std::wstring(2'000'000, L'9');
    profile.Set(L"SystemPane", L"PartSafeZmm", huge);
    profile.Set(L"RemoteOrvo", L"TimeoutSec", L"inf");
    const std::wstring notice = syscfg::StoredProblemsNotice(syscfg::StoredProblems());
    EXPECT_LT(notice.size(), 2000u);
    EXPECT_NE(notice.find(L"[SystemPane] PartSafeZmm = 12345999"), std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_NE(notice.find(L"2000005"), std::wstring::npos) << plat::WideToUtf8(notice);
    // The closing bracket directly after the value shows that a short text is quoted whole, even
    // next to a shortened one.
    EXPECT_NE(notice.find(L"[RemoteOrvo] TimeoutSec = inf）"), std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 0.0);
}

// A profile far too large to be one is not read: every setting is its
// default, and the start says so instead of holding the program.
TEST_F(SystemPane, AProfileTooLargeToReadIsNamedAndItsDefaultsUsed) {
    profile.Set(L"SystemPane", L"PartSafeZmm", L"12");
    // Grows the file to 1.5 GiB by appending zero bytes. The valid line with 12 is still at its
    // start, so getting 0 below shows that the content was not used at all.
    std::filesystem::resize_file(profile.Path(), std::uintmax_t(1536) << 20);
    // The size was changed behind the profile's back; setting the path again makes it look at the
    // file anew.
    plat::Profile::Instance().SetPath(profile.Path());
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 0.0);
    const std::wstring notice = syscfg::StoredProblemsNotice(syscfg::StoredProblems());
    const std::wstring said = LoadResString(46202);
    // Compares only the part of the message before its first field, since the rest is filled in
    // when the notice is made.
    EXPECT_NE(notice.find(said.substr(0, said.find(L'%'))), std::wstring::npos)
        << plat::WideToUtf8(notice);
    EXPECT_NE(notice.find(plat::FromPath(profile.Path())), std::wstring::npos);
}

// The safe height row stores what the run's START reads, and shows what it
// reads: a value written by hand that the run takes as 0 shows as 0.
TEST_F(SystemPane, SafeHeightRowIsWhatTheRunReads) {
    pane.BuildGrid();
    Type(kPartSafeZ, L"37.5");
    // The run settings see the edit at once, without the pane being rebuilt or the profile
    // reloaded.
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 37.5);
    // Another row's edit keeps it.
    Type(kTimeout, L"3");
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 37.5);
    pane.BuildGrid();
    EXPECT_EQ(Row(kPartSafeZ).value.text, L"37.500");

    // Each text replaces the previous one in the same profile, where 37.5 stood before. The result
    // is the default 0, not the last good value.
    for (const wchar_t* stored : {L"inf", L"nan", L"-nan", L"abc"}) {
        SCOPED_TRACE(plat::WideToUtf8(stored));
        profile.Set(L"SystemPane", L"PartSafeZmm", stored);
        EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 0.0);
        pane.BuildGrid();
        EXPECT_EQ(Row(kPartSafeZ).value.text, L"0.000");
    }
}

// A profile written by hand (CRLF line ends, blanks and tabs around the
// values, a key twice in one section, a section twice): the first value
// counts, the rows show the numbers used, and a save of the pane writes
// those numbers back, so the next start reads what this one used.
TEST_F(SystemPane, AHandWrittenProfileIsReadBackAsItWasUsed) {
    const std::filesystem::path file = profile.Root() / "hand.ini";
    // Binary mode keeps the line ends exactly as written here. Traced through: PartSafeZmm is
    // 1e-13 and the later 7 is ignored; GalvoRangeX is 120.5, not the 99 of the repeated section.
    // GalvoRangeY stands only in that second section and is read all the same, or it could not be
    // reported.
    std::ofstream(file, std::ios::binary)
        << "[SystemPane]\r\nPartSafeZmm= 1e-13\t \r\nPartSafeZmm=7\r\n"
           "[GalvoSpec]\r\nGalvoRangeX=\t120.5 \r\nGalvoRangeZMax=4.123456789012\r\n"
           "[RemoteOrvo]\r\nTimeoutSec=+4\r\n"
           "[GalvoSpec]\r\nGalvoRangeX=99\r\nGalvoRangeY=1e-320\r\n";
    plat::Profile::Instance().SetPath(file);
    EXPECT_EQ(syscfg::StoredProblems().size(), 1u) << "only GalvoRangeY is named";
    pane.BuildGrid();
    EXPECT_EQ(Row(kPartSafeZ).value.text, L"1e-13");
    EXPECT_EQ(Row(kGalvoX).value.text, L"120.5");
    EXPECT_EQ(Row(kGalvoY).value.text, L"150.0");
    EXPECT_EQ(Row(kTimeout).value.text, L"4");
    // More digits than the row's two decimals are shown in full. Since a save writes what the rows
    // hold, a rounded display would change the stored limit.
    EXPECT_EQ(Row(kGalvoZMax).value.text, L"4.123456789012");
    // Another row's edit saves every row.
    Type(kMoveTimeout, L"31");
    plat::Profile::Instance().SetPath(file);  // read anew from the file
    EXPECT_DOUBLE_EQ(ProfileRunSettings::Instance().PartSafeZmm(), 1e-13);
    EXPECT_DOUBLE_EQ(syscfg::ReadGalvoField().x, 120.5);
    // The refused 1e-320 has been replaced in the file by the 150 that was used instead, which is
    // why no problem is left to report below.
    EXPECT_DOUBLE_EQ(syscfg::ReadGalvoField().y, 150);
    // Compared exactly, not within a tolerance: the number must survive the way to text and back
    // without losing a bit.
    EXPECT_EQ(syscfg::ReadGalvoField().zMax, 4.123456789012);
    EXPECT_EQ(ProfileRunSettings::Instance().Connection().timeoutSec, 4);
    EXPECT_EQ(ProfileRunSettings::Instance().Connection().moveTimeoutSec, 31);
    EXPECT_TRUE(syscfg::StoredProblems().empty());
    // A second model has no state from the first, so equal rows can only come from the file.
    SystemPaneModel again;
    settingstest::RecordingGridView againView;
    again.grid.SetView(&againView);
    again.BuildGrid();
    for (const int id : {kPartSafeZ, kGalvoX, kGalvoY, kTimeout, kMoveTimeout, kPort})
        EXPECT_EQ(again.grid.Find(id)->value.text, Row(id).value.text);
    plat::Profile::Instance().SetPath(profile.Path());
}

TEST_F(SystemPane, EditsWithoutEnterArePutBackQuietly) {
    pane.BuildGrid();
    // No prompt is expected, so a message box during the edit fails the test.
    ScriptedPrompts none;
    Type(kPort, L"8080", /*enter=*/false);
    EXPECT_EQ(Row(kPort).value.text, L"9600");
    // The key is still absent, so neither building the grid nor the discarded edit wrote the port.
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"Port"), L"<missing>");
}

TEST_F(SystemPane, ABrowsedFileCountsWithoutEnter) {
    pane.BuildGrid();
    Row(kKqmPath).value = GridValue::Text(L"/x/base.kqm3d");
    // `picked` takes the place of Enter for a path chosen in the file dialog.
    Row(kKqmPath).picked = true;
    pane.OnPropertyChanged(kKqmPath);
    EXPECT_EQ(profile.Get(L"RemoteOrvo", L"KqmPath"), L"/x/base.kqm3d");
    // The flag must be used up by the edit it confirmed. If it stayed set, the path typed below
    // without Enter would be accepted as well.
    EXPECT_FALSE(Row(kKqmPath).picked);
    // A browsed path is saved without the mark that a confirmed typed edit leaves on its row.
    EXPECT_FALSE(Row(kKqmPath).marked);
    // Typed without Enter: put back.
    Row(kKqmPath).value = GridValue::Text(L"/typed");
    pane.OnPropertyChanged(kKqmPath);
    EXPECT_EQ(Row(kKqmPath).value.text, L"/x/base.kqm3d");
}

}  // namespace

#include "settings/RecipeDialogs.h"

namespace {

// Checks the rules behind the recipe dialogs' OK buttons without opening a window: each call takes
// what the fields hold and returns either the result or nothing, with the reason in `msg`. With no
// system name picked, the flag decides which of two messages is given.
TEST(RecipeDialogs, PicksAndNamesFromTheDialogs) {
    std::wstring msg;
    EXPECT_FALSE(settings::PicksForOk({}, L"", true, msg));
    EXPECT_EQ(msg, settingstest::Res(45578));
    EXPECT_FALSE(settings::PicksForOk({}, L"", false, msg));
    EXPECT_EQ(msg, settingstest::Res(45579));

    EXPECT_FALSE(settings::PicksForOk({L"Sys"}, L"a\\b", true, msg));
    EXPECT_EQ(msg, settingstest::Res(45651));
    // Blanks around the local name are dropped; an empty local name, as in the next call, falls
    // back to the system name.
    auto one = settings::PicksForOk({L"Sys"}, L"  Local ", true, msg);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0).localName, L"Local");
    one = settings::PicksForOk({L"Sys"}, L"", false, msg);
    EXPECT_EQ(one->at(0).localName, L"Sys");
    // Several: the system names, whatever the local field holds.
    auto two = settings::PicksForOk({L"A", L"B"}, L"Other", false, msg);
    // Stops the test here if the count is wrong, before the second entry is accessed.
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(two->at(1).systemName, L"B");
    EXPECT_EQ(two->at(1).localName, L"B");

    // The local name can be edited only while a single recipe is picked, which fits the rule above
    // that several keep their system names.
    EXPECT_TRUE(settings::LocalNameFor({L"A"}).enabled);
    EXPECT_FALSE(settings::LocalNameFor({L"A", L"B"}).enabled);

    // A name of blanks alone counts as empty and gets a message, while blanks around a real name
    // are trimmed as in the last call.
    EXPECT_FALSE(settings::ExportNameForOk(L"  ", msg));
    EXPECT_EQ(msg, settingstest::Res(45093));
    EXPECT_FALSE(settings::ExportNameForOk(L"a{b", msg));
    // value_or turns a refusal into an empty text, so a failure shows up as a plain mismatch with
    // the expected name.
    EXPECT_EQ(settings::ExportNameForOk(L" Mine ", msg).value_or(L""), L"Mine");
}

}  // namespace
