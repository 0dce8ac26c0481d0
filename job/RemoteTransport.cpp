/*
 * Carries bytes over one TCP connection and turns socket activity into numbered tape records that
 * go to the session log and an optional sink. Sends, connects and disconnects write their records
 * at once, while those of timeouts and received data wait in a held list so that a reply reaches
 * its caller first. A send opens a new exchange and resets the journalling limits; the receives
 * after it count against them. Pending gap and omission counts are turned into records before the
 * record that follows them takes its sequence number, so the written order matches the numbering.
 */
#include "job/RemoteTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "job/TapeRecord.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/System.h"
#include "replay/state/ReplayState.h"

namespace {

std::atomic<int32_t> g_tapeSeq{0};

// poll for readability, retrying on EINTR with the time left.
int PollReadable(int fd, int timeoutMs) {
    // The time left is worked out anew after a signal: with 100 ms asked and an interruption at 40
    // ms, the next poll gets 60. It is clamped at 0 because poll treats a negative timeout as
    // waiting forever.
    uint64_t start = plat::TickCount64();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int left = timeoutMs - static_cast<int>(plat::TickCount64() - start);
        int r = ::poll(&p, 1, left < 0 ? 0 : left);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

// Returns the value before the increment, so the first record of the process gets 0. The counter
// is atomic and shared by all transports, so numbers stay unique across threads but need not be
// consecutive within one connection.
int32_t NextTapeSeq() {
    return g_tapeSeq.fetch_add(1);
}

void CWinSockTransport::Tape(const char* act, const std::string& params) {
    FlushRecords();
    Write(act, params);
}

void CWinSockTransport::Write(const char* act, const std::string& params) {
    OrvoLogService::Instance().Debug("Tape", act, L"", params.c_str());
    if (sink_) sink_(act, params);
}

void CWinSockTransport::Hold(const char* act, std::string params) {
    HeldTapeRecord r;
    // Just the pointer is stored, so `act` must outlive the flush; the callers here pass string
    // literals.
    r.act = act;
    r.params = std::move(params);
    held_.push_back(std::move(r));
}

void CWinSockTransport::HoldGap(int32_t seq, uint32_t t, int32_t polls, uint32_t waitMs) {
    HeldTapeRecord& r = held_.emplace_back();
    r.act = "Gap";
    r.kind = HeldTapeRecord::Gap;
    r.seq = seq, r.conn = conn_, r.t = t, r.polls = polls, r.waitMs = waitMs;
}

void CWinSockTransport::HoldData(int32_t seq, uint32_t t, uint32_t waitMs, const char* bytes,
                                 size_t n) {
    HeldTapeRecord& r = held_.emplace_back();
    r.act = "Rx";
    r.kind = HeldTapeRecord::Data;
    r.seq = seq, r.conn = conn_, r.t = t, r.waitMs = waitMs;
    // The bytes are copied because the caller may reuse its buffer before the flush formats them.
    r.data.assign(bytes, n);
}

std::string CWinSockTransport::FormatHeld(const HeldTapeRecord& r) {
    switch (r.kind) {
        case HeldTapeRecord::Gap:
            return plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"polls\":%d,\"waitMs\":%u}",
                                 r.seq, r.conn, r.t, r.polls, r.waitMs);
        case HeldTapeRecord::Data:
            return plat::CFormat(
                "{\"seq\":%d,\"conn\":%d,\"t\":%u,\"waitMs\":%u,\"result\":"
                "\"data\",\"data\":\"%s\"}",
                r.seq, r.conn, r.t, r.waitMs, EscapeTapeData(r.data).c_str());
        case HeldTapeRecord::Formatted:
            break;
    }
    return r.params;
}

void CWinSockTransport::FlushRecords() {
    // Swapped out first: a record's sink may not see the list it is in.
    std::vector<HeldTapeRecord> records;
    records.swap(held_);
    for (const HeldTapeRecord& r : records) Write(r.act, FormatHeld(r));
    // The list's room is kept for the next exchange: holding a record
    // during a receive then allocates nothing but its own bytes.
    records.clear();
    // If writing caused new records to be held, the list is not empty and stays as it is; swapping
    // would lose them.
    if (held_.empty()) held_.swap(records);
}

CWinSockTransport::~CWinSockTransport() {
    // Closing may still write records, so whatever the sink captures must be alive when the
    // transport is destroyed.
    Disconnect();
    FlushRecords();
}

void CWinSockTransport::FlushGap() {
    // Consecutive timeouts collapse into one record: three polls of 20 ms become polls 3 and about
    // 60 ms waited. Without pending polls no sequence number is used up.
    if (gapPolls_ == 0) return;
    HoldGap(NextTapeSeq(), plat::TickCount(), gapPolls_, gapWaitMs_);
    gapPolls_ = 0;
    gapWaitMs_ = 0;
}

void CWinSockTransport::FlushOmitted() {
    if (omittedReceives_ == 0) return;
    Hold("RxOmitted",
         plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"receives\":%d,\"bytes\":%llu,"
                       "\"lines\":%llu}",
                       NextTapeSeq(), conn_, plat::TickCount(), omittedReceives_,
                       static_cast<unsigned long long>(omittedBytes_),
                       static_cast<unsigned long long>(omittedLines_)));
    omittedReceives_ = 0;
    omittedBytes_ = omittedLines_ = 0;
}

