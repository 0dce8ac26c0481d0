/*
 * Carries a line protocol over a transport: a command goes out as name[param] with CR LF, and
 * replies come back as lines of the same stream. SendCommand sends through SendLine and waits in
 * WaitReply, which pulls lines from ReadLine, which cuts received bytes with the line assembler.
 * Outcomes other than a controller line are returned as words such as TIMEOUT, CANCEL or
 * PROTOCOL_ERROR. The count owed_ links the steps: a line sent whole raises it, and DrainStale
 * uses it to tell a late reply from one nobody asked for. A fault or a cancel sticks until the
 * next Connect.
 */
#include "job/RemoteChannel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

// Removes the first complete line and gives it without its CR LF. From "OK\r\nMar" it takes "OK"
// and leaves "Mar" until the rest arrives. An empty line is still a line: the result is true with
// empty text.
bool LineAssembler::TakeLine(std::string& line) {
    size_t at = buffer_.size() >= 2 ? buffer_.find("\r\n") : std::string::npos;
    if (at == std::string::npos) return false;
    line.assign(buffer_, 0, at);
    buffer_.erase(0, at + 2);
    return true;
}

// Only the unfinished tail after the last CR LF counts, so a burst of many complete lines is no
// overflow. A tail of exactly kMaxLine bytes is still allowed.
bool LineAssembler::Overflowed() const {
    if (buffer_.size() <= kMaxLine) return false;
    size_t last = buffer_.rfind("\r\n");
    size_t tail = last == std::string::npos ? buffer_.size() : buffer_.size() - (last + 2);
    return tail > kMaxLine;
}

namespace {

// Both ends of the range are included; each code in it shares one string id.
struct NgRow {
    int first, last;
    uint32_t id;
};

// The rows do not overlap and are searched one by one, so their order does not matter; 121 to 123
// stand last. A new row must keep the ranges apart, or the earlier one wins.
constexpr NgRow kNgTable[] = {
    {1, 1, 45419},     {2, 2, 45420},     {3, 3, 45421},     {4, 4, 45422},     {5, 5, 45423},
    {6, 6, 45424},     {7, 7, 45425},     {20, 20, 45426},   {21, 21, 45427},   {22, 22, 45428},
    {23, 23, 45429},   {24, 24, 45430},   {25, 25, 45431},   {26, 26, 45432},   {30, 30, 45433},
    {31, 39, 45434},   {40, 40, 45435},   {42, 44, 45436},   {50, 50, 45437},   {51, 60, 45438},
    {61, 61, 45439},   {81, 83, 45440},   {90, 90, 45441},   {91, 91, 45442},   {92, 92, 45443},
    {93, 93, 45444},   {94, 94, 45445},   {95, 95, 45446},   {101, 101, 45447}, {103, 103, 45449},
    {104, 104, 45450}, {105, 105, 45451}, {107, 107, 45452}, {108, 108, 45453}, {109, 109, 45454},
    {110, 110, 45455}, {111, 111, 45456}, {112, 112, 45457}, {113, 113, 45458}, {116, 116, 45459},
    {117, 117, 45460}, {119, 119, 45461}, {120, 120, 45462}, {200, 208, 45463}, {290, 290, 45464},
    {121, 121, 45465}, {122, 122, 45466}, {123, 123, 45467},
};

constexpr std::string_view kMarkEnd = "MarkEnd", kMotionEnd = "MotionEnd";

}  // namespace

// Code 35 falls in the row 31 to 39 and gives 45434. Codes in no row, such as 41, 0 or a negative
// one, give the general string 45472.
uint32_t NgCodeStringId(long long code) {
    for (const NgRow& r : kNgTable)
        if (r.first <= code && code <= r.last) return r.id;
    return 45472;
}

bool IsNgReply(std::string_view reply) {
    return reply.size() >= 3 && reply.substr(0, 3) == "NG[";
}

std::wstring ShownControllerLine(std::string_view line) {
    static const char* hex = "0123456789ABCDEF";
    std::wstring out;
    size_t chars = 0;
    // The unsigned type matters: a negative char would index before the start of the hex digits.
    // Byte 0x0A is shown as \x0A.
    for (unsigned char c : line) {
        // The limit counts input bytes, so escapes can make the result up to four times as long.
        // The ellipsis appears only when a further byte follows; a line of exactly kShownLineChars
        // bytes has none.
        if (chars == kShownLineChars) {
            out += L'\x2026';  // …
            break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L"\\x";
            out += static_cast<wchar_t>(hex[c >> 4]);
            out += static_cast<wchar_t>(hex[c & 15]);
        }
        ++chars;
    }
    return out;
}

