// The machine alert as a real window under Xvfb: both variants, every way
// out (buttons, Enter, Escape, the close box), the waited seconds, the
// timer closing it when the worker stores 4, and the run model's answerer
// asked from another thread.
#include "job/ui/RemoteAlertDlg.h"

#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include "JobUiTestSupport.h"
#include "job/MachinePolicy.h"
#include "platform/Prompt.h"

namespace {

using jobuitest::Poll;
using testsupport::WhenModal;

void Key(CRemoteAlertDlg& dlg, int code) {
    jobuitest::PressKey(dlg, code);
}

wxString Label(CRemoteAlertDlg& dlg, int id) {
    wxWindow* w = dlg.FindWindow(id);
    return w ? w->GetLabel() : wxString("<none>");
}

RemoteAlert TimeoutAlert(std::atomic<int32_t>* cell) {
    RemoteAlert a;
    a.timeoutVariant = true;
    a.command = L"MOVE_TO[12.500,3.000,-0.250]";
    a.position = L"第 3 層 / Pass 1 / 分區 2";
    a.code = L"逾時 — 指令超時未收到回應";
    a.reason = L"軸移動 — 移動 XYZ 軸到指定加工位置";
    a.cell = cell;
    return a;
}

RemoteAlert ErrorAlert() {
    RemoteAlert a;
    a.command = L"DEL_OBJ[WORKLOGO]";
    a.position = L"第 2 層 / Pass 1";
    a.code = L"NG[290]";
    a.reason = L"DEL_OBJ 無法刪除，或物件不存在";
    return a;
}

class RemoteAlertUi : public jobuitest::HostTest {
protected:
    // Runs the alert; `act` gets it once it is modal.
    int Run(const RemoteAlert& a, std::function<void(CRemoteAlertDlg&)> act,
            IClock* clock = nullptr) {
        WhenModal<CRemoteAlertDlg> when(std::move(act));
        CRemoteAlertDlg dlg(host, a, clock);
        return dlg.DoModal();
    }
    std::unique_ptr<Poll> poll;  // a check repeated while the alert is up
};

// Enter, Escape, the close box and both buttons, in both variants: only the
// skip button lets the run go on, Escape and the close box abort and store
// 3 like button 1437; Enter gives 1 and stores nothing.
TEST_F(RemoteAlertUi, EveryWayOutOfBothVariants) {
    enum Way { Enter, Escape, CloseBox, SkipButton, AbortButton };
    const struct {
        Way way;
        int result;
        int stored;  // into the time-out variant's cell
    } ways[] = {
        {Enter, 1, 0}, {Escape, 3, 3}, {CloseBox, 3, 3}, {SkipButton, 2, 2}, {AbortButton, 3, 3},
    };
    for (bool timeout : {true, false})
        for (const auto& w : ways) {
            SCOPED_TRACE(testing::Message() << "timeout " << timeout << " way " << w.way);
            std::atomic<int32_t> cell{0};
            const RemoteAlert a = timeout ? TimeoutAlert(&cell) : ErrorAlert();
            const int r = Run(a, [&](CRemoteAlertDlg& dlg) {
                switch (w.way) {
                    case Enter:
                        Key(dlg, WXK_RETURN);
                        break;
                    case Escape:
                        Key(dlg, WXK_ESCAPE);
                        break;
                    case CloseBox:
                        dlg.Close();
                        break;  // what the window manager's box sends
                    case SkipButton:
                        testsupport::ClickButton(&dlg, kAlertSkipId);
                        break;
                    case AbortButton:
                        testsupport::ClickButton(&dlg, kAlertAbortId);
                        break;
                }
            });
            EXPECT_EQ(r, w.result);
            EXPECT_EQ(cell.load(), timeout ? w.stored : 0);
        }
}

// Real key presses through the display (XTest), pointer over the alert.
TEST_F(RemoteAlertUi, RealEscapeAndEnterKeys) {
    for (const auto& [key, result, stored] : {std::tuple{WXK_ESCAPE, 3, 3}, {WXK_RETURN, 1, 0}}) {
        std::atomic<int32_t> cell{0};
        const int r = Run(TimeoutAlert(&cell), [&](CRemoteAlertDlg& dlg) {
            wxWeakRef<wxDialog> alive(&dlg);  // the poll outlives the alert
            poll = std::make_unique<Poll>([alive, k = key, n = 0]() mutable {
                if (!alive || !alive->IsModal()) return true;
                ++n;
                if (n == 2) {
                    const wxRect rect = alive->GetScreenRect();
                    wxUIActionSimulator().MouseMove(rect.GetLeft() + 20, rect.GetTop() + 20);
                    alive->Raise();
                    alive->SetFocus();
                }
                if (n == 6) wxUIActionSimulator().Char(k);
                if (n > 60) {  // three seconds without the key arriving
                    alive->EndModal(99);
                    return true;
                }
                return false;
            });
        });
        EXPECT_EQ(r, result) << key;
        EXPECT_EQ(cell.load(), stored) << key;
    }
}

TEST_F(RemoteAlertUi, BothVariantsShowTheirTexts) {
    std::atomic<int32_t> cell{0};
    wxString caption, skip, abort, code, command, position, reason;
    Run(TimeoutAlert(&cell), [&](CRemoteAlertDlg& dlg) {
        poll = std::make_unique<Poll>(
            [&dlg, &caption, &skip, &abort, &code, &command, &position, &reason, n = 0]() mutable {
                if (++n < 6) return false;  // let it paint
                jobuitest::Screenshot(&dlg, "remote_alert_timeout.png");
                caption = dlg.GetTitle();
                skip = Label(dlg, kAlertSkipId);
                abort = Label(dlg, kAlertAbortId);
                command = Label(dlg, kAlertCommandId);
                position = Label(dlg, kAlertPositionId);
                reason = Label(dlg, kAlertReasonId);
                testsupport::ClickButton(&dlg, kAlertAbortId);
                return true;
            });
    });
    EXPECT_EQ(caption, wxString(L"警告 - 指令逾時"));
    EXPECT_EQ(skip, wxString(L"強制繼續（跳過此指令）"));
    EXPECT_EQ(abort, wxString(L"中止加工"));
    EXPECT_EQ(command, wxString(L"MOVE_TO[12.500,3.000,-0.250]"));
    EXPECT_EQ(position, wxString(L"第 3 層 / Pass 1 / 分區 2"));
    EXPECT_EQ(reason, wxString(L"軸移動 — 移動 XYZ 軸到指定加工位置"));

    bool timerRuns = true;
    Run(ErrorAlert(), [&](CRemoteAlertDlg& dlg) {
        poll = std::make_unique<Poll>([&dlg, &caption, &skip, &code, &timerRuns, n = 0]() mutable {
            if (++n < 6) return false;
            jobuitest::Screenshot(&dlg, "remote_alert_error.png");
            caption = dlg.GetTitle();
            skip = Label(dlg, kAlertSkipId);
            code = Label(dlg, kAlertCodeId);  // never replaced by a wait
            timerRuns = dlg.TimerRunning();
            testsupport::ClickButton(&dlg, kAlertSkipId);
            return true;
        });
    });
    EXPECT_EQ(caption, wxString(L"警告 - 指令錯誤"));
    EXPECT_EQ(skip, wxString(L"跳過此分區"));
    EXPECT_EQ(code, wxString(L"NG[290]"));
    EXPECT_FALSE(timerRuns);
}

TEST_F(RemoteAlertUi, TimerShowsTheWaitedSeconds) {
    std::atomic<int32_t> cell{0};
    CVirtualClock clock;
    wxString first, later;
    const int r = Run(
        TimeoutAlert(&cell),
        [&](CRemoteAlertDlg& dlg) {
            poll = std::make_unique<Poll>([&, n = 0]() mutable {
                const wxString code = Label(dlg, kAlertCodeId);
                if (first.empty() && code.StartsWith(L"已等待")) {
                    first = code;
                    clock.Advance(3500);
                } else if (!first.empty() && code != first) {
                    later = code;
                    Key(dlg, WXK_ESCAPE);
                    return true;
                }
                if (++n > 100) {  // five seconds: give up
                    dlg.Close();
                    return true;
                }
                return false;
            });
        },
        &clock);
    EXPECT_EQ(first, wxString(L"已等待：0 秒"));
    EXPECT_EQ(later, wxString(L"已等待：3 秒"));
    EXPECT_EQ(r, 3);
    EXPECT_EQ(cell.load(), 3);
}

// The worker hears the controller after all and stores 4: the open alert
// closes itself at its next tick with 4, and the cell keeps the 4.
TEST_F(RemoteAlertUi, ALateReplyClosesTheAlertWithFour) {
    std::atomic<int32_t> cell{0};
    std::thread worker;
    const int r = Run(TimeoutAlert(&cell), [&](CRemoteAlertDlg&) {
        worker = std::thread([&cell] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cell.exchange(kAnswerLate);
        });
    });
    worker.join();
    EXPECT_EQ(r, kAnswerLate);
    EXPECT_EQ(cell.load(), kAnswerLate);
}

// The run model asks through its answerer; from a worker thread the alert
// still opens on the UI thread, over the run dialog.
TEST_F(RemoteAlertUi, AnswererShowsTheAlertOverItsWindow) {
    const AlertAnswerer answer = MakeRemoteAlertAnswerer(host);
    wxWindow* parent = nullptr;
    WhenModal<CRemoteAlertDlg> when([&](CRemoteAlertDlg& dlg) {
        parent = dlg.GetParent();
        testsupport::ClickButton(&dlg, kAlertSkipId);
    });
    std::atomic<int32_t> cell{0};
    const RemoteAlert a = TimeoutAlert(&cell);
    std::future<int> r = std::async(std::launch::async, [&] { return answer(a); });
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(r.get(), 2);
    EXPECT_EQ(cell.load(), 2);
    EXPECT_EQ(parent, host);

    // Unattended runs never wait on it: abort, stored.
    auto previous = plat::SetUnattendedPromptHook([](const std::wstring&) {});
    cell.store(0);
    EXPECT_EQ(answer(a), 3);
    EXPECT_EQ(cell.load(), 3);
    plat::SetUnattendedPromptHook(previous);
}

}  // namespace
