/*
 * Routes message boxes and file dialogs to replaceable handlers and gives a fixed answer when none
 * is set. Setters and readers share one Handlers object, guarded by its mutex. The dialog
 * functions copy the handlers they need under the lock and call them after releasing it, so a
 * handler may run long or call back into these functions without deadlocking on the non-recursive
 * mutex.
 */
#include "platform/Prompt.h"

#include <mutex>

namespace plat {

namespace {

struct Handlers {
    std::mutex mutex;
    PromptHandler promptAnswerer, promptBackend;
    FileDialogHandler fileAnswerer, fileBackend;
    UnattendedPromptHook unattended;
    PromptButtonLabels buttons;
};

Handlers& H() {
    static Handlers h;
    return h;
}

}  // namespace

void SetPromptButtonLabels(PromptButtonLabels labels) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.buttons = std::move(labels);
}

PromptButtonLabels PromptButtons() {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.buttons;
}

// Apart from MB_OK, picks a button that declines: MB_YESNO has no Cancel, so it gives IDNO. The
// mask drops the bits outside the button type, so MB_YESNO with an icon flag gives IDNO too.
int DefaultUnattendedAnswer(unsigned flags) {
    switch (flags & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
        default:
            return IDCANCEL;
    }
}

// Returns the hook that was in place, so a caller can put it back later; an empty hook turns
// unattended handling off.
UnattendedPromptHook SetUnattendedPromptHook(UnattendedPromptHook hook) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::swap(h.unattended, hook);
    return hook;
}

bool RefuseModalDialog(const std::wstring& what) {
    UnattendedPromptHook hook;
    {
        Handlers& h = H();
        std::lock_guard<std::mutex> lock(h.mutex);
        hook = h.unattended;
    }
    if (!hook) return false;
    hook(what);
    return true;
}

int MessageBox(const std::wstring& text, unsigned flags, const std::wstring& caption) {
    PromptHandler handler;
    UnattendedPromptHook unattended;
    {
        Handlers& h = H();
        std::lock_guard<std::mutex> lock(h.mutex);
        // An installed answerer decides unattended boxes itself (the
        // program's answerer records them); the hook covers the rest.
        handler = h.promptAnswerer;
        if (!handler) unattended = h.unattended;
        if (!handler) handler = h.promptBackend;
    }
    // The hook wins over a backend picked above: with both set and no answerer, an MB_OKCANCEL box
    // reports its text and gives IDCANCEL without being shown.
    if (unattended) {
        unattended(text);
        return DefaultUnattendedAnswer(flags);
    }
    if (!handler) return DefaultUnattendedAnswer(flags);
    PromptRequest req;
    req.text = text;
    req.caption = caption;
    req.flags = flags;
    return handler(req);
}

// Skips answerer and hook, so an answerer can pass a request on to the backend without being
// called again.
int ShowPromptBackend(const PromptRequest& req) {
    PromptHandler handler;
    {
        Handlers& h = H();
        std::lock_guard<std::mutex> lock(h.mutex);
        handler = h.promptBackend;
    }
    return handler ? handler(req) : DefaultUnattendedAnswer(req.flags);
}

void SetPromptAnswerer(PromptHandler answerer) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.promptAnswerer = std::move(answerer);
}

void SetPromptBackend(PromptHandler backend) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.promptBackend = std::move(backend);
}

std::optional<std::wstring> ShowFileDialog(const FileDialogRequest& req) {
    FileDialogHandler handler;
    UnattendedPromptHook unattended;
    {
        Handlers& h = H();
        std::lock_guard<std::mutex> lock(h.mutex);
        handler = h.fileAnswerer ? h.fileAnswerer : h.fileBackend;
        unattended = h.unattended;
    }
    // Unlike in MessageBox, the hook goes first here even when an answerer is installed.
    if (unattended) {
        unattended(req.title.empty() ? req.defaultPath : req.title);
        return std::nullopt;
    }
    if (!handler) return std::nullopt;
    return handler(req);
}

void SetFileDialogAnswerer(FileDialogHandler answerer) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.fileAnswerer = std::move(answerer);
}

void SetFileDialogBackend(FileDialogHandler backend) {
    Handlers& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.fileBackend = std::move(backend);
}

}  // namespace plat
