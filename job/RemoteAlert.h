#pragma once
// The operator's alert about a controller command without its window: the
// texts of its two variants (an error reply, a command that timed out), the
// size of its warning icon, the waited-seconds line, and what its buttons,
// keys, close box and timer do. CRemoteAlertDlg (job/ui) only shows it.
//
// No way out of the alert lets a run go on by accident: Escape and the close
// box abort (3, stored into the cell when there is one) in both variants, as
// the abort button does; only the skip button (2) goes on. Enter asks to try
// again (1) and stores nothing: the run model decides what a retry means.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <string>

#include "job/RunServices.h"

// Control ids of the alert (template 318, 310 x 140 dialog units).
inline constexpr int kAlertDescriptionId = 1430;
inline constexpr int kAlertCommandId = 1431;   // after "指令："
inline constexpr int kAlertPositionId = 1432;  // after "位置："
inline constexpr int kAlertCodeId = 1433;      // the reply, or the waited seconds
inline constexpr int kAlertReasonId = 1434;    // after "原因："
inline constexpr int kAlertIconId = 1435;
inline constexpr int kAlertSkipId = 1436;
inline constexpr int kAlertAbortId = 1437;
inline constexpr int kAlertWidthDu = 310;
inline constexpr int kAlertHeightDu = 140;
inline constexpr int kAlertTimerMs = 200;

struct RemoteAlertTexts {
    std::wstring caption, description, skipButton, abortButton;
};
// Strings 45496..45499 (time-out) or 45500..45502 and 45499 (error); a
// time-out whose controller answered something else opens with 45764.
RemoteAlertTexts RemoteAlertVariantTexts(bool timeoutVariant, bool otherAnswer = false);

// Pixels of the warning icon for a client area `clientHeight` pixels high:
// ((h x 30 + 50) / 800) x 8, within 32..64 (3 or less gives 32).
int32_t RemoteAlertIconSize(int32_t clientHeight);

// "已等待：%lu 秒" with the whole seconds from startMs to nowMs (tick counts
// that may wrap).
std::wstring WaitedSecondsText(uint32_t startMs, uint32_t nowMs);

// One open alert. Every handler returns the dialog's end result, or 0 while
// it stays open.
class RemoteAlertState {
public:
    RemoteAlertState(const RemoteAlert& alert, uint32_t nowMs);

    // The 200 ms timer runs in the time-out variant with a cell.
    bool TimerWanted() const { return timerWanted_; }
    uint32_t StartMs() const { return startMs_; }

    int OnSkip();      // 2, stored into the cell
    int OnAbort();     // 3, stored into the cell
    int OnEscape();    // as OnAbort
    int OnCloseBox();  // as OnAbort
    int OnEnter();     // 1; the cell is left alone

    // The timer: 4 once the worker stored 4 into the cell (a late reply), 5
    // once the run ended (the question is moot); otherwise 0, and `codeText` gets the waited
    // seconds in the time-out variant (left alone in the error variant).
    int OnTimer(uint32_t nowMs, std::wstring& codeText);

private:
    int Store(int answer);

    std::atomic<int32_t>* cell_;
    bool timeoutVariant_;
    bool timerWanted_;
    uint32_t startMs_;
};
