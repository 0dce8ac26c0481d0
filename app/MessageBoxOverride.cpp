/*
 * Decides for each prompt whether the given handler shows it or UnattendedAnswer answers it.
 * DoMessageBox tests for a running unattended replay before replayRunRequested, because only that
 * first path records and logs the text. UnattendedAnswer looks at the button-set bits alone, so
 * icon flags do not alter the answer.
 */
#include "app/MessageBoxOverride.h"

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "replay/state/ReplayState.h"

int UnattendedAnswer(unsigned flags) {
    switch (flags & plat::MB_TYPEMASK) {
        case plat::MB_OK:
            return plat::IDOK;
        case plat::MB_ABORTRETRYIGNORE:
            return plat::IDABORT;
        case plat::MB_YESNOCANCEL:
        case plat::MB_YESNO:
            return plat::IDNO;
        default:
            return plat::IDCANCEL;
    }
}

int DoMessageBox(const plat::PromptRequest& request, bool replayRunRequested,
                 const plat::PromptHandler& show) {
    if (g_unattendedReplay.load()) {
        // The list may be null, in which case the prompt is only logged.
        if (g_activeReplayPrompts) g_activeReplayPrompts->push_back(request.text);
        const std::wstring message = std::wstring(LoadResString(45238)) + request.text;
        OrvoLogService::Instance().Op("Replay", "UnattendedPrompt", false, message.c_str(), "{}");
        return UnattendedAnswer(request.flags);
    }
    if (replayRunRequested) return UnattendedAnswer(request.flags);
    // Without a handler the box is answered as if unattended.
    return show ? show(request) : UnattendedAnswer(request.flags);
}

plat::PromptButtonLabels ProgramPromptButtons() {
    plat::PromptButtonLabels l;
    l.ok = LoadResString(45024);
    l.cancel = LoadResString(44158);
    l.yes = LoadResString(43393);
    l.no = LoadResString(43394);
    l.abort = LoadResString(45188);
    l.retry = LoadResString(46100);
    l.ignore = LoadResString(46101);
    return l;
}
