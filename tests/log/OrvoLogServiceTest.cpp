/*
 * Drives the session log service through its public calls and checks the two places a record goes:
 * the lines posted to the pane and the lines of the journal file. Op, Debug and SetDocument draw
 * their numbers from one counter, and records reach a journal once BindTracer has opened it, so
 * most expected numbers and line counts include the SES header that the bind writes. Tests clear
 * the pane after binding when they count its lines. Time comes from the fixture's now, which a
 * test changes to cross midnight. The later tests cover rollover, override paths, suspension, the
 * hook, shutdown and threads.
 */
#include "log/OrvoLogService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "LogTestSupport.h"
#include "log/ResString.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

using namespace logtest;

namespace {

// The host field of a record holds at most 15 characters, so the expected text is cut the same
// way. The cut comes after the conversion and therefore counts wide characters, not UTF-8 bytes.
std::wstring HostField() {
    std::wstring host = plat::Utf8ToWide(plat::HostName());
    if (host.size() > 15) host.resize(15);
    return host;
}

bool Contains(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

// Skips the five characters of "|seq=" and lets stoi stop at the next bar, so "|seq=00005|cat="
// gives 5. A line without the field gives -1, which no real record has.
int SeqOf(const std::string& line) {
    const size_t p = line.find("|seq=");
    return p == std::string::npos ? -1 : std::stoi(line.substr(p + 5));
}

}  // namespace

// ---------------------------------------------------------------------------
// Record formats and pane lines

TEST_F(LogFixture, RecordsAndPaneLinesHaveTheirExactFormat) {
    // The first record of a service is numbered 00000 whatever its kind.
    log->Debug("Model", "Load", L"hello", "{\"n\":1}");
    log->Op("Model", "ClearAll", false, L"bye", nullptr);
    // A null message leaves msg= empty, and the pane lines keep the blanks that would stand before
    // and after it.
    log->Op("Model", "Undo", true, nullptr, "{}");
    log->SetDocument("part.slc", "/w/part.slc");

    const std::wstring dbg =
        L"[DBG|2024-03-05T07:08:09.045|seq=00000|cat=Model|act=Load|msg=hello|p={\"n\":1}]";
    const std::wstring op1 =
        L"[OP |2024-03-05T07:08:09.045|seq=00001|cat=Model|act=ClearAll|ok=0|msg=bye|p={}]";
    const std::wstring op2 =
        L"[OP |2024-03-05T07:08:09.045|seq=00002|cat=Model|act=Undo|ok=1|msg=|p={}]";
    const std::wstring ses = L"[SES|2024-03-05T07:08:09.045|seq=00003|ver=1.0|host=" + HostField() +
                             L"|doc=part.slc|docPath=/w/part.slc]";
    const std::wstring sesPane = plat::FormatWin(LoadResString(45219), L"part.slc");

    const auto lines = pane.lines();
    // Debug posts one line, the two Op calls and SetDocument two each: 1 + 2 + 2 + 2 = 7. wParam
    // is 0 for the short line and 1 for the detailed one that carries the record.
    ASSERT_EQ(lines.size(), 7u);
    const std::vector<PaneSink::Line> expected = {
        {1, L"07:08:09.045  [..]  hello  " + dbg},  // DBG: detailed line only
        {0, L"07:08:09  [NG]  bye"},
        {1, L"07:08:09  [NG]  bye  " + op1},
        {0, L"07:08:09  [OK]  "},
        {1, L"07:08:09  [OK]    " + op2},
        {0, L"07:08:09  [--]  " + sesPane},
        {1, ses},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
    }
    // The expected pane line was built from the same resource as the real one, so this comparison
    // with a literal is what pins the wording itself.
    EXPECT_EQ(sesPane, L"工作階段開始：part.slc");
}

// Whatever kind of record comes first in a process, it is number 00000, and
// the next record of another kind takes 00001: one counter for all kinds.
TEST_F(LogFixture, FirstRecordOfEveryKindIsNumberZero) {
    using Write = void (*)(OrvoLogService&);
    struct Case {
        const char* kind;
        Write write;
        const wchar_t* prefix;
    } const cases[] = {
        {"OP", [](OrvoLogService& s) { s.Op("Model", "Load", true, L"x", nullptr); }, L"[OP |"},
        {"DBG", [](OrvoLogService& s) { s.Debug("Model", "Load", L"", nullptr); }, L"[DBG|"},
        {"SES", [](OrvoLogService& s) { s.SetDocument("a.slc", "/w/a.slc"); }, L"[SES|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The counter belongs to the service, so each kind needs a new one to be first. It posts
        // to the fixture's pane, which is cleared for each case.
        TestLogService fresh;
        fresh.SetClock([this] { return now; });
        fresh.SetOutputWindow(pane.handle());
        pane.clear();
        c.write(fresh);
        fresh.Debug("Model", "Next", L"", nullptr);
        const auto lines = pane.lines();
        ASSERT_GE(lines.size(), 2u);
        // The closing Debug has an empty message and posts a single line, so the line before the
        // last is the detailed one of the first record, whether its kind posts one line or two.
        const std::wstring& first = lines[lines.size() - 2].text;  // its detailed line (record)
        const std::wstring& next = lines.back().text;
        EXPECT_NE(first.find(std::wstring(c.prefix) + L"2024-03-05T07:08:09.045|seq=00000|"),
                  std::wstring::npos)
            << U(first);
        EXPECT_NE(next.find(L"|seq=00001|cat=Model|act=Next|"), std::wstring::npos) << U(next);
    }
}

TEST_F(LogFixture, ParameterFieldDistinguishesNullFromEmpty) {
    struct Case {
        const char* params;
        const wchar_t* field;
    } const cases[] = {
        {nullptr, L"|p={}]"},                                  // no parameters
        {"", L"|p=]"},                                         // empty text stays empty
        {"{\"name\":\"\xC3\xA9\"}", L"|p={\"name\":\"é\"}]"},  // UTF-8 converted
    };
    for (const Case& c : cases) {
        pane.clear();
        // With a null message the pane gets the bare record, so its tail can be compared without
        // any text around it.
        log->Debug("Model", "Load", nullptr, c.params);
        const auto lines = pane.lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::wstring& rec = lines[0].text;
        ASSERT_GE(rec.size(), wcslen(c.field));
        // Comparing the end of the record, closing bracket included, tells "|p=]" from "|p={}]",
        // which a search for "|p=" would not.
        EXPECT_EQ(rec.substr(rec.size() - wcslen(c.field)), c.field);
    }
}

TEST_F(LogFixture, SessionHeaderWithoutDocumentUsesTheShortPaneText) {
    // Null names give empty doc and docPath fields, and the short line takes resource 45218
    // instead of the 45219 pattern that needs a name.
    log->SetDocument(nullptr, nullptr);
    const auto lines = pane.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, L"07:08:09  [--]  " + std::wstring(LoadResString(45218)));
    EXPECT_NE(lines[1].text.find(L"|doc=|docPath=]"), std::wstring::npos);
}

TEST_F(LogFixture, SequenceNumbersKeepGrowingPastFiveDigits) {
    // Without a window the 100000 records still take numbers 0 to 99999 but leave nothing in the
    // pane, so the next record is number 100000. Five digits are a minimum width, not a limit.
    log->SetOutputWindow(0);
    for (int i = 0; i < 100000; ++i) log->Debug("Model", "Load", nullptr, nullptr);
    log->SetOutputWindow(pane.handle());
    log->Debug("Model", "Load", nullptr, nullptr);
    const auto lines = pane.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(L"|seq=100000|"), std::wstring::npos);
}