void CWinSockTransport::CloseSocket() {
    if (socket_ >= 0) ::close(socket_);
    // The -1 is what IsConnected tests, and it makes a second call harmless.
    socket_ = -1;
}

bool CWinSockTransport::Connect(const std::string& ip, int port) {
    // While a replay simulates the machine, no real socket may be opened, so this check comes
    // before anything touches the network or an existing connection.
    if (g_replaySimulatedMachine.load()) {
        OrvoLogService::Instance().Op("Replay", "RealSocketRefused", false, LoadResString(45504),
                                      "{}");
        return false;
    }
    if (socket_ >= 0) Disconnect();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The range check matters because the cast to 16 bits would turn 65537 into port 1. inet_pton
    // takes numeric IPv4 addresses, so a host name fails here.
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    // Non-blocking connect bounded by kConnectTimeoutMs, then blocking again.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = false;
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r == 0) {
        ok = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // A connect interrupted by a signal goes on in the background, so it is waited for just
        // like one in progress.
        uint64_t start = plat::TickCount64();
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int left = kConnectTimeoutMs - static_cast<int>(plat::TickCount64() - start);
            int pr = ::poll(&p, 1, left < 0 ? 0 : left);
            if (pr < 0 && errno == EINTR) continue;
            if (pr > 0) {
                // A socket also becomes writable when its connect has failed; SO_ERROR tells the
                // two apart.
                int err = 0;
                socklen_t len = sizeof err;
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    if (ok) {
        ::fcntl(fd, F_SETFL, flags);
        // Command lines are short and each waits for its reply: no Nagle delay.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        socket_ = fd;
        // Raised on success alone, and before the record below is formatted: a successful connect
        // is taped under its new number, a failed one under the previous number.
        ++conn_;
        rxBegun_ = false;
        gapPolls_ = 0;
        gapWaitMs_ = 0;
        rxRecords_ = 0;
        rxBytes_ = 0;
        omittedReceives_ = 0;
        omittedBytes_ = omittedLines_ = 0;
    } else {
        ::close(fd);
    }
    Tape("Connect",
         plat::CFormat("{\"seq\":%d,\"conn\":%d,\"ip\":\"%s\",\"port\":%d,\"ok\":%d}",
                       NextTapeSeq(), conn_, EscapeTapeData(ip).c_str(), port, ok ? 1 : 0));
    return ok;
}

int CWinSockTransport::Send(const char* bytes, int length) {
    if (socket_ < 0 || !bytes || length <= 0) return -1;
    // Both must run before the Tx record takes its number, since they close the account of the
    // previous exchange, whose limits are then reset.
    FlushGap();
    FlushOmitted();
    rxBegun_ = false;
    rxRecords_ = 0;
    rxBytes_ = 0;
    // Journalled (and flushed) before the bytes leave: once they are out, the
    // reply may come at any moment and must find the caller reading.
    Tape("Tx",
         plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"data\":\"%s\"}", NextTapeSeq(), conn_,
                       plat::TickCount(), EscapeTapeData(std::string_view(bytes, length)).c_str()));
    ssize_t sent = 0;
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which by default ends the process.
        sent = ::send(socket_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        break;
    }
    // A partial send counts as a failure, although some bytes may already be on their way.
    return sent == length ? length : -1;
}

