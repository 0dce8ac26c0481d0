#pragma once
// The client side of the marking controller's line protocol: commands go out
// as "NAME[param]\r\n", the received bytes are cut into CRLF lines, and each
// reply line is classified against the command that was sent. Every wait is
// bounded by a deadline on the channel's IClock. Waiting operations return a
// controller line or one of the channel's own tokens:
//   "OK", an "NG[..." line, "ECHO_MISMATCH[line]", "TIMEOUT", "DISCONNECTED",
//   "CANCEL", "SEND_ERROR".
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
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
    // Drops reply lines already waiting, for at most 50 ms.
    void DrainStale();
    std::string WaitReply(std::string_view expected, int timeoutMs,
                          const std::atomic<bool>* cancel);
    std::string SendCommand(std::string_view name, std::string_view param, int timeoutMs,
                            const std::atomic<bool>* cancel);
    // Sends the same framing without waiting; false when it did not all go out.
    bool SendRaw(std::string_view name, std::string_view param);

    bool IsConnected() { return transport_->IsConnected(); }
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

    std::unique_ptr<IRemoteTransport> transport_;
    IClock* clock_;
    LineAssembler buffer_;
    bool cancelled_ = false;
    int drainWindowMs_ = 50;
};