TEST_F(LogFixture, TapeDebugRecordsStayOutOfThePaneButReachTheJournal) {
    log->BindTracer(L"");
    pane.clear();
    log->Debug("Tape", "Send", L"G1 X0", nullptr);  // the one category kept out
    log->Debug("TapeX", "Send", L"x", nullptr);     // exact name only
    log->Op("Tape", "Play", true, L"ok", nullptr);  // OP records of Tape are shown
    log->Debug("Model", "Load", L"", nullptr);      // empty message: record alone

    const auto lines = pane.lines();
    // TapeX posts one line, the OP record of Tape two and the Model record one, which makes four;
    // the Tape debug record would have been a fifth.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].text.find(L"cat=TapeX"), std::wstring::npos);
    EXPECT_NE(lines[1].text.find(L"[OK]  ok"), std::wstring::npos);
    EXPECT_NE(lines[2].text.find(L"cat=Tape|act=Play"), std::wstring::npos);
    EXPECT_EQ(lines[3].wParam, 1u);
    // Nothing stands before the bracket: with an empty message the time and the [..] mark are left
    // out as well.
    EXPECT_EQ(lines[3].text.rfind(L"[DBG|", 0), 0u);

    const Journal j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 5u);  // SES + four records
    EXPECT_TRUE(Contains(j.lines[1], "|cat=Tape|act=Send|msg=G1 X0|"));
}

