#pragma once
// The program's command line: a file to open, a slice package to play back
// once the frame shows, the about box, and an unattended replay run with
// its options. Only the exact option tokens below count as options
// (compared ignoring case); the first other argument is the file.
//
//   OrvoVuveza [file] [/about|-about]
//              [/replay-run|--replay-run <log> [--session N] [--mode M]
//               [--report PATH] [--no-doc] [--remap OLD=NEW]...]
#include <string>
#include <utility>
#include <vector>

enum class ShellRequest { FileNew, FileOpen };

struct ProgramCommandLine {
    ShellRequest shell = ShellRequest::FileNew;
    std::wstring fileName;  // the file of a FileOpen request

    bool aboutRequested = false;
    std::wstring pendingPackagePath;  // a lone ".slcx": opened for playback after the frame shows
    bool replayRunRequested = false;
    std::wstring replayLogPath;
    int replaySessionNumber = -1;  // 1-based; 0 or less = the last session with steps
    std::wstring replayMode = L"nav";
    std::wstring replayReportPath;
    std::vector<std::pair<std::wstring, std::wstring>> replayRemaps;
    bool replayNoDoc = false;
    // Where the session journal goes for a replay run: the report's folder
    // followed by "/session.rlog"; empty = the dated journal.
    std::wstring journalOverridePath;
};

// args[0] is the program. Never fails: what does not fit is ignored.
ProgramCommandLine ParseProgramCommandLine(const std::vector<std::wstring>& args);

// True when the text after the last '.' (the dot included) is ".slcx",
// ignoring case; false for null or a path without '.'.
bool IsSlcxPath(const wchar_t* path);
bool IsSlcxPath(const std::wstring& path);

// The arguments after the program's name that are not valid UTF-8, as they
// can be shown (each undecodable byte as U+FFFD). The framework drops such an
// argument before the program sees it: no path can be made of its bytes.
std::vector<std::wstring> UndecodableArguments(const std::vector<std::string>& raw);
// The operator's message naming them; empty when there are none.
std::wstring UndecodableArgumentsText(const std::vector<std::wstring>& shown);
