// The machine alert's rules without its window: texts of both variants, the
// icon size, the waited seconds, and what every way out answers and stores.
#include "job/RemoteAlert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "job/MachinePolicy.h"

TEST(RemoteAlert, VariantTexts) {
    const RemoteAlertTexts timeout = RemoteAlertVariantTexts(true);
    EXPECT_EQ(timeout.caption, L"警告 - 指令逾時");
    EXPECT_EQ(timeout.description, L"指令逾時，系統持續嘗試接收中\n收到完成回應將自動關閉本視窗：");
    EXPECT_EQ(timeout.skipButton, L"強制繼續（跳過此指令）");
    EXPECT_EQ(timeout.abortButton, L"中止加工");
    const RemoteAlertTexts error = RemoteAlertVariantTexts(false);
    EXPECT_EQ(error.caption, L"警告 - 指令錯誤");
    EXPECT_EQ(error.description, L"指令回應 NG，請選擇處理方式：");
    EXPECT_EQ(error.skipButton, L"跳過此分區");
    EXPECT_EQ(error.abortButton, L"中止加工");
}

TEST(RemoteAlert, IconSizeFollowsTheClientHeight) {
    const struct {
        int32_t height, size;
    } cases[] = {
        {0, 32},    // 3 or fewer units: 32
        {105, 32},  // (3150 + 50) / 800 = 4 units -> 32
        {170, 48},  // 6 units
        {190, 56},  // 7 units (5750 / 800)
        {212, 64},  // 8 units (6410 / 800)
        {400, 64},  // 15 units, limited to 64
        {-50, 32},  // no sensible height
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteAlertIconSize(c.height), c.size) << c.height;
}

TEST(RemoteAlert, WaitedSecondsAreWholeAndSurviveTheWrap) {
    EXPECT_EQ(WaitedSecondsText(1000, 1999), L"已等待：0 秒");
    EXPECT_EQ(WaitedSecondsText(1000, 4500), L"已等待：3 秒");
    EXPECT_EQ(WaitedSecondsText(0xFFFFF000u, 0x00001000u),
              L"已等待：8 秒");  // 8192 ms across the wrap
}

// Every way out of the alert, in both variants, with and without a cell:
// Escape and the close box abort like button 1437 and never let the run go
// on; only the skip button answers 2; Enter answers 1 and stores nothing.
TEST(RemoteAlert, WaysOutAnswerAndStore) {
    enum Way { Skip, Abort, Escape, CloseBox, Enter };
    const struct {
        Way way;
        int answer;
        bool stores;
    } ways[] = {
        {Skip, kAnswerSkip, true},      {Abort, kAnswerAbort, true},  {Escape, kAnswerAbort, true},
        {CloseBox, kAnswerAbort, true}, {Enter, kAnswerRetry, false},
    };
    for (bool timeoutVariant : {true, false})
        for (bool withCell : {true, false})
            for (const auto& w : ways) {
                SCOPED_TRACE(testing::Message() << "timeout " << timeoutVariant << " cell "
                                                << withCell << " way " << w.way);
                std::atomic<int32_t> cell{0};
                RemoteAlert a;
                a.timeoutVariant = timeoutVariant;
                a.cell = withCell ? &cell : nullptr;
                RemoteAlertState s(a, 5000);
                int r = 0;
                switch (w.way) {
                    case Skip:
                        r = s.OnSkip();
                        break;
                    case Abort:
                        r = s.OnAbort();
                        break;
                    case Escape:
                        r = s.OnEscape();
                        break;
                    case CloseBox:
                        r = s.OnCloseBox();
                        break;
                    case Enter:
                        r = s.OnEnter();
                        break;
                }
                EXPECT_EQ(r, w.answer);
                EXPECT_EQ(cell.load(), withCell && w.stores ? w.answer : 0);
            }
}

TEST(RemoteAlert, TimerShowsTheWaitAndClosesOnALateReply) {
    std::atomic<int32_t> cell{0};
    RemoteAlert timeout;
    timeout.timeoutVariant = true;
    timeout.code = L"逾時 — 指令超時未收到回應";
    timeout.cell = &cell;
    RemoteAlertState s(timeout, 10000);
    EXPECT_TRUE(s.TimerWanted());
    std::wstring code = timeout.code;
    EXPECT_EQ(s.OnTimer(12600, code), 0);
    EXPECT_EQ(code, L"已等待：2 秒");
    cell.store(kAnswerLate);  // the worker heard the controller after all
    EXPECT_EQ(s.OnTimer(12800, code), kAnswerLate);
    EXPECT_EQ(cell.load(), kAnswerLate);

    // The error variant has no cell and no timer; its code stays the reply.
    RemoteAlert error;
    error.code = L"NG[290]";
    RemoteAlertState e(error, 0);
    EXPECT_FALSE(e.TimerWanted());
    std::wstring errorCode = error.code;
    EXPECT_EQ(e.OnTimer(5000, errorCode), 0);
    EXPECT_EQ(errorCode, L"NG[290]");
    // A time-out without a cell cannot be resolved late: no timer either.
    RemoteAlert noCell;
    noCell.timeoutVariant = true;
    EXPECT_FALSE(RemoteAlertState(noCell, 0).TimerWanted());
}