TEST_F(LogFixture, NothingIsPostedToAMissingOrDestroyedWindow) {
    log->SetOutputWindow(0);
    log->Op("Model", "Load", true, L"a", nullptr);
    EXPECT_TRUE(pane.lines().empty());

    PaneSink closed;
    // The handle is taken while the pane is registered, and Close then unregisters it, so the log
    // is left with a handle that leads nowhere.
    log->SetOutputWindow(closed.handle());
    closed.Close();  // the pane is gone while the log still holds its handle
    log->Op("Model", "Load", true, L"b", nullptr);
    log->Debug("Model", "Load", L"c", nullptr);
    EXPECT_TRUE(closed.lines().empty());
    EXPECT_TRUE(pane.lines().empty());
}

// A line break inside a message must not split the record over two journal
// lines; the pane may show it as it is.
TEST_F(LogFixture, LineBreaksInAMessageKeepTheRecordOnOneJournalLine) {
    log->BindTracer(L"");
    pane.clear();
    log->Op("File", "Open", false, L"first\nsecond\r\nthird", "{\"a\":\"x\ny\"}");
    log->Debug("File", "Open", L"one\rtwo", nullptr);

    const Journal j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 3u);
    EXPECT_TRUE(j.allCrLf);
    // Each CR and each LF turns into one blank, so the CR LF pair leaves two between "second" and
    // "third". The parameters get the same treatment as the message.
    EXPECT_TRUE(Contains(j.lines[1], "|msg=first second  third|p={\"a\":\"x y\"}]"));
    EXPECT_TRUE(Contains(j.lines[2], "|msg=one two|"));

    const auto lines = pane.lines();
    ASSERT_FALSE(lines.empty());
    // The first line is the short one of the OP record, which keeps the message's own line breaks.
    EXPECT_EQ(lines[0].text, L"07:08:09  [NG]  first\nsecond\r\nthird");
}

// ---------------------------------------------------------------------------
// Simplified Chinese

