/*
 * Sends commands to the controller, waits for its replies and turns the outcome into go on, skip
 * or abort for the run. Both SendMachineCommand and WaitMachineEcho log what happened and post a
 * question to the run window when an error reply comes or none comes in time. The answers come
 * back through two shared cells, ngCell for error replies and timeoutCell for time-outs; 0 means
 * no answer yet, so a cell is cleared before its question is posted. While a time-out question is
 * open the channel is still polled, so a late reply can settle it.
 */
#include "job/MachinePolicy.h"

#include <memory>
#include <vector>

#include "job/ControllerCommands.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

void Op(const char* cat, const char* act, bool ok, const std::wstring& msg,
        const std::string& params = "{}") {
    OrvoLogService::Instance().Op(cat, act, ok, msg.c_str(), params.c_str());
}

std::wstring W(std::string_view s) {
    return plat::Utf8ToWide(s);
}

bool Cancelled(const MachineContext& c) {
    return c.cancel && c.cancel->load();
}

void Sleep(MachineContext& c, int ms) {
    if (c.sleeper)
        c.sleeper->SleepMs(ms);
    else
        RealSleeper::Instance().SleepMs(ms);
}

// Up to 8 x 50 ms after a late reply, so the open alert can close itself.
void SettleAfterLate(MachineContext& c) {
    for (int i = 0; i < 8 && !Cancelled(c); ++i) Sleep(c, 50);
}

// Ownership of the payload goes into the call; the caller then watches a cell for the answer.
void PostPrompt(MachineContext& c, MachinePrompt p) {
    plat::PostMessageTo(c.window, WM_RUN_PROMPT, 0,
                        std::make_unique<MachinePromptPayload>(std::move(p)));
}

// Sleeps in steps of 100 ms until the NG cell is answered or the run is
// cancelled; 3 for a cancel or no answer.
int32_t AwaitNgCell(MachineContext& c) {
    while (c.ngCell->load() == 0 && !Cancelled(c)) Sleep(c, 100);
    int32_t v = c.ngCell->load();
    // A cancel outranks an answer given at the same moment.
    return Cancelled(c) || v == 0 ? kAnswerAbort : v;
}

MachinePrompt ErrorPrompt(const MachineContext& c, const std::wstring& command,
                          std::string_view reply) {
    MachinePrompt p;
    p.command = command;
    p.reply = W(reply);
    p.detail = NgCodeToMessage(reply);
    p.layer = c.layer;
    p.pass = c.pass;
    p.region = c.region;
    return p;
}

// The line the controller answered instead of a reply: another command's
// echo, or the last line that was neither a reply nor a status notice.
std::string OtherAnswer(RemoteChannel& channel, const std::string& reply) {
    constexpr std::string_view kMismatch = "ECHO_MISMATCH[";
    // "ECHO_MISMATCH[END[]]" gives "END[]": the 14 characters of the prefix and the last bracket
    // are dropped. The strict size test keeps the length from going below 0.
    if (reply.size() > kMismatch.size() && reply.compare(0, kMismatch.size(), kMismatch) == 0)
        return reply.substr(kMismatch.size(), reply.size() - kMismatch.size() - 1);
    return channel.OtherLine();
}

// Members without the outer braces, so that callers can put more fields around them.
std::string PositionJson(const MachineContext& c) {
    return plat::CFormat("\"layer\":%d,\"pass\":%d,\"region\":%d", c.layer, c.pass, c.region);
}

}  // namespace

int32_t MachineNgPrompt(MachineContext& c, std::string_view label, std::string_view reply) {
    MachinePrompt p = ErrorPrompt(c, ShortenCommandPath(W(label)), reply);
    // Cleared before the post: an old answer would end AwaitNgCell at once, and clearing later
    // could wipe out a quick new one.
    c.ngCell->exchange(0);
    PostPrompt(c, std::move(p));
    return AwaitNgCell(c);
}

