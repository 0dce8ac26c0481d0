// The command-line grammar and the package test.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

ProgramCommandLine Parse(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"OrvoVuveza");
    return ParseProgramCommandLine(args);
}

TEST(CommandLine, PlainStartAndFile) {
    const ProgramCommandLine none = Parse({});
    EXPECT_EQ(none.shell, ShellRequest::FileNew);
    EXPECT_FALSE(none.aboutRequested);
    EXPECT_FALSE(none.replayRunRequested);
    EXPECT_EQ(none.replayMode, L"nav");
    EXPECT_EQ(none.replaySessionNumber, -1);

    const ProgramCommandLine file = Parse({L"/ABOUT", L"/work/a.slc"});
    EXPECT_EQ(file.shell, ShellRequest::FileOpen);
    EXPECT_EQ(file.fileName, L"/work/a.slc");
    EXPECT_TRUE(file.aboutRequested);
    EXPECT_TRUE(Parse({L"-about"}).aboutRequested);
}

TEST(CommandLine, ALonePackageWaitsForTheFrame) {
    const ProgramCommandLine cl = Parse({L"/data/Run.SLCX"});
    EXPECT_EQ(cl.shell, ShellRequest::FileNew) << "one ordinary new document";
    EXPECT_TRUE(cl.fileName.empty());
    EXPECT_EQ(cl.pendingPackagePath, L"/data/Run.SLCX");
}

TEST(CommandLine, ReplayRunOptions) {
    const ProgramCommandLine cl = Parse(
        {L"--Replay-Run", L"/logs/s.rlog", L"--session", L"12abc", L"--mode", L"sim", L"--report",
         L"/out/r.txt", L"--no-doc", L"--remap", L"C:\\a=/b", L"--remap", L"=/nothing", L"--remap",
         L"x=y=z", L"--remap", L"noequals", L"stray", L"/replay-run"});
    EXPECT_TRUE(cl.replayRunRequested);
    EXPECT_EQ(cl.shell, ShellRequest::FileNew);
    EXPECT_TRUE(cl.fileName.empty()) << "the log is no document";
    EXPECT_EQ(cl.replayLogPath, L"/logs/s.rlog");
    EXPECT_EQ(cl.replaySessionNumber, 12);
    EXPECT_EQ(cl.replayMode, L"sim");
    EXPECT_EQ(cl.replayReportPath, L"/out/r.txt");
    EXPECT_TRUE(cl.replayNoDoc);
    using Pair = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(cl.replayRemaps, (std::vector<Pair>{{L"C:\\a", L"/b"}, {L"x", L"y=z"}}));
    EXPECT_EQ(cl.journalOverridePath, L"/out/session.rlog");
}

TEST(CommandLine, ReplayRunEdgeCases) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring log, report, journal;
        int session;
    };
    const Case cases[] = {
        // the option right after --replay-run is the log path; the 2 is ignored
        {{L"--replay-run", L"--session", L"2"}, L"--session", L"", L"", -1},
        // no log path at all
        {{L"/replay-run"}, L"", L"", L"", -1},
        // a value-taking option standing last takes an empty value
        {{L"--replay-run", L"l.rlog", L"--session"}, L"l.rlog", L"", L"", 0},
        // non-numeric session counts as 0
        {{L"--replay-run", L"l.rlog", L"--session", L"last"}, L"l.rlog", L"", L"", 0},
        // a report without a separator: no journal redirection
        {{L"--replay-run", L"l", L"--report", L"r.txt"}, L"l", L"r.txt", L"", -1},
        // a separator at index 0 only: none either
        {{L"--replay-run", L"l", L"--report", L"/r.txt"}, L"l", L"/r.txt", L"", -1},
        // a Windows-style report folder
        {{L"--replay-run", L"l", L"--report", L"out\\r.txt"},
         L"l",
         L"out\\r.txt",
         L"out/session.rlog",
         -1},
    };
    for (const Case& c : cases) {
        const ProgramCommandLine cl = Parse(c.args);
        EXPECT_TRUE(cl.replayRunRequested);
        EXPECT_EQ(cl.replayLogPath, c.log);
        EXPECT_EQ(cl.replayReportPath, c.report);
        EXPECT_EQ(cl.journalOverridePath, c.journal);
        EXPECT_EQ(cl.replaySessionNumber, c.session);
    }
}

TEST(CommandLine, PackagePaths) {
    EXPECT_TRUE(IsSlcxPath(L"a.slcx"));
    EXPECT_TRUE(IsSlcxPath(L"/x/y/B.SlCx"));
    EXPECT_TRUE(IsSlcxPath(L".slcx"));
    EXPECT_FALSE(IsSlcxPath(L"a.slc"));
    EXPECT_FALSE(IsSlcxPath(L"a.slcx.bak"));
    EXPECT_FALSE(IsSlcxPath(L"slcx"));
    EXPECT_FALSE(IsSlcxPath(L"a.slcx/"));
    EXPECT_FALSE(IsSlcxPath(static_cast<const wchar_t*>(nullptr)));
}

// Arguments that are not UTF-8 are named (their bad bytes as U+FFFD) so
// that the operator learns the file was not opened; the program's name and
// valid arguments, Chinese ones included, are not.
TEST(CommandLine, ArgumentsThatAreNoUtf8AreNamed) {
    const std::vector<std::string> raw = {
        "\xFF-program",                  // argv[0] is never named
        "caf\xE9.slc",                   // Latin-1
        "\xE6\xB8\xAC\xE8\xA9\xA6.slc",  // 測試.slc
        "half\xE6\xB8.slc",              // a cut sequence
        "/about",
    };
    const std::vector<std::wstring> named = UndecodableArguments(raw);
    EXPECT_EQ(named, (std::vector<std::wstring>{L"caf\uFFFD.slc", L"half\uFFFD.slc"}));
    const std::wstring text = UndecodableArgumentsText(named);
    EXPECT_NE(text.find(L"caf\uFFFD.slc\nhalf\uFFFD.slc"), std::wstring::npos);
    EXPECT_NE(text.find(L"UTF-8"), std::wstring::npos);
    EXPECT_TRUE(UndecodableArgumentsText({}).empty());
    EXPECT_TRUE(UndecodableArguments({"p", "plain.slc", "\xE6\xB8\xAC.slc"}).empty());
}

}  // namespace