TEST_F(LogFixture, SimplifiedChineseReplacesTheFixedTermsThenMapsCharacters) {
    // A row whose words differ between the two usages shows that terms go before characters:
    // mapping 檔案 character by character would give 档案, not 文件.
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    } const rows[] = {
        {L"匯出", L"导出"},
        {L"匯入", L"导入"},
        {L"偵錯包", L"调试包"},
        {L"偵錯", L"调试"},
        {L"步驟", L"步骤"},
        {L"檔案", L"文件"},
        {L"資料夾", L"文件夹"},
        {L"軟體", L"软件"},
        {L"網路", L"网络"},
        {L"程式", L"程序"},
        {L"滑鼠", L"鼠标"},
        {L"伺服器", L"服务器"},
        {L"介面", L"界面"},
        {L"視窗", L"窗口"},
        {L"預設", L"默认"},
        {L"支援", L"支持"},
        {L"記憶體", L"内存"},
        {L"硬碟", L"硬盘"},
        {L"選單", L"菜单"},
        {L"快取", L"缓存"},
        {L"執行緒", L"线程"},
        {L"雷射", L"激光"},
        {L"演算法", L"算法"},
        {L"使用者", L"用户"},
        {L"帳號", L"账号"},
        {L"登入", L"登录"},
        {L"註冊", L"注册"},
        {L"訊息", L"消息"},
        {L"相容", L"兼容"},
        {L"解析度", L"分辨率"},
        {L"螢幕", L"屏幕"},
        {L"儲存", L"保存"},
        {L"復原", L"撤销"},
        // Terms of two rows in one message, and a word that only the
        // character mapping simplifies.
        {L"匯出檔案", L"导出文件"},
        {L"開啟", L"开启"},
    };
    log->SetSimplifiedChinese(true);
    for (const Row& row : rows) {
        pane.clear();
        log->Op("File", "Export", true, row.in, nullptr);
        const auto lines = pane.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, std::wstring(L"07:08:09  [OK]  ") + row.out) << U(row.in);
        // The record's msg field is converted along with the short line, so the bars on both sides
        // also check that nothing is left over around the term.
        EXPECT_NE(lines[1].text.find(std::wstring(L"|msg=") + row.out + L"|"), std::wstring::npos);
    }

    // The switch acts on the records that follow, so turning it off must bring the original text
    // back in the same service.
    log->SetSimplifiedChinese(false);
    pane.clear();
    log->Op("File", "Export", true, L"匯出檔案", nullptr);
    EXPECT_EQ(pane.lines()[0].text, L"07:08:09  [OK]  匯出檔案");
}

// ---------------------------------------------------------------------------
// Journal

TEST_F(LogFixture, BindTracerOpensTheDatedJournalAndWritesTheFirstHeader) {
    EXPECT_TRUE(log->JournalPath().empty());
    log->Op("Model", "Load", true, L"before", nullptr);  // pane only: no journal yet
    // False reports that no tracer was bound from this path, not that the bind did nothing: the
    // journal is opened and its header written all the same.
    EXPECT_FALSE(log->BindTracer(L"/nonexistent/program"));
    log->Op("App", "AppStart", true, L"start", "{}");

    const std::filesystem::path expected = LogsDir() / "Orvo_20240305.rlog";
    EXPECT_EQ(U(log->JournalPath()), expected.string());
    // The crash path is a narrow copy of the journal's path and has to follow it; the rollover
    // test checks it again after the change of file.
    EXPECT_STREQ(g_crashRlogPath, expected.string().c_str());
    const Journal j = ReadJournal(expected);
    ASSERT_TRUE(j.exists);
    EXPECT_TRUE(j.bom);
    EXPECT_TRUE(j.allCrLf);
    ASSERT_EQ(j.lines.size(), 2u);
    // The pane-only record already took number 0, so the header is number 1 although it is the
    // first line of the file.
    EXPECT_EQ(j.lines[0], "[SES|2024-03-05T07:08:09.045|seq=00001|ver=1.0|host=" + U(HostField()) +
                              "|doc=|docPath=]");
    EXPECT_EQ(j.lines[1],
              "[OP |2024-03-05T07:08:09.045|seq=00002|cat=App|act=AppStart|ok=1|msg=start|p={}]");

    // A second bind only reports the handle; no second header.
    EXPECT_FALSE(log->BindTracer(L""));
    EXPECT_EQ(ReadJournal(expected).lines.size(), 2u);
}

TEST_F(LogFixture, AnExistingJournalIsAppendedWithoutASecondByteOrderMark) {
    log->BindTracer(L"");
    const std::wstring path = log->JournalPath();
    // Destroying the first service ends its hold on the journal, so the second can open the same
    // name. From here on log is null, and the fixture's ReadCurrentJournal, which uses it, must
    // not be called.
    log.reset();  // a second run on the same day

    auto second = std::make_unique<TestLogService>();
    second->SetClock([this] { return now; });
    second->BindTracer(L"");
    ASSERT_EQ(second->JournalPath(), path);
    const Journal j = ReadJournal(path);
    EXPECT_TRUE(j.bom);
    // bomCount counts the mark anywhere in the file, so it would also show one written in the
    // middle by the second run.
    EXPECT_EQ(j.bomCount, 1);
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_EQ(SeqOf(j.lines[0]), 0);
    EXPECT_EQ(SeqOf(j.lines[1]), 0);  // a new process numbers from 0 again
}

