#pragma once
// The byte transport under the controller channel, and its TCP client. The
// TCP transport writes every socket operation as a "Tape" DBG record of the
// session log (see TapeRecord.h); a replay plays those records back through
// CTapeTransport.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum RecvResult : int {
    kRecvData = 0,
    kRecvTimeout = 1,
    kRecvDisconnected = 2,
    kRecvError = 3,
    kRecvCancelled = 4
};

class IRemoteTransport {
public:
    virtual ~IRemoteTransport() = default;
    virtual bool Connect(const std::string& ip, int port) = 0;
    // Bytes sent; -1 error, -2 cancelled (tape only).
    virtual int Send(const char* bytes, int length) = 0;
    // A RecvResult; outLength is set to 0 first.
    virtual int Recv(char* buffer, int capacity, int timeoutMs, int& outLength) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsReal() = 0;
    // Position of the command in flight (the tape reports it on divergence).
    virtual void SetPosition(int layer, int pass, int region) = 0;
    // Writes the records of received data that the transport still holds.
    virtual void FlushRecords() {}
};

// Also receives every tape record (action, parameter object) besides the
// session log, e.g. to keep a run's tape in memory.
using TapeRecordSink = std::function<void(const char* act, const std::string& params)>;

// A tape record held by CWinSockTransport until its next flush: formatted
// (params), or the values of a gap or a received piece, formatted then.
struct HeldTapeRecord {
    enum Kind { Formatted, Gap, Data };
    const char* act = "";
    std::string params;  // Formatted
    Kind kind = Formatted;
    int32_t seq = 0, conn = 0;
    uint32_t t = 0, waitMs = 0;
    int32_t polls = 0;  // Gap
    std::string data;   // Data: the bytes as received
};

// IPv4 TCP client over POSIX sockets (poll, MSG_NOSIGNAL, SOCK_CLOEXEC).
//
// Received data reaches its caller before its records reach the journal: a
// reply that confirms a mark must be acted on (its checkpoint replaced) at
// once, not after a journal write that may wait for the disk or for another
// thread's flush. The records of a wait and its receives are formatted with
// their sequence numbers and times as they happen and written, in order, by
// the next send, connect or disconnect, or by FlushRecords.
class CWinSockTransport : public IRemoteTransport {
public:
    explicit CWinSockTransport(TapeRecordSink sink = {}) : sink_(std::move(sink)) {}
    ~CWinSockTransport() override;
    CWinSockTransport(const CWinSockTransport&) = delete;
    CWinSockTransport& operator=(const CWinSockTransport&) = delete;

    bool Connect(const std::string& ip, int port) override;
    int Send(const char* bytes, int length) override;
    int Recv(char* buffer, int capacity, int timeoutMs, int& outLength) override;
    void Disconnect() override;
    bool IsConnected() override { return socket_ >= 0; }
    bool IsReal() override { return true; }
    void SetPosition(int, int, int) override {}
    void FlushRecords() override;

    // How long a connect may take before it counts as failed, ms.
    static constexpr int kConnectTimeoutMs = 5000;
    // Received data journalled per exchange (from one send to the next):
    // a controller that streams without end cannot fill the journal. What
    // is left out is counted in one "RxOmitted" record.
    static constexpr int32_t kMaxRxRecords = 256;
    static constexpr size_t kMaxRxBytes = 64 * 1024;

private:
    void FlushGap();
    void FlushOmitted();
    void CloseSocket();
    // Writes the held records, then this one.
    void Tape(const char* act, const std::string& params);
    void Write(const char* act, const std::string& params);
    // Holds a record of a receive until the next flush.
    void Hold(const char* act, std::string params);
    // Holds a gap or a received piece as its values: formatting waits for
    // the flush, so that nothing but the receive itself stands between the
    // bytes' arrival and the caller who acts on them.
    void HoldGap(int32_t seq, uint32_t t, int32_t polls, uint32_t waitMs);
    void HoldData(int32_t seq, uint32_t t, uint32_t waitMs, const char* bytes, size_t n);
    static std::string FormatHeld(const HeldTapeRecord& r);

    TapeRecordSink sink_;
    int socket_ = -1;
    int32_t conn_ = 0;
    bool rxBegun_ = false;
    int32_t gapPolls_ = 0;
    uint32_t gapWaitMs_ = 0;
    // This exchange's journalled receives, and those left out.
    int32_t rxRecords_ = 0;
    size_t rxBytes_ = 0;
    int32_t omittedReceives_ = 0;
    uint64_t omittedBytes_ = 0, omittedLines_ = 0;
    std::vector<HeldTapeRecord> held_;
};

// The next tape sequence number (process-wide, never reset).
int32_t NextTapeSeq();
