/*
 * Fills one ProgramCommandLine in successive scans of the arguments: the file, the about option,
 * then the replay run with its options. Later steps may overrule earlier ones, since a lone
 * package or a replay run turns a file-open request back into a new document. Separate helpers
 * find the arguments that are not valid UTF-8 and build the message that names them.
 */
#include "app/CommandLine.h"

#include <climits>
#include <cwctype>

#include "log/ResString.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

bool Is(const std::wstring& arg, const wchar_t* token) {
    const std::wstring t(token);
    // Equal lengths keep the indexing below in bounds and stop a mere prefix from matching.
    if (arg.size() != t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (std::towlower(arg[i]) != std::towlower(t[i])) return false;
    return true;
}

bool IsOptionToken(const std::wstring& arg) {
    for (const wchar_t* token : {L"/about", L"-about", L"/replay-run", L"--replay-run",
                                 L"--session", L"--mode", L"--report", L"--no-doc", L"--remap"})
        if (Is(arg, token)) return true;
    return false;
}

bool IsReplayRun(const std::wstring& arg) {
    return Is(arg, L"/replay-run") || Is(arg, L"--replay-run");
}

// Decimal conversion as the C runtime's wide atoi: blanks, a sign, digits;
// anything else stops it; nothing convertible gives 0. Clamped to int.
int ToInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // The cap lies one above INT_MAX so that "-2147483648" survives the negation, and it keeps
        // long digit strings from overflowing. "99999999999" stays at 2147483648 here and is
        // lowered to 2147483647 after the loop.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::wstring ReportFolderJournal(const std::wstring& report) {
    const size_t sep = report.find_last_of(L"/\\");
    // "/tmp/r/out.txt" gives "/tmp/r/session.rlog". A bare file name, or one whose only separator
    // is the leading one, gives an empty string.
    if (sep == std::wstring::npos || sep < 1) return std::wstring();
    return report.substr(0, sep) + L"/session.rlog";
}

}  // namespace

bool IsSlcxPath(const wchar_t* path) {
    if (!path) return false;
    // The explicit std::wstring selects the other overload; passing the pointer on would call this
    // function again.
    return IsSlcxPath(std::wstring(path));
}

bool IsSlcxPath(const std::wstring& path) {
    // The last dot of the whole path counts: "a.b.SLCX" matches, while "dir.slcx/file" yields
    // ".slcx/file" and does not.
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    return Is(path.substr(dot), L".slcx");
}

ProgramCommandLine ParseProgramCommandLine(const std::vector<std::wstring>& args) {
    ProgramCommandLine cl;
    // The framework's part: the first argument that is no option is the file.
    for (size_t i = 1; i < args.size(); ++i) {
        if (IsOptionToken(args[i])) continue;
        cl.shell = ShellRequest::FileOpen;
        cl.fileName = args[i];
        break;
    }
    // A lone package is played back after the frame shows; start-up makes
    // an ordinary empty document.
    if (cl.shell == ShellRequest::FileOpen && IsSlcxPath(cl.fileName)) {
        // The path must be copied before fileName is cleared.
        cl.pendingPackagePath = cl.fileName;
        cl.shell = ShellRequest::FileNew;
        cl.fileName.clear();
    }
    for (size_t i = 1; i < args.size(); ++i)
        if (Is(args[i], L"/about") || Is(args[i], L"-about")) cl.aboutRequested = true;

    size_t i = 1;
    while (i < args.size() && !IsReplayRun(args[i])) ++i;
    // Without a replay token the replay fields keep their defaults, and options such as --mode
    // have no effect.
    if (i >= args.size()) return cl;
    cl.replayRunRequested = true;
    cl.shell = ShellRequest::FileNew;  // the log must not be opened as a document
    cl.fileName.clear();
    ++i;
    if (i < args.size()) cl.replayLogPath = args[i++];  // whatever it looks like
    // Takes the next argument even if it looks like an option. At the end of the list it gives an
    // empty string, so a trailing --session becomes 0.
    auto value = [&]() -> std::wstring { return i < args.size() ? args[i++] : std::wstring(); };
    while (i < args.size()) {
        const std::wstring& arg = args[i++];
        if (Is(arg, L"--session")) {
            cl.replaySessionNumber = ToInt(value());
        } else if (Is(arg, L"--mode")) {
            cl.replayMode = value();
        } else if (Is(arg, L"--report")) {
            cl.replayReportPath = value();
        } else if (Is(arg, L"--no-doc")) {
            cl.replayNoDoc = true;
        } else if (Is(arg, L"--remap")) {
            const std::wstring pair = value();
            const size_t eq = pair.find(L'=');
            // The split is at the first '=': "A=B=C" maps "A" to "B=C", "A=" maps to an empty
            // string, and "=B" is dropped. Repeated pairs add up in order.
            if (eq != std::wstring::npos && eq >= 1)
                cl.replayRemaps.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        }
        // anything else, a second --replay-run included, is ignored
    }
    // Done after the loop because a repeated --report replaces the earlier path.
    if (!cl.replayReportPath.empty())
        cl.journalOverridePath = ReportFolderJournal(cl.replayReportPath);
    return cl;
}

std::vector<std::wstring> UndecodableArguments(const std::vector<std::string>& raw) {
    std::vector<std::wstring> shown;
    for (size_t i = 1; i < raw.size(); ++i) {
        std::wstring wide = plat::Utf8ToWide(raw[i]);
        // Only valid UTF-8 comes back as the same bytes.
        if (plat::WideToUtf8(wide) != raw[i]) shown.push_back(std::move(wide));
    }
    return shown;
}

std::wstring UndecodableArgumentsText(const std::vector<std::wstring>& shown) {
    if (shown.empty()) return {};
    std::wstring list;
    for (const std::wstring& arg : shown) list += (list.empty() ? L"" : L"\n") + arg;
    return plat::FormatWin(LoadResString(45833), list.c_str());
}