TEST_F(LogFixture, FirstRecordAfterMidnightRollsTheJournalOver) {
    log->BindTracer(L"");                                 // SES seq 0
    log->SetDocument("a.slc", "/w/a.slc");                // SES seq 1
    log->Op("Model", "Load", true, L"day one", nullptr);  // seq 2
    const std::wstring oldPath = log->JournalPath();

    // The service's clock reads this member at each call, so assigning it is all that is needed to
    // move the log past midnight.
    now = At(2024, 3, 6, 0, 0, 1, 0);
    pane.clear();
    log->Op("Model", "Clear", true, L"day two", nullptr);  // seq 3, then the rollover's 4..6

    const std::filesystem::path newPath = LogsDir() / "Orvo_20240306.rlog";
    EXPECT_EQ(U(log->JournalPath()), newPath.string());
    EXPECT_EQ(log->PreviousJournalPath(), oldPath);
    EXPECT_STREQ(g_crashRlogPath, newPath.string().c_str());
    EXPECT_STREQ(g_crashPrevRlogPath, U(oldPath).c_str());

    const Journal before = ReadJournal(oldPath);
    // The old file holds numbers 0, 1, 2 and then 4, its closing record that names the next file.
    ASSERT_EQ(before.lines.size(), 4u);
    EXPECT_EQ(before.lines[3],
              "[DBG|2024-03-06T00:00:01.000|seq=00004|cat=Log|act=RlogRollover|msg=|"
              "p={\"next\":\"Orvo_20240306.rlog\"}]");

    const Journal after = ReadJournal(newPath);
    EXPECT_TRUE(after.bom);
    // The record that set off the rollover drew number 3 before the files changed, but is written
    // last, behind the new header and the link back. The new file therefore reads 5, 6, 3, and its
    // header repeats the current document.
    ASSERT_EQ(after.lines.size(), 3u);
    EXPECT_EQ(after.lines[0], "[SES|2024-03-06T00:00:01.000|seq=00005|ver=1.0|host=" +
                                  U(HostField()) + "|doc=a.slc|docPath=/w/a.slc]");
    EXPECT_EQ(after.lines[1],
              "[DBG|2024-03-06T00:00:01.000|seq=00006|cat=Log|act=RlogRollover|msg=|"
              "p={\"prev\":\"Orvo_20240305.rlog\"}]");
    EXPECT_TRUE(Contains(after.lines[2], "|seq=00003|cat=Model|act=Clear|"));

    // The rollover records are the journal's own: never shown in the pane.
    const auto lines = pane.lines();
    // Both lines belong to the one Op call, its short and its detailed line.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) EXPECT_EQ(l.text.find(L"RlogRollover"), std::wstring::npos);

    // Later records of the same day stay in the new file.
    log->Op("Model", "Load", true, L"more", nullptr);
    EXPECT_EQ(ReadJournal(newPath).lines.size(), 4u);
}

TEST_F(LogFixture, ARolloverThatCannotOpenTheNewFileKeepsTheOldOne) {
    log->BindTracer(L"");
    const std::wstring oldPath = log->JournalPath();
    // Something else already holds the new day's name.
    std::filesystem::create_directories(LogsDir() / "Orvo_20240306.rlog");
    now = At(2024, 3, 6);
    log->Op("Model", "Load", true, L"still old", nullptr);
    log->Op("Model", "Load", true, L"not retried", nullptr);

    EXPECT_EQ(log->JournalPath(), oldPath);
    const Journal j = ReadJournal(oldPath);
    // The header and the two OP records make three lines, so the failed attempt leaves no
    // RlogRollover record in the old file.
    ASSERT_EQ(j.lines.size(), 3u);
    EXPECT_TRUE(Contains(j.lines[1], "msg=still old"));
    EXPECT_TRUE(Contains(j.lines[2], "msg=not retried"));

    // The next change of date tries again.
    now = At(2024, 3, 7);
    log->Op("Model", "Load", true, L"new day", nullptr);
    EXPECT_EQ(U(log->JournalPath()), (LogsDir() / "Orvo_20240307.rlog").string());
}

