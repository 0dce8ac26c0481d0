#pragma once
// Message boxes and file dialogs. Every prompt of the program goes through
// these functions, so an unattended run or a test answers them through an
// installed answerer; the wx layer installs the real dialogs as the backend
// and marshals calls from worker threads to the UI thread.
#include <functional>
#include <optional>
#include <string>

namespace plat {

// Button sets, icons and results with their Windows values.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON2 = 0x100,  // the second button (No, Cancel) is the default
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct PromptRequest {
    std::wstring text;
    std::wstring caption;
    unsigned flags = MB_OK;
};
using PromptHandler = std::function<int(const PromptRequest&)>;

// Shows a message box and returns the button pressed.
int MessageBox(const std::wstring& text, unsigned flags = MB_OK, const std::wstring& caption = L"");

// Tests and unattended runs: the answerer takes precedence over the backend.
// Pass nullptr to remove it.
void SetPromptAnswerer(PromptHandler answerer);
// The real dialogs (installed by the wx layer).
void SetPromptBackend(PromptHandler backend);
// Shows the box through the backend alone, bypassing the answerer (what an
// answerer calls when it decides a person should see the box). Without a
// backend: the unattended answer.
int ShowPromptBackend(const PromptRequest& req);

// The texts of a box's buttons. The program gives its own, so a box reads
// in the program's language whatever the toolkit's locale; an empty text
// leaves the toolkit's own label.
struct PromptButtonLabels {
    std::wstring ok, cancel, yes, no, abort, retry, ignore;
};
void SetPromptButtonLabels(PromptButtonLabels labels);
PromptButtonLabels PromptButtons();

// The answer an unattended run gives: OK, Abort, No or Cancel.
int DefaultUnattendedAnswer(unsigned flags);

// Unattended runs (a replay from the command line): while a hook is set,
// every file dialog and modal dialog answers by itself without a window
// (cancelled) and tells the hook the text it would have shown, so that the
// run can list it and can never hang on a dialog. Message boxes do the same
// (with DefaultUnattendedAnswer) unless a prompt answerer is installed: the
// program's answerer answers and records unattended boxes itself. Null
// removes the hook; the hook it replaces is returned, so that a scope can put
// it back.
using UnattendedPromptHook = std::function<void(const std::wstring& text)>;
UnattendedPromptHook SetUnattendedPromptHook(UnattendedPromptHook hook);
// A modal dialog calls this before it opens a window: true (after telling the
// hook) means "answer Cancel without a window".
bool RefuseModalDialog(const std::wstring& what);

struct FileDialogRequest {
    bool save = false;
    bool folder = false;  // choose a folder instead of a file
    std::wstring title;
    std::wstring filter;       // Windows form: "Text (*.txt)|*.txt|All (*.*)|*.*||"
    std::wstring defaultPath;  // initial file or folder
};
using FileDialogHandler = std::function<std::optional<std::wstring>(const FileDialogRequest&)>;
// The chosen path, or nothing when cancelled (or no backend/answerer exists).
std::optional<std::wstring> ShowFileDialog(const FileDialogRequest& req);
void SetFileDialogAnswerer(FileDialogHandler answerer);
void SetFileDialogBackend(FileDialogHandler backend);

}  // namespace plat