// Returns kAnswerDone for a confirmed command, kAnswerAbort when the run is cancelled, the link is
// lost or stale replies turn up, and otherwise the operator's answer. Blocks its thread while a
// question is open.
int32_t SendMachineCommand(MachineContext& c, std::string_view name, std::string_view param,
                           int timeoutMs) {
    std::string text = std::string(name) + "[" + std::string(param) + "]";
    // For the log and the question only; the late wait below compares with the full text.
    std::wstring shortText = ShortenCommandPath(W(text));
    std::wstring msg = plat::FormatWin(LoadResString(45595), c.label.c_str(), shortText.c_str());
    c.channel->Transport().SetPosition(c.layer, c.pass, c.region);
    // A reply nobody asked for stops the run before this command goes out.
    if (!c.channel->DrainStale()) return kAnswerAbort;
    Op("Remote", "SendCommand", true, msg + LoadResString(41065));
    std::string reply = c.channel->SendCommand(name, param, timeoutMs, c.cancel);
    // Cancel is tested before OK, so a command confirmed during a stop still returns kAnswerAbort;
    // WaitMachineEcho tests OK first.
    if (Cancelled(c) || reply == "CANCEL" || reply == "PROTOCOL_ERROR") return kAnswerAbort;
    if (reply == "DISCONNECTED") {
        Op("Remote", "Disconnected", false, msg + LoadResString(45159),
           "{" + PositionJson(c) + ",\"lastCmd\":\"" + JsonEscapeText(name) + "\"}");
        return kAnswerAbort;
    }
    if (reply == "OK") {
        Op("Remote", "SendCommand", true, msg + LoadResString(41066));
        return kAnswerDone;
    }
    if (IsNgReply(reply)) {
        Op("Remote", "SendCommand", false,
           msg + plat::FormatWin(LoadResString(41161), W(reply).c_str()));
        c.ngCell->exchange(0);
        PostPrompt(c, ErrorPrompt(c, shortText, reply));
        return AwaitNgCell(c);
    }
    // No decisive reply: a command time-out. Ask, and keep listening. When
    // the controller answered something else, both the record and the
    // question say what.
    const std::string other = OtherAnswer(*c.channel, reply);
    Op("Remote", "SendCommand", false,
       msg + (other.empty()
                  ? std::wstring(LoadResString(41067))
                  : plat::FormatWin(LoadResString(45766), ShownControllerLine(other).c_str())));
    MachinePrompt p;
    p.command = shortText;
    p.reply = L"TIMEOUT";
    p.tag = L"TIMEOUT";
    p.detail = CommandDisplayName(shortText);
    if (!other.empty()) p.other = ShownControllerLine(other);
    p.layer = c.layer;
    p.pass = c.pass;
    p.region = c.region;
    p.cell = c.timeoutCell;
    c.timeoutCell->exchange(0);
    c.ngCell->exchange(0);
    PostPrompt(c, std::move(p));
    for (;;) {
        if (Cancelled(c)) return kAnswerAbort;
        int32_t cell = c.timeoutCell->load();
        if (cell == kAnswerSkip || cell == kAnswerAbort) return cell;
        // Waits in short slices so that the operator's answer is looked at between them; text has
        // to be the full command, as that is what the controller echoes.
        std::string r = c.channel->WaitReply(text, 500, c.cancel);
        if (Cancelled(c) || r == "CANCEL" || r == "PROTOCOL_ERROR") return kAnswerAbort;
        if (r == "DISCONNECTED") {
            Op("Remote", "Disconnected", false, msg + LoadResString(45160),
               "{" + PositionJson(c) + ",\"lastCmd\":\"" + JsonEscapeText(name) +
                   "\",\"phase\":\"timeout_poll\"}");
            return kAnswerAbort;
        }
        if (r == "OK") {
            // Marks the question as settled by the controller before the pause that lets the alert
            // close.
            c.timeoutCell->exchange(kAnswerLate);
            SettleAfterLate(c);
            Op("Remote", "SendCommand", true, msg + LoadResString(41068));
            return kAnswerDone;
        }
        if (IsNgReply(r)) {
            c.timeoutCell->exchange(kAnswerLate);
            SettleAfterLate(c);
            Op("Remote", "SendCommand", false,
               msg + plat::FormatWin(LoadResString(41069), W(r).c_str()));
            // The time-out question is over; the late error opens a new one, answered in ngCell.
            c.ngCell->exchange(0);
            PostPrompt(c, ErrorPrompt(c, shortText, r));
            return AwaitNgCell(c);
        }
    }
}