std::wstring NgCodeToMessage(std::string_view reply) {
    // A bare "NG[" passes IsNgReply but gives no text here, as at least one character must follow
    // the bracket.
    if (reply.size() < 4 || reply.substr(0, 3) != "NG[") return {};
    // strtol: leading white space and a sign, digits up to the first other
    // character; no digits gives 0.
    std::string_view s = reply.substr(3);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Capped at 2^40 after each digit, so any number of digits fits without overflow and a huge
    // code ends in the general string. "NG[35]" gives 35, as the bracket stops the digits.
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 40);
    return LoadResString(NgCodeStringId(neg ? -v : v));
}

// A missing transport or clock is replaced by the real one, so both pointers can be used unchecked
// afterwards. The transport is owned by the channel.
RemoteChannel::RemoteChannel(std::unique_ptr<IRemoteTransport> transport, IClock* clock)
    : transport_(transport ? std::move(transport) : std::make_unique<CWinSockTransport>()),
      clock_(clock ? clock : &CRealClock::Instance()) {}

RemoteChannel::~RemoteChannel() {
    Disconnect();
}

bool RemoteChannel::Connect(const std::string& ip, int port) {
    if (transport_->IsConnected()) Disconnect();
    // State of the earlier link must not leak into the new one. A leftover owed_ would let an
    // unasked reply pass as a late one, and a leftover fault or cancel would refuse every command.
    cancelled_ = false;
    fault_ = ProtocolFault::None;
    faultLine_.clear();
    owed_ = 0;
    nonReply_ = 0;
    otherLine_.clear();
    drainLogged_ = drainOmitted_ = 0;
    bool ok = transport_->Connect(ip, port);
    if (ok) buffer_.Clear();
    std::wstring msg = plat::FormatWin(LoadResString(ok ? 45469 : 45468), ip.c_str(), port);
    std::string params =
        plat::CFormat("{\"ip\":\"%s\",\"port\":%d}", JsonEscapeText(ip).c_str(), port);
    OrvoLogService::Instance().Op("Remote", "Connect", ok, msg.c_str(), params.c_str());
    return ok;
}

// Can be called repeatedly: the disconnect record is written only when a link was up. The buffer
// is cleared in any case, so half a line cannot be joined to bytes of the next link. The fault is
// kept, and FaultText still works afterwards.
void RemoteChannel::Disconnect() {
    FlushDrainOmitted();
    if (transport_->IsConnected()) {
        transport_->Disconnect();
        OrvoLogService::Instance().Op("Remote", "Disconnect", true, LoadResString(41062), "{}");
    }
    buffer_.Clear();
}

std::string RemoteChannel::ReadLine(int timeoutMs) {
    uint32_t deadline = clock_->NowMs() + static_cast<uint32_t>(timeoutMs);
    std::string line;
    char area[4096];
    for (;;) {
        // Tested before the buffer, so lines that arrived along with the faulty one are not
        // delivered.
        if (fault_ != ProtocolFault::None) return "PROTOCOL_ERROR";
        // A complete line already buffered wins over deadline and cancel, so it is returned even
        // with a timeout of 0.
        if (buffer_.TakeLine(line)) return line;
        int32_t remaining = MsUntil(deadline, clock_->NowMs());
        if (remaining <= 0) return "TIMEOUT";
        // Waits in pieces of at most 2 seconds, so that cancelled_ is looked at between them: 5000
        // ms becomes about 2000, 2000 and 1000.
        int32_t slice = std::min<int32_t>(remaining, 2000);
        if (cancelled_) return "CANCEL";
        if (transport_->IsConnected()) {
            int got = 0;
            const uint32_t sliceStart = clock_->NowMs();
            int r = transport_->Recv(area, 4095, slice, got);
            if (r == kRecvData) {
                // Taken right after the receive, before any cutting or logging, because WaitReply
                // hands this moment to the confirmation.
                lastReceiveAt_ = std::chrono::steady_clock::now();
                buffer_.Append(area, static_cast<size_t>(got));
                if (buffer_.Overflowed()) {
                    // The stream can no longer be cut into lines: stop, and
                    // drop the link, whose next bytes would be mid-line.
                    std::string reply = Stop(ProtocolFault::LineTooLong, {});
                    // Stop comes first so the fault is on record before the disconnect; its reply
                    // is kept because the fault outlasts the closed link.
                    Disconnect();
                    return reply;
                }
                continue;
            }
            if (r == kRecvDisconnected) {
                OrvoLogService::Instance().Op("Remote", "Disconnect", true, LoadResString(41062),
                                              "{}");
                buffer_.Clear();
            } else if (r == kRecvCancelled) {
                cancelled_ = true;
            } else if (r == kRecvError) {
                WaitOutFailedSlice(sliceStart, slice);
            }
        }
        if (cancelled_) return "CANCEL";
        if (!transport_->IsConnected()) return "DISCONNECTED";
        // When the last slice covered all the time left, the wait is over without asking the clock
        // again.
        if (remaining - slice <= 0) return "TIMEOUT";
    }
}

