/*
 * Decides what an open alert shows and what each way out of it returns, with no window involved.
 * The handlers report their answer through the return value and, for skip and abort, also through
 * the shared atomic cell, which the worker may write as well. The cell is borrowed, so it must
 * outlive the state object; without one the answers are only returned.
 */
#include "job/RemoteAlert.h"

#include "job/MachinePolicy.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

RemoteAlertTexts RemoteAlertVariantTexts(bool timeoutVariant, bool otherAnswer) {
    RemoteAlertTexts t;
    if (timeoutVariant) {
        t.caption = LoadResString(45496);
        t.description = LoadResString(otherAnswer ? 45764 : 45497);
        t.skipButton = LoadResString(45498);
    } else {
        t.caption = LoadResString(45500);
        t.description = LoadResString(45501);
        t.skipButton = LoadResString(45502);
    }
    t.abortButton = LoadResString(45499);
    return t;
}

int32_t RemoteAlertIconSize(int32_t clientHeight) {
    // Widened to 64 bits so the product cannot overflow. A height of 140 gives 4250 / 800 = 5
    // units, so 40 pixels; 800 gives 30 units, cut to 64.
    const int64_t units = (static_cast<int64_t>(clientHeight) * 30 + 50) / 800;
    if (units <= 3) return 32;
    const int64_t px = units * 8;
    return static_cast<int32_t>(px < 32 ? 32 : px > 64 ? 64 : px);
}

std::wstring WaitedSecondsText(uint32_t startMs, uint32_t nowMs) {
    // The difference of two wrapping tick counts is right across the wrap.
    const unsigned long seconds = static_cast<unsigned long>((nowMs - startMs) / 1000u);
    return plat::FormatWin(LoadResString(45503), seconds);
}

RemoteAlertState::RemoteAlertState(const RemoteAlert& alert, uint32_t nowMs)
    : cell_(alert.cell),
      timeoutVariant_(alert.timeoutVariant),
      timerWanted_(alert.timeoutVariant && alert.cell != nullptr),
      startMs_(nowMs) {}

int RemoteAlertState::Store(int answer) {
    if (cell_) cell_->exchange(answer);
    return answer;
}

int RemoteAlertState::OnSkip() {
    return Store(kAnswerSkip);
}

int RemoteAlertState::OnAbort() {
    return Store(kAnswerAbort);
}

// Escape and the close box never let the run go on: the axis may still be
// moving, so they stop the run as the abort button does.
int RemoteAlertState::OnEscape() {
    return OnAbort();
}

int RemoteAlertState::OnCloseBox() {
    return OnAbort();
}

int RemoteAlertState::OnEnter() {
    return kAnswerRetry;
}

int RemoteAlertState::OnTimer(uint32_t nowMs, std::wstring& codeText) {
    if (cell_) {
        const int32_t v = cell_->load();
        // Checked before the text is built, so a closing alert leaves codeText as it was.
        if (v == kAnswerLate || v == kAnswerRunOver) return v;
    }
    if (timeoutVariant_) codeText = WaitedSecondsText(startMs_, nowMs);
    return 0;
}