// True lets the run go on: the reply came or the operator skipped it. False is returned for a
// cancel, an abort, a lost link or another command's echo.
bool WaitMachineEcho(MachineContext& c, std::string_view expected, int timeoutMs, int waitKind,
                     std::string_view label) {
    // Describes this wait for the time-out question; echo may be null, and the question then
    // carries a default state.
    if (c.echo) {
        c.echo->kind = waitKind;
        c.echo->label = std::string(label);
        c.echo->startTick = plat::TickCount();
    }
    c.channel->Transport().SetPosition(c.layer, c.pass, c.region);
    if (Cancelled(c)) return false;
    if (timeoutMs <= 0) timeoutMs = 5000;
    std::string exp(expected);
    // Left without its closing brace, so that a use can add a phase before closing it.
    std::string echoJson = "{\"expected\":\"" + JsonEscapeText(exp) + "\"," + PositionJson(c);
    for (;;) {
        std::string r = c.channel->WaitReply(exp, timeoutMs, c.cancel, c.onConfirmed);
        // A reply that was read counts, even when a stop came meanwhile: the
        // controller has done what it confirms.
        if (r == "OK") return true;
        if (Cancelled(c) || r == "CANCEL" || r == "PROTOCOL_ERROR") return false;
        if (IsNgReply(r)) {
            int32_t a = MachineNgPrompt(c, label, r);
            if (a == kAnswerSkip) return true;
            if (a == kAnswerAbort) return false;
            // An answer other than skip or abort waits for the same reply again, with the full
            // time-out.
            continue;
        }
        if (r == "DISCONNECTED") {
            Op("Remote", "Disconnected", false, LoadResString(45161), echoJson + "}");
            return false;
        }
        // No question here: the wait ends at once, while in SendMachineCommand the same reply
        // leads to the time-out question.
        if (r.rfind("ECHO_MISMATCH", 0) == 0) {
            Op("Remote", "EchoMismatch", false,
               plat::FormatWin(LoadResString(41070), W(r).c_str(), W(label).c_str()));
            return false;
        }
        break;  // time-out
    }
    const std::string other = c.channel->OtherLine();
    Op("Remote", "EchoTimeout", false,
       std::wstring(LoadResString(45162)) + W(label) +
           (other.empty()
                ? std::wstring()
                : plat::FormatWin(LoadResString(45767), ShownControllerLine(other).c_str())),
       echoJson + "}");
    c.timeoutCell->exchange(0);
    // Region in the upper 16 bits and pass in the lower: region 2, pass 3 gives 0x20003.
    intptr_t lp = static_cast<intptr_t>(((c.region & 0xFFFF) << 16) | (c.pass & 0xFFFF));
    EchoTimeoutState st;
    // A copy, because the message may be read while this wait still changes c.echo.
    if (c.echo) st = *c.echo;
    st.other = other;
    plat::PostMessageTo(c.window, WM_RUN_TIMEOUT, static_cast<uintptr_t>(c.layer),
                        std::make_unique<EchoTimeoutPayload>(lp, std::move(st)));
    for (;;) {
        if (Cancelled(c)) return false;
        int32_t cell = c.timeoutCell->load();
        if (cell == kAnswerRetry) {
            // The question is withdrawn; the wait goes on.
            c.timeoutCell->exchange(0);
        } else if (cell == kAnswerSkip) {
            // Forced on, unless the drain finds replies nobody asked for.
            return c.channel->DrainStale();
        } else if (cell == kAnswerAbort) {
            return false;
        }
        std::string r = c.channel->WaitReply(exp, 500, c.cancel, c.onConfirmed);
        if (r == "OK") {
            c.timeoutCell->exchange(kAnswerLate);
            if (c.echo) c.echo->startTick = plat::TickCount();
            return true;
        }
        if (Cancelled(c) || r == "CANCEL" || r == "PROTOCOL_ERROR") return false;
        if (IsNgReply(r)) {
            c.timeoutCell->exchange(kAnswerLate);
            SettleAfterLate(c);
            // After a late error only a skip goes on; other answers return false, without another
            // wait.
            return MachineNgPrompt(c, label, r) == kAnswerSkip;
        }
        if (r == "DISCONNECTED") {
            Op("Remote", "Disconnected", false, LoadResString(45163),
               echoJson + ",\"phase\":\"timeout_poll\"}");
            c.timeoutCell->exchange(kAnswerAbort);
            return false;
        }
    }
}

std::wstring CommandDisplayName(std::wstring_view t) {
    const ControllerCommand* command = ControllerCommandShownAs(t);
    return LoadResString(command ? command->textId : kUnknownCommandTextId);
}

// Cuts long paths inside the brackets for display. The inner text is split at colons, so a FILE
// command with a path on drive C yields "C" and the rest; a rest over 38 characters shrinks to its
// separator, "..." and the file name, and joining gives FILE[C:\...\part.dxf].
std::wstring ShortenCommandPath(std::wstring_view t) {
    // First opening and last closing bracket, so brackets inside a file name stay part of the
    // inner text.
    size_t open = t.find(L'[');
    size_t close = t.rfind(L']');
    if (open == std::wstring_view::npos || close == std::wstring_view::npos || close < open)
        return std::wstring(t);
    std::wstring_view inner = t.substr(open + 1, close - open - 1);
    std::vector<std::wstring_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t colon = inner.find(L':', start);
        pieces.push_back(
            inner.substr(start, colon == std::wstring_view::npos ? colon : colon - start));
        if (colon == std::wstring_view::npos) break;
        start = colon + 1;
    }
    std::wstring joined;
    for (std::wstring_view piece : pieces) {
        std::wstring out(piece);
        size_t lastSep = piece.find_last_of(L"\\/");
        // A piece of exactly 38 characters, or a longer one without a separator, stays whole.
        if (piece.size() > 38 && lastSep != std::wstring_view::npos) {
            wchar_t sep = piece[lastSep];
            std::wstring head = piece.size() >= 3 && piece[1] == L':' && piece[2] == L'\\'
                                    ? std::wstring(piece.substr(0, 3))
                                    : std::wstring(1, sep);
            out = head + L"..." + sep + std::wstring(piece.substr(lastSep + 1));
        }
        if (!joined.empty()) joined += L':';
        joined += out;
    }
    return std::wstring(t.substr(0, open + 1)) + joined + std::wstring(t.substr(close));
}
