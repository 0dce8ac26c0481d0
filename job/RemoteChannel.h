#pragma once
// The client side of the marking controller's line protocol: commands go out
// as "NAME[param]\r\n", the received bytes are cut into CRLF lines, and each
// reply line is classified against the command that was sent. Every wait is
// bounded by a deadline on the channel's IClock. Waiting operations return a
// controller line or one of the channel's own tokens:
//   "OK", an "NG[..." line, "ECHO_MISMATCH[line]", "TIMEOUT", "DISCONNECTED",
//   "CANCEL", "SEND_ERROR", "PROTOCOL_ERROR".
//
// A reply counts only for a command that is still owed one. The channel
// counts the replies the controller owes (one per command line sent, plus
// any a caller announces); a reply line found before a command when none is
// owed means the controller answers what nobody asked, and the channel
// stops with a protocol error instead of letting the line confirm the next
// command. So does a line that never ends and an endless stream of lines
// that are neither replies nor status notices. Once stopped, every send and wait answers
// "PROTOCOL_ERROR" at once until the next Connect.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "job/Clock.h"
#include "job/RemoteTransport.h"

// Received bytes not yet handed out as lines. A peer that never ends its
// line cannot grow it without limit: an unterminated line beyond kMaxLine
// bytes is a protocol error.
class LineAssembler {
public:
    static constexpr size_t kMaxLine = 64 * 1024;

    void Append(const char* bytes, size_t n) { buffer_.append(bytes, n); }
    // The bytes before the first CRLF, removed with it; false when no
    // complete line is buffered.
    bool TakeLine(std::string& line);
    // The unterminated tail is longer than kMaxLine.
    bool Overflowed() const;
    void Clear() { buffer_.clear(); }
    size_t Size() const { return buffer_.size(); }

private:
    std::string buffer_;
};

// The text of the error code of an "NG[" reply (the controller's table);
// empty for a reply shorter than 4 bytes or not starting with "NG[".
std::wstring NgCodeToMessage(std::string_view reply);
// The string id NgCodeToMessage uses for a code (45472 when none matches).
uint32_t NgCodeStringId(long long code);

// What waits for a reply compare tokens against.
bool IsNgReply(std::string_view reply);

// A controller line as the operator sees it: printable ASCII kept, other
// bytes as \xHH, cut with "…" after kShownLineChars characters.
std::wstring ShownControllerLine(std::string_view line);
inline constexpr size_t kShownLineChars = 48;

// Why the channel stopped the exchange with the controller.
enum class ProtocolFault {
    None,
    UnaskedReply,   // a reply line when no reply was owed
    LineTooLong,    // a line without CRLF beyond LineAssembler::kMaxLine
    NonReplyFlood,  // more than kMaxNonReplyLines lines that are neither replies nor status
};

// What a wait does the moment it reads the reply that confirms its command,
// before the wait returns or anything is recorded (a confirmed mark's
// checkpoint is put in place).
class IReplyConfirmation {
public:
    virtual ~IReplyConfirmation() = default;
    // readAt: when the receive that brought the reply's last bytes returned.
    virtual void OnConfirmed(std::chrono::steady_clock::time_point readAt) = 0;
};

class RemoteChannel {
public:
    // Takes the transport (a CWinSockTransport when null); the clock is not
    // owned (the real clock when null).
    explicit RemoteChannel(std::unique_ptr<IRemoteTransport> transport = nullptr,
                           IClock* clock = nullptr);
    ~RemoteChannel();
    RemoteChannel(const RemoteChannel&) = delete;
    RemoteChannel& operator=(const RemoteChannel&) = delete;

    bool Connect(const std::string& ip, int port);
    void Disconnect();
    std::string ReadLine(int timeoutMs);
    // Drops lines already waiting, for at most 50 ms: late replies to
    // commands that are still owed one, status and other lines. False when
    // it found a reply nobody is owed (or any other protocol error).
    bool DrainStale();
    // `onConfirmed`, when given, is told of "OK" or the expected echo as soon
    // as the line is recognised.
    std::string WaitReply(std::string_view expected, int timeoutMs, const std::atomic<bool>* cancel,
                          IReplyConfirmation* onConfirmed = nullptr);
    std::string SendCommand(std::string_view name, std::string_view param, int timeoutMs,
                            const std::atomic<bool>* cancel);
    // Sends the same framing without waiting; false when it did not all go out.
    bool SendRaw(std::string_view name, std::string_view param);

    bool IsConnected() { return transport_->IsConnected(); }

    // One more reply is owed without a send (the "OK" that follows the
    // first reply to E[]).
    void ExpectFurtherReply() { ++owed_; }
    int32_t OwedReplies() const { return owed_; }
    // The protocol error that stopped the channel, its line (shown form of
    // the offending or last line; empty for a line too long) and the
    // operator's text for it; None and empty while there is none.
    ProtocolFault Fault() const { return fault_; }
    std::wstring FaultText() const;
    // The last line since the last command that was neither a reply nor a
    // status notice, as received; what a time-out shows the controller
    // answered instead.
    const std::string& OtherLine() const { return otherLine_; }

    // Lines that are neither replies nor status notices (empty and other
    // lines) accepted per command before the wait ends as a protocol error.
    // Status notices ("MarkEnd", "MotionEnd") may come at any time, for as
    // long as a mark takes, and never count; the journal keeps only as many
    // of them as the transport records per exchange. The limit is far above
    // what a working controller sends, and a stream without end passes it
    // within a fraction of a second.
    static constexpr int32_t kMaxNonReplyLines = 10000;
    // Lines a drain journals per command; the rest are counted in one record.
    static constexpr int32_t kMaxDrainRecords = 20;
    // How long DrainStale listens, ms (50; tests and benchmarks may shorten it).
    void SetDrainWindowMs(int ms) { drainWindowMs_ = ms; }
    bool Cancelled() const { return cancelled_; }
    IRemoteTransport& Transport() { return *transport_; }
    IClock& Clock() { return *clock_; }

    // Longest command line sent (name, brackets, CRLF); longer ones are refused.
    static constexpr size_t kMaxCommandLine = 64 * 1024;

private:
    // -3 refused as too long, else the transport's result.
    int SendLine(std::string_view name, std::string_view param, size_t& lineLength);
    void WaitOutFailedSlice(uint32_t sliceStart, int32_t slice);
    // Sets the fault once, with its OP record; returns "PROTOCOL_ERROR".
    std::string Stop(ProtocolFault fault, std::string_view line);
    // A line that did not end a wait; true when it was one too many.
    bool NoteNonReply(std::string_view line);
    void ConsumeReply() {
        if (owed_ > 0) --owed_;
    }
    // The count of drained lines not journalled, as one record.
    void FlushDrainOmitted();

    std::unique_ptr<IRemoteTransport> transport_;
    IClock* clock_;
    LineAssembler buffer_;
    std::chrono::steady_clock::time_point lastReceiveAt_{};
    bool cancelled_ = false;
    int drainWindowMs_ = 50;
    int32_t owed_ = 0;
    ProtocolFault fault_ = ProtocolFault::None;
    std::string faultLine_;
    // Per command (reset by each send).
    int32_t nonReply_ = 0;
    std::string otherLine_;
    int32_t drainLogged_ = 0, drainOmitted_ = 0;
};
