#pragma once
// Where a file dialog opens. Decided apart from the toolkit, so that the
// choice can be checked without a dialog on the screen; the wx side of the
// platform applies it.
#include <string>

#include "platform/Prompt.h"

namespace plat {

// The folder a dialog shows first and the file name it proposes.
struct FileDialogStart {
    std::wstring folder;
    std::wstring name;
};

// The folder the request names (its default path when that is a folder, else
// the default path's own folder) when it exists. Otherwise `lastFolder` (the
// folder last chosen for this kind of file) when it exists, else `home`: a
// dialog never starts in the process's working directory. A named file is
// proposed as long as its folder is shown; a save dialog keeps proposing the
// name in the folder it falls back to.
FileDialogStart ChooseFileDialogStart(const FileDialogRequest& req, const std::wstring& lastFolder,
                                      const std::wstring& home);

// The kind of file a dialog asks for, as a profile key: the extensions of
// its filter's first entry ("rlog_kvlog"), "all" for any file, "folder" for
// a folder dialog.
std::wstring FileDialogKind(const FileDialogRequest& req);
// The folder last chosen for the request's kind of file, kept in the
// profile; empty when none was.
std::wstring LastFileDialogFolder(const FileDialogRequest& req);
// Keeps the folder of `chosen` (the chosen folder itself for a folder
// dialog) as the last folder of the request's kind.
void RememberFileDialogFolder(const FileDialogRequest& req, const std::wstring& chosen);

}  // namespace plat