TEST_F(LogFixture, AnOverrideJournalNeverRollsOver) {
    // The test makes neither the report nor the run1 folder; opening the journal has to create
    // them.
    const std::filesystem::path path = home.root() / "report" / "run1" / "session.rlog";
    log->SetJournalOverridePath(W(path.string()));
    log->BindTracer(L"");
    EXPECT_EQ(U(log->JournalPath()), path.string());

    now = At(2024, 3, 6);
    log->Op("Replay", "Step", true, L"after midnight", nullptr);
    // Too late: the journal is open.
    log->SetJournalOverridePath(W((home.root() / "other.rlog").string()));

    EXPECT_EQ(U(log->JournalPath()), path.string());
    // No rollover means no previous path either, although the clock has moved to the next day and
    // a record was written since.
    EXPECT_TRUE(log->PreviousJournalPath().empty());
    const Journal j = ReadJournal(path);
    EXPECT_TRUE(j.bom);
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_TRUE(Contains(j.lines[1], "msg=after midnight"));
    EXPECT_FALSE(std::filesystem::exists(LogsDir() / "Orvo_20240306.rlog"));
}

// Replays started side by side whose reports share a folder: each live
// program writes a journal of its own, whole and apart from the others'; a
// journal whose program ended is appended to by the next one.
TEST_F(LogFixture, OverrideJournalsOfLiveProgramsAreTheirOwn) {
    const std::filesystem::path folder = home.root() / "report";
    const std::wstring path = W((folder / "session.rlog").string());
    std::vector<std::unique_ptr<TestLogService>> others;
    // The override path must be set before the bind, as it has no effect once a journal is open.
    auto start = [&](OrvoLogService& s) {
        s.SetClock([this] { return now; });
        s.SetJournalOverridePath(path);
        s.BindTracer(L"");
    };
    // The order of starting decides the names: log takes session.rlog and others[0] to others[2]
    // take the numbers 2 to 4.
    start(*log);
    for (int k = 0; k < 3; ++k) start(*others.emplace_back(std::make_unique<TestLogService>()));
    const std::vector<std::string> names = {"session.rlog", "session-2.rlog", "session-3.rlog",
                                            "session-4.rlog"};
    // These are plain pointers to services owned elsewhere; all[1] is dangling once others[0] is
    // reset further down and must not be used after that.
    std::vector<OrvoLogService*> all = {log.get()};
    for (auto& o : others) all.push_back(o.get());
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(U(all[k]->JournalPath()), (folder / names[k]).string());
    // The rounds go through the services in turn, so if two of them shared a file, each other's
    // messages would show up in it.
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < all.size(); ++k)
            all[k]->Op("Replay", "Step", true, W("program " + std::to_string(k)).c_str(), nullptr);
    for (size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const Journal j = ReadJournal(folder / names[k]);
        EXPECT_TRUE(j.bom);
        EXPECT_EQ(j.bomCount, 1);
        EXPECT_TRUE(j.allCrLf);
        int steps = 0;
        for (const std::string& line : j.lines) {
            // The session header is no step and carries no program number, so it is passed over.
            if (!Contains(line, "act=Step")) continue;
            ++steps;
            EXPECT_TRUE(Contains(line, "|msg=program " + std::to_string(k) + "|")) << line;
        }
        EXPECT_EQ(steps, 3);
    }

    // The second one ends: the next program appends to its journal.
    const size_t before = ReadJournal(folder / names[1]).lines.size();
    others[0].reset();
    TestLogService next;
    start(next);
    // session.rlog still belongs to a live service, so the first name that can be taken is
    // session-2.rlog, just given up by others[0].
    EXPECT_EQ(U(next.JournalPath()), (folder / names[1]).string());
    next.Op("Replay", "Step", true, L"next", nullptr);
    const Journal j = ReadJournal(folder / names[1]);
    EXPECT_EQ(j.bomCount, 1);
    ASSERT_GT(j.lines.size(), before);
    EXPECT_TRUE(Contains(j.lines.back(), "|msg=next|")) << j.lines.back();
}