// A failed receive counts as a slice without data. A transport that fails
// at once (a failing poll) would otherwise be retried in a busy loop until
// the deadline, each try also a tape record: on the real clock the rest of
// the slice is waited out here. A virtual clock is moved by the tape.
void RemoteChannel::WaitOutFailedSlice(uint32_t sliceStart, int32_t slice) {
    if (clock_->IsVirtual()) return;
    // The unsigned difference holds across a wrap of the tick count. A slice of 200 ms that failed
    // after 5 ms sleeps 195 ms. The sleep cannot be interrupted, so a cancel may wait for the rest
    // of the slice.
    const int32_t left = slice - static_cast<int32_t>(clock_->NowMs() - sliceStart);
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
}

// Gives the operator's text for the current fault, or an empty string when there is none. An
// overlong line has no text to quote, so its message names the limit in KiB instead.
std::wstring RemoteChannel::FaultText() const {
    const std::wstring line = ShownControllerLine(faultLine_);
    switch (fault_) {
        case ProtocolFault::UnaskedReply:
            return plat::FormatWin(LoadResString(45760), line.c_str());
        case ProtocolFault::LineTooLong:
            return plat::FormatWin(LoadResString(45761),
                                   static_cast<int>(LineAssembler::kMaxLine / 1024));
        case ProtocolFault::NonReplyFlood:
            return plat::FormatWin(LoadResString(45762), static_cast<int>(kMaxNonReplyLines),
                                   line.c_str());
        case ProtocolFault::None:
            break;
    }
    return {};
}

// Only the first fault is kept and recorded; later calls just return the same word, so the cause
// is not overwritten by what follows from it.
std::string RemoteChannel::Stop(ProtocolFault fault, std::string_view line) {
    if (fault_ == ProtocolFault::None) {
        fault_ = fault;
        // Keeps more bytes than ShownControllerLine shows, so a cut line still gets its ellipsis.
        faultLine_.assign(line.substr(0, 4 * kShownLineChars));
        const char* reason = fault == ProtocolFault::UnaskedReply  ? "unasked_reply"
                             : fault == ProtocolFault::LineTooLong ? "line_too_long"
                                                                   : "non_reply_flood";
        std::string params =
            plat::CFormat("{\"reason\":\"%s\",\"owed\":%d,\"line\":\"", reason, owed_) +
            JsonEscapeText(plat::WideToUtf8(ShownControllerLine(faultLine_))) + "\"}";
        OrvoLogService::Instance().Op("Remote", "ProtocolError", false, FaultText().c_str(),
                                      params.c_str());
    }
    return "PROTOCOL_ERROR";
}

// The count runs on through WaitReply and DrainStale and starts again with each command or
// connection. Exactly kMaxNonReplyLines lines are tolerated; the next one stops the channel.
bool RemoteChannel::NoteNonReply(std::string_view line) {
    if (++nonReply_ <= kMaxNonReplyLines) return false;
    Stop(ProtocolFault::NonReplyFlood, line);
    return true;
}

// Sums up the stale lines beyond the record limit in one record. SendLine and Disconnect call it,
// so the sum is written before the next command or the end of the link.
void RemoteChannel::FlushDrainOmitted() {
    if (drainOmitted_ == 0) return;
    std::wstring msg = plat::FormatWin(LoadResString(45763), static_cast<int>(drainOmitted_),
                                       static_cast<int>(kMaxDrainRecords));
    OrvoLogService::Instance().Debug(
        "Remote", "DrainStale", msg.c_str(),
        plat::CFormat("{\"type\":\"omitted\",\"lines\":%d}", drainOmitted_).c_str());
    drainOmitted_ = 0;
}

