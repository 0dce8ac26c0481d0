// The TCP transport over loopback and the tape records it writes.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "job/RemoteTransport.h"
#include "replay/state/ReplayState.h"

namespace {

struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

struct Tape {
    std::vector<std::pair<std::string, std::string>> records;
    TapeRecordSink Sink() {
        return [this](const char* act, const std::string& p) { records.emplace_back(act, p); };
    }
    std::string Acts() const {
        std::string s;
        for (const auto& r : records) s += r.first + " ";
        return s;
    }
};

// A transport with its tape, connected over loopback to a peer socket the
// test plays the controller on (and closes itself).
struct Link {
    Listener listener;
    Tape tape;
    CWinSockTransport t{tape.Sink()};
    bool connected = t.Connect("127.0.0.1", listener.port);
    int peer = connected ? ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
};

}  // namespace

TEST(WinSockTransport, RecordsWaitsSendsAndThePeerClosing) {
    Link link;
    ASSERT_TRUE(link.connected);
    ASSERT_GE(link.peer, 0);
    CWinSockTransport& t = link.t;
    const Tape& tape = link.tape;
    const int peer = link.peer;
    EXPECT_EQ(t.Send("E[]\r\n", 5), 5);
    char buf[64];
    int n = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Recv(buf, 64, 1, n), kRecvTimeout);
    ::send(peer, "OK\r\n", 4, MSG_NOSIGNAL);
    EXPECT_EQ(t.Recv(buf, 64, 2000, n), kRecvData);
    EXPECT_EQ(std::string(buf, n), "OK\r\n");
    ::close(peer);
    EXPECT_EQ(t.Recv(buf, 64, 2000, n), kRecvDisconnected);
    EXPECT_FALSE(t.IsConnected());
    EXPECT_EQ(tape.Acts(), "Connect Tx RxBegin Gap Rx RxBegin Rx ");
    EXPECT_NE(tape.records[1].second.find("\"data\":\"E\\u005B\\u005D\\u000D\\u000A\""),
              std::string::npos);
    EXPECT_NE(tape.records[2].second.find("\"timeoutMs\":1}"), std::string::npos);
    EXPECT_NE(tape.records[3].second.find("\"polls\":3"), std::string::npos);
    EXPECT_NE(tape.records[6].second.find("\"result\":\"disconnected\""), std::string::npos);
}

TEST(WinSockTransport, RefusalsAndBadAddresses) {
    int port = 0;
    {
        Listener closed;  // a port nobody listens on once it is gone
        port = closed.port;
    }
    Tape tape;
    CWinSockTransport t(tape.Sink());
    EXPECT_FALSE(t.Connect("127.0.0.1", port));
    ASSERT_EQ(tape.records.size(), 1u);
    EXPECT_NE(tape.records[0].second.find("\"ok\":0"), std::string::npos);
    EXPECT_FALSE(t.Connect("not-an-address", 9600));
    EXPECT_FALSE(t.Connect("127.0.0.1.5", 9600));
    EXPECT_EQ(tape.records.size(), 1u);  // nothing for a bad address
    g_replaySimulatedMachine.store(true);
    EXPECT_FALSE(t.Connect("127.0.0.1", port));
    g_replaySimulatedMachine.store(false);
    EXPECT_EQ(tape.records.size(), 1u);  // refused before any socket
}

// A controller that streams without end cannot fill the journal: per
// exchange only so many receives are recorded, and one record counts the
// rest (receives, bytes and lines) before the next send.
TEST(WinSockTransport, JournalsABoundedShareOfEachExchange) {
    Link link;
    ASSERT_TRUE(link.connected);
    ASSERT_GE(link.peer, 0);
    CWinSockTransport& t = link.t;
    const Tape& tape = link.tape;
    const int peer = link.peer;
    ASSERT_EQ(t.Send("DEL_OBJ[WORKLOGO]\r\n", 19), 19);
    // Small receives: the record count bounds them.
    const std::string line = "MarkEnd\r\n";
    int lines = 0;
    for (int i = 0; i < CWinSockTransport::kMaxRxRecords + 100; ++i) {
        ASSERT_EQ(::send(peer, line.data(), line.size(), MSG_NOSIGNAL), 9);
        char buf[64];
        int n = 0;
        ASSERT_EQ(t.Recv(buf, 64, 2000, n), kRecvData);
        lines += static_cast<int>(std::count(buf, buf + n, '\n'));
    }
    // Large receives: the byte count bounds them.
    ASSERT_EQ(t.Send("E[]\r\n", 5), 5);
    std::string big;
    for (int i = 0; i < 400; ++i) big += line;  // 3600 bytes
    size_t received = 0;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(::send(peer, big.data(), big.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(big.size()));
        char buf[4096];
        size_t got = 0;
        while (got < big.size()) {
            int n = 0;
            ASSERT_EQ(t.Recv(buf, 4095, 2000, n), kRecvData);
            got += static_cast<size_t>(n);
        }
        received += got;
    }
    ASSERT_EQ(t.Send("END[]\r\n", 7), 7);
    ::close(peer);

    int rx = 0, omitted = 0;
    size_t journalled = 0;
    std::vector<std::string> omittedParams;
    for (const auto& [act, p] : tape.records) {
        if (act == "Rx") ++rx, journalled += p.size();
        if (act == "RxOmitted") ++omitted, omittedParams.push_back(p);
    }
    EXPECT_LE(rx, 2 * CWinSockTransport::kMaxRxRecords);
    ASSERT_EQ(omitted, 2) << tape.Acts();
    EXPECT_NE(omittedParams[0].find("\"receives\":100,\"bytes\":900,\"lines\":100}"),
              std::string::npos)
        << omittedParams[0];
    EXPECT_NE(omittedParams[1].find("\"lines\":"), std::string::npos);
    EXPECT_LT(journalled, 2 * CWinSockTransport::kMaxRxBytes + 4 * 4096 + 256 * 200);
    EXPECT_GT(received, 2 * CWinSockTransport::kMaxRxBytes);
    EXPECT_EQ(lines, CWinSockTransport::kMaxRxRecords + 100);
    // The next exchange is journalled again, and no RxBegin per left-out receive.
    int begins = 0;
    for (const auto& r : tape.records) begins += r.first == "RxBegin";
    EXPECT_LE(begins, 2 * CWinSockTransport::kMaxRxRecords + 2);
}