TEST_F(LogFixture, AnOverrideJournalThatCannotBeOpenedLeavesNoJournal) {
    // The blocker is a regular file, so no folder of that name can be made and session.rlog below
    // it cannot be opened.
    const std::filesystem::path blocker = home.root() / "blocker";
    { std::ofstream(blocker) << "x"; }
    log->SetJournalOverridePath(W((blocker / "session.rlog").string()));
    log->BindTracer(L"");
    EXPECT_TRUE(log->JournalPath().empty());
    // A failed override does not fall back to the dated journal of the default folder; the records
    // then go to the pane alone.
    EXPECT_FALSE(std::filesystem::exists(LogsDir() / "Orvo_20240305.rlog"));
    log->Op("Model", "Load", true, L"pane only", nullptr);
    EXPECT_FALSE(pane.lines().empty());
}

// ---------------------------------------------------------------------------
// Suspended sinks, the OP hook, shutdown

namespace {
// The hook is a plain function pointer and cannot capture, so its results live in globals. They
// outlast a test, which is why the tests that use them clear g_hookCalls first.
std::mutex g_hookMutex;
std::vector<std::string> g_hookCalls;
OrvoLogService* g_hookLog = nullptr;

void RecordingHook(const char* cat, const char* act) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hookCalls.push_back(std::string(cat) + "::" + act);
}

// Like the replay engine's hook: writes a record from inside the hook.
void LoggingHook(const char* cat, const char* act) {
    // RecordingHook has released its mutex by the time it returns, so the record below is written
    // without holding it. Debug does not call the hook, so the hook does not enter itself again.
    RecordingHook(cat, act);
    if (g_hookLog) g_hookLog->Debug("Replay", "UnregisteredOp", nullptr, nullptr);
}
}  // namespace

TEST_F(LogFixture, SuspendedSinksStillReachThePaneAndTheHook) {
    g_hookCalls.clear();
    log->SetOpHook(&RecordingHook);
    log->BindTracer(L"");                            // seq 0
    log->Op("Replay", "RunBegin", true, L"", "{}");  // seq 1, still journalled
    log->SuspendFileSinks();
    pane.clear();
    log->Op("Model", "Load", true, L"quiet", nullptr);  // seq 2
    log->Debug("Model", "Load", L"quiet", nullptr);     // seq 3

    Journal j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 2u);
    // Op posts two lines and Debug one, the same as without the suspension. Only the OP record
    // reaches the hook, hence a single Model::Load in its list.
    EXPECT_EQ(pane.lines().size(), 3u);
    EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"Replay::RunBegin", "Model::Load"}));

    log->ResumeFileSinks("a.slc", "/w/a.slc");  // seq 4
    log->ResumeFileSinks("b.slc", "/w/b.slc");  // not suspended: nothing
    j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 3u);
    // The quiet records used up numbers 2 and 3 without reaching the journal, so the header
    // written on resuming is number 4 and the gap shows that something was left out.
    EXPECT_TRUE(Contains(j.lines[2], "|seq=00004|"));
    EXPECT_TRUE(Contains(j.lines[2], "|doc=a.slc|docPath=/w/a.slc]"));
    log->SetOpHook(nullptr);
}