namespace {

// The words may stand anywhere in the line. A bracketed line that contains one is therefore a
// status notice, not an echo, and is not set against owed_.
bool IsStatusLine(std::string_view line) {
    return line.find(kMarkEnd) != std::string_view::npos ||
           line.find(kMotionEnd) != std::string_view::npos;
}

bool IsBracketed(std::string_view line) {
    return line.find('[') != std::string_view::npos && line.find(']') != std::string_view::npos;
}

// "OK", an error reply or the echo of a command.
bool IsReplyLine(std::string_view line) {
    if (IsNgReply(line) || line == "OK") return true;
    return !IsStatusLine(line) && IsBracketed(line);
}

}  // namespace

// Reads off lines left over from earlier commands so that the next reply is not mistaken. False
// means a protocol fault and nothing else: a lost link or a cancel gives true, and the next send
// reports it.
bool RemoteChannel::DrainStale() {
    if (fault_ != ProtocolFault::None) return false;
    if (!transport_->IsConnected()) return true;
    uint32_t end = clock_->NowMs() + static_cast<uint32_t>(drainWindowMs_);
    for (;;) {
        int32_t remaining = MsUntil(end, clock_->NowMs());
        if (remaining <= 0) return true;
        std::string line = ReadLine(std::min<int32_t>(remaining, 10));
        if (line == "PROTOCOL_ERROR") return false;
        if (line == "DISCONNECTED" || line == "CANCEL") return true;
        // Silence does not end the drain early; on a live link it runs for the whole window, as a
        // late reply may still arrive.
        if (line == "TIMEOUT") continue;
        if (IsReplyLine(line)) {
            // A late reply to a command that timed out or was skipped is
            // owed; any other reply answers what nobody asked.
            if (owed_ == 0) {
                Stop(ProtocolFault::UnaskedReply, line);
                return false;
            }
            // After one timed-out command owed_ is 1: its late "OK" brings it to 0, and a second
            // "OK" stops the channel.
            --owed_;
        } else if (!IsStatusLine(line) && NoteNonReply(line)) {
            return false;
        }
        if (drainLogged_ < kMaxDrainRecords) {
            ++drainLogged_;
            std::wstring msg = plat::FormatWin(LoadResString(45470), line.c_str());
            OrvoLogService::Instance().Debug("Remote", "DrainStale", msg.c_str(),
                                             "{\"type\":\"stale\"}");
        } else {
            ++drainOmitted_;
        }
    }
}

// Waits for the reply to a line already sent. A timeout or cancel leaves the reply owed, for
// DrainStale to take later. The confirmation may be null.
std::string RemoteChannel::WaitReply(std::string_view expected, int timeoutMs,
                                     const std::atomic<bool>* cancel,
                                     IReplyConfirmation* onConfirmed) {
    if (cancelled_) return "CANCEL";
    if (fault_ != ProtocolFault::None) return "PROTOCOL_ERROR";
    if (!transport_->IsConnected()) return "DISCONNECTED";
    uint32_t deadline = clock_->NowMs() + static_cast<uint32_t>(timeoutMs);
    const bool expectOk = expected == "OK";
    for (;;) {
        if (cancel && cancel->load()) return "CANCEL";
        int32_t remaining = MsUntil(deadline, clock_->NowMs());
        if (remaining <= 0) break;
        // At most 200 ms at a time, so the caller's cancel flag is seen soon even during a long
        // wait.
        std::string line = ReadLine(std::min<int32_t>(remaining, 200));
        if (line == "DISCONNECTED" || line == "CANCEL" || line == "PROTOCOL_ERROR") return line;
        if (line == "TIMEOUT") continue;
        // Must come before the bracket test, or an error reply such as "NG[35]" would be reported
        // as an echo mismatch.
        if (IsNgReply(line)) {
            ConsumeReply();
            return line;
        }
        // A plain "OK" is accepted even when an echo is expected, and both come back as "OK", so
        // callers need one comparison.
        if (line == "OK" || line == expected) {
            // Acted on first: whatever the confirmation settles must not
            // wait for the return or a record.
            if (onConfirmed) onConfirmed->OnConfirmed(lastReceiveAt_);
            ConsumeReply();
            return "OK";
        }
        const bool status = IsStatusLine(line);
        if (!status && !line.empty() && IsBracketed(line)) {
            ConsumeReply();
            // With "OK" expected, an echo does not end the wait, as the "OK" may still follow.
            // Otherwise a different echo answers the wrong command: "A[2]" instead of "A[1]" gives
            // "ECHO_MISMATCH[A[2]]".
            if (!expectOk) return "ECHO_MISMATCH[" + line + "]";
        } else if (!status && !line.empty()) {
            // Keeps the latest line that was neither reply nor status; the next command clears it.
            otherLine_ = line;
        }
        // Status notices and other lines do not end the wait. The
        // controller may report its status at any time, for as long as a
        // mark takes: only an endless stream of other lines ends it.
        if (!status && NoteNonReply(line)) return "PROTOCOL_ERROR";
    }
    // Asked once more so that a cancel set during the last read is not reported as a timeout.
    return cancel && cancel->load() ? "CANCEL" : "TIMEOUT";
}