int CWinSockTransport::Recv(char* buffer, int capacity, int timeoutMs, int& outLength) {
    outLength = 0;
    if (socket_ < 0) return kRecvDisconnected;
    // One RxBegin covers a run of polls: timeouts leave the flag set, and a journalled receive, a
    // send or a closed connection clears it.
    if (!rxBegun_) {
        rxBegun_ = true;
        Hold("RxBegin", plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"timeoutMs\":%d}",
                                      NextTapeSeq(), conn_, plat::TickCount(), timeoutMs));
    }
    uint32_t t0 = plat::TickCount();
    int pr = PollReadable(socket_, timeoutMs < 0 ? 0 : timeoutMs);
    uint32_t waited = plat::TickCount() - t0;
    if (pr == 0) {
        ++gapPolls_;
        // A wait shorter than the clock's step can read as 0; the requested timeout is counted
        // then, so the gap still carries time.
        gapWaitMs_ += waited != 0 ? waited : static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs);
        return kRecvTimeout;
    }
    if (pr < 0) {
        int err = errno;
        // A failing poll returns at once, while its caller counts the call as
        // a slice of waiting: the slice is waited out here and taped as
        // waited, so a replay's clock moves by it as the live run's did.
        const int slice = timeoutMs < 0 ? 0 : timeoutMs;
        if (static_cast<int>(waited) < slice)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(slice - static_cast<int>(waited)));
        waited = plat::TickCount() - t0;
        FlushGap();
        Hold("Rx", plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"waitMs\":%u,\"result\":"
                                 "\"error\",\"err\":%d}",
                                 NextTapeSeq(), conn_, plat::TickCount(), waited, err));
        return kRecvError;
    }
    ssize_t n;
    do {
        // `capacity` must be positive: a read of zero bytes returns 0, which below means that the
        // peer closed the connection.
        n = ::recv(socket_, buffer, static_cast<size_t>(capacity > 0 ? capacity : 0), 0);
    } while (n < 0 && errno == EINTR);
    int err = n < 0 ? errno : 0;
    // Receives left out of the journal also leave the waits between them
    // in the pending gap, to go out with the next record.
    if (n <= 0 || (rxRecords_ < kMaxRxRecords && rxBytes_ < kMaxRxBytes)) FlushGap();
    if (n > 0) {
        outLength = static_cast<int>(n);
        // Both limits are tested before the piece is added, so the 257th receive is the first left
        // out by count, and a piece that crosses the byte limit is still taped whole: 65,000 bytes
        // plus 4,096 gives 69,096, and the next piece is omitted.
        if (rxRecords_ >= kMaxRxRecords || rxBytes_ >= kMaxRxBytes) {
            // Nor does the next receive open a new "RxBegin".
            ++omittedReceives_;
            omittedBytes_ += static_cast<uint64_t>(n);
            for (ssize_t i = 0; i < n; ++i) omittedLines_ += buffer[i] == '\n';
            return kRecvData;
        }
        rxBegun_ = false;
        ++rxRecords_;
        rxBytes_ += static_cast<size_t>(n);
        HoldData(NextTapeSeq(), plat::TickCount(), waited, buffer, static_cast<size_t>(n));
        return kRecvData;
    }
    // Reached when the peer closed (n is 0, err 0) or recv failed. Both end the connection, so
    // later calls return kRecvDisconnected until a new Connect.
    CloseSocket();
    rxBegun_ = false;
    FlushOmitted();
    Tape("Rx", plat::CFormat("{\"seq\":%d,\"conn\":%d,\"t\":%u,\"waitMs\":%u,\"result\":"
                             "\"disconnected\",\"err\":%d}",
                             NextTapeSeq(), conn_, plat::TickCount(), waited, err));
    return kRecvDisconnected;
}

void CWinSockTransport::Disconnect() {
    // Already closed, perhaps by Recv: held records are still written, but no second Disconnect
    // record appears.
    if (socket_ < 0) {
        FlushRecords();
        return;
    }
    FlushGap();
    FlushOmitted();
    CloseSocket();
    rxBegun_ = false;
    Tape("Disconnect", plat::CFormat("{\"seq\":%d,\"conn\":%d}", NextTapeSeq(), conn_));
}
