#include "platform/FileDialogPlace.h"

#include <filesystem>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace plat {
namespace {

constexpr const wchar_t* kLastFolderSection = L"FileDialogFolders";

// Only an absolute path names a folder: a relative one would be read against
// the working directory, the very folder a dialog must not fall into.
bool IsExistingFolder(const std::wstring& path) {
    if (path.empty() || path[0] != L'/') return false;
    std::error_code ec;
    return std::filesystem::is_directory(ToPath(path), ec);
}

}  // namespace

FileDialogStart ChooseFileDialogStart(const FileDialogRequest& req, const std::wstring& lastFolder,
                                      const std::wstring& home) {
    FileDialogStart start;
    if (IsExistingFolder(req.defaultPath)) {
        start.folder = req.defaultPath;
        return start;
    }
    if (!req.folder && IsExistingFolder(FolderOf(req.defaultPath))) {
        start.folder = FolderOf(req.defaultPath);
        start.name = FileNameOf(req.defaultPath);
        return start;
    }
    start.folder = IsExistingFolder(lastFolder) ? lastFolder : home;
    // A save dialog's proposed name stands on its own; an open dialog's names
    // a file of the folder that is not there.
    if (req.save && !req.folder) start.name = FileNameOf(req.defaultPath);
    return start;
}

std::wstring FileDialogKind(const FileDialogRequest& req) {
    if (req.folder) return L"folder";
    // "Text (*.txt;*.log)|*.txt;*.log|..." : the patterns of the first entry.
    const size_t bar = req.filter.find(L'|');
    std::wstring patterns = bar == std::wstring::npos ? std::wstring() : req.filter.substr(bar + 1);
    patterns = patterns.substr(0, patterns.find(L'|'));
    std::wstring kind;
    for (const wchar_t c : AsciiLower(patterns)) {
        if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
            kind.push_back(c);
        else if (c == L';' && !kind.empty() && kind.back() != L'_')
            kind.push_back(L'_');
    }
    while (!kind.empty() && kind.back() == L'_') kind.pop_back();
    return kind.empty() ? L"all" : kind;
}

std::wstring LastFileDialogFolder(const FileDialogRequest& req) {
    return Profile::Instance().GetString(kLastFolderSection, FileDialogKind(req));
}

void RememberFileDialogFolder(const FileDialogRequest& req, const std::wstring& chosen) {
    const std::wstring folder = req.folder ? chosen : FolderOf(chosen);
    if (folder.empty()) return;
    Profile::Instance().WriteString(kLastFolderSection, FileDialogKind(req), folder);
}

}  // namespace plat