TEST_F(LogFixture, TheHookMayWriteRecordsItself) {
    g_hookCalls.clear();
    g_hookLog = log.get();
    log->SetOpHook(&LoggingHook);
    log->BindTracer(L"");
    // The hook runs inside this call and comes back into the service through Debug; a
    // non-recursive lock held across the hook and needed by Debug would hang the test here.
    log->Op("Model", "Load", true, L"x", nullptr);
    log->SetOpHook(nullptr);
    g_hookLog = nullptr;

    const Journal j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 3u);
    EXPECT_TRUE(Contains(j.lines[1], "cat=Model|act=Load"));
    // The hook's record comes second, so the record of the operation is in the journal before the
    // hook is called.
    EXPECT_TRUE(Contains(j.lines[2], "cat=Replay|act=UnregisteredOp"));
    EXPECT_EQ(g_hookCalls, std::vector<std::string>{"Model::Load"});
}

TEST_F(LogFixture, ShutdownWritesAppExitAndClosesTheJournal) {
    // Never bound: the exit record is written all the same.
    log->Shutdown();
    ASSERT_FALSE(pane.lines().empty());
    for (const auto& line : pane.lines())
        EXPECT_NE(line.text.find(LoadResString(45216)), std::wstring::npos);

    // The shutdown of the unbound service did not use up the exit record: the service can still be
    // bound, and the next Shutdown writes it into the journal.
    log->BindTracer(L"");
    log->Shutdown();
    log->Op("Model", "Load", true, L"late", nullptr);
    log->Shutdown();  // a second call does nothing

    // The closed journal is read through JournalPath, which therefore has to keep naming the file
    // after the shutdown. The header and AppExit are its two lines; the late record is missing.
    const Journal j = ReadCurrentJournal();
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_TRUE(Contains(j.lines[1],
                         "|cat=App|act=AppExit|ok=1|msg=" + U(LoadResString(45216)) + "|p={}]"));
    const auto lines = pane.lines();
    ASSERT_FALSE(lines.empty());
    // The late record is still the last line of the pane: it was shown after the journal closed,
    // and the last Shutdown posted nothing behind it.
    EXPECT_NE(lines.back().text.find(L"msg=late"), std::wstring::npos);
}

// Records from several threads: every journal line whole, every number used
// once (lines need not be in number order).
TEST_F(LogFixture, ConcurrentWritersKeepLinesWholeAndNumbersUnique) {
    log->SetOutputWindow(0);
    log->BindTracer(L"");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Odd rounds write an OP record and even ones a DBG record, so both kinds compete
                // for the one counter and the one file.
                if (i % 2)
                    log->Op("Model", "Load", true, L"worker", "{\"i\":1}");
                else
                    log->Debug("Model", "Load", L"worker", nullptr);
            }
        });
    }
    // The threads use log and the loop's constants by reference, so they must have ended before
    // the journal is read and the fixture goes away.
    for (auto& th : threads) th.join();

    const Journal j = ReadCurrentJournal();
    EXPECT_TRUE(j.allCrLf);
    // The header and 4 x 250 records make 1001 lines.
    ASSERT_EQ(j.lines.size(), 1u + kThreads * kPerThread);
    std::set<int> seqs;
    for (const std::string& line : j.lines) {
        EXPECT_EQ(line.front(), '[');
        EXPECT_EQ(line.back(), ']');
        seqs.insert(SeqOf(line));
    }
    // The set drops duplicates, so equal sizes mean no number was used twice. With 0 as the lowest
    // and 1000 as the highest, 1001 different numbers also leave no gap.
    EXPECT_EQ(seqs.size(), j.lines.size());
    EXPECT_EQ(*seqs.begin(), 0);
    EXPECT_EQ(*seqs.rbegin(), kThreads * kPerThread);
}

// A caller that printed a non-finite number with printf still leaves a
// record whose parameters any JSON reader takes.
TEST_F(LogFixture, RecordParametersNeverHoldInfOrNan) {
    log->Op("Texture", "ApplyTexture", true, L"x", "{\"dpi\":inf,\"z\":-nan}");
    const auto lines = pane.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The second line is the detailed one. Both inf and the signed -nan become null there, and the
    // key names stay as they were.
    EXPECT_TRUE(Contains(plat::WideToUtf8(lines[1].text), "|p={\"dpi\":null,\"z\":null}]"));
}