// Returns the transport's result, or -3 for a line that is too long. lineLength is set in either
// case, so the caller can tell a partial send by comparing the two.
int RemoteChannel::SendLine(std::string_view name, std::string_view param, size_t& lineLength) {
    std::string line;
    // The 4 is for the two brackets and CR LF.
    line.reserve(name.size() + param.size() + 4);
    line.append(name).append("[").append(param).append("]\r\n");
    lineLength = line.size();
    if (line.size() > kMaxCommandLine) {
        OrvoLogService::Instance().Debug(
            "Remote", "CommandTooLong", L"command line exceeds 64 KiB, not sent",
            plat::CFormat("{\"cmd\":\"%s\",\"bytes\":%zu}",
                          JsonEscapeText(std::string(name)).c_str(), line.size())
                .c_str());
        // Left before any counter changes: nothing was sent, so nothing is owed.
        return -3;
    }
    FlushDrainOmitted();
    nonReply_ = 0;
    otherLine_.clear();
    drainLogged_ = 0;
    const int sent = transport_->Send(line.data(), static_cast<int>(line.size()));
    // A partly sent line lacks its CR LF, so no reply is counted for it.
    if (sent == static_cast<int>(line.size())) ++owed_;
    return sent;
}

std::string RemoteChannel::SendCommand(std::string_view name, std::string_view param, int timeoutMs,
                                       const std::atomic<bool>* cancel) {
    if (cancelled_) return "CANCEL";
    if (fault_ != ProtocolFault::None) return "PROTOCOL_ERROR";
    if (!transport_->IsConnected()) return "DISCONNECTED";
    if (name.empty()) return "SEND_ERROR";
    size_t len = 0;
    int sent = SendLine(name, param, len);
    // -2 is taken as a cancelled send: it sticks for the whole channel, and this return writes no
    // command record.
    if (sent == -2) {
        cancelled_ = true;
        return "CANCEL";
    }
    std::string reply;
    if (sent != static_cast<int>(len)) {
        reply = "SEND_ERROR";
    } else {
        std::string expected;
        // The echo is compared byte for byte, so this must match what SendLine builds, apart from
        // the CR LF.
        expected.append(name).append("[").append(param).append("]");
        reply = WaitReply(expected, timeoutMs, cancel);
    }
    std::string n(name), p(param);
    std::wstring msg = plat::FormatWin(LoadResString(45471), n.c_str(), p.c_str(), reply.c_str());
    std::string params = "{\"cmd\":\"" + JsonEscapeText(n) + "\",\"param\":\"" + JsonEscapeText(p) +
                         "\",\"result\":\"" + JsonEscapeText(reply) + "\"}";
    OrvoLogService::Instance().Debug("Remote", "SendCommand", msg.c_str(), params.c_str());
    return reply;
}

// Sends without waiting or writing a command record. The reply stays owed until WaitReply or
// DrainStale takes it. True only when the whole line went out.
bool RemoteChannel::SendRaw(std::string_view name, std::string_view param) {
    if (cancelled_ || fault_ != ProtocolFault::None || !transport_->IsConnected() || name.empty())
        return false;
    size_t len = 0;
    int sent = SendLine(name, param, len);
    if (sent == -2) {
        cancelled_ = true;
        return false;
    }
    return sent == static_cast<int>(len);
}
