#pragma once
// A fake marking controller on 127.0.0.1 (port 0 unless told otherwise):
// accepts one connection
// at a time, records every line it receives and answers each command as its
// script says (by name and occurrence); unscripted commands are echoed, and
// E[] gets its echo and then the "OK" of the converted graphic. For
// ADD_LOGO_BYNAME it also records the SHA-256 of the named file at that
// moment. Stops by itself when destroyed; every loop is bounded. It can also
// misbehave on purpose, per command (garbage, another command's echo, an
// endless stream of status lines, a line that never ends, closing mid-reply
// or while the program waits) or from the moment it accepts (replies sent
// ahead at once or one every few milliseconds, never answering itself).
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jobtest {

struct FakeReply {
    enum Kind {
        Echo,
        Ok,
        Ng,
        Line,
        Silence,
        DisconnectBefore,
        DisconnectAfter,
        NoCrlf,
        Split,
        MarkEndNoise,
        Late,           // after `code` ms: `line`, or the echo when `line` is empty
        Garbage,        // `line`, or a line of bytes that mean nothing
        EchoOther,      // the echo of the command received before this one (END[] if none)
        Endless,        // `line` ("MarkEnd" when empty) without end, until the program hangs up
        StatusStream,   // `code` status lines ("MarkEnd", "MotionEnd" in turn), one every
                        // `periodMs` (0: as fast as they go), then the echo
        LongLine,       // `code` bytes (8 MiB when 0) without CRLF
        CloseMidReply,  // half the echo, then the connection closes
        CloseAfter,     // nothing; after `code` ms the connection closes
        EchoThenLate,   // the echo; after `code` ms also `line`
    };
    Kind kind = Echo;
    int code = 0;           // Ng: the error code; Late: the delay, ms
    std::string line = {};  // Line, Late
    int periodMs = 0;       // StatusStream
};

// What the fake does from the moment it accepts a connection. Ahead and
// Every never answer a command (the commands are still recorded).
struct FakeConnectMode {
    enum Kind { Normal, Ahead, Every };
    Kind kind = Normal;
    int count = 100000;  // Ahead: "OK" lines sent at once
    int periodMs = 5;    // Every: one "OK" this often
};

class FakeController {
public:
    // hashFiles: record the SHA-256 of every ADD_LOGO_BYNAME file (off for
    // timing, where it would count as the controller's time). port: the
    // port to listen on, 0 for one the system picks.
    explicit FakeController(bool hashFiles = true, int port = 0);
    ~FakeController();
    // The port it listens on; 0 when it could not listen (the port is taken).
    int Port() const { return port_; }
    // The reply to the `occurrence`-th (1-based) command `name`.
    void Script(const std::string& name, int occurrence, FakeReply reply);
    void SetConnectMode(FakeConnectMode mode);
    std::vector<std::string> Lines() const;
    // The lines received after the first `first` of them.
    std::vector<std::string> LinesFrom(size_t first) const;
    // When each line of Lines() was taken from the stream (its reply, when
    // it gets one at once, leaves right after).
    std::vector<std::chrono::steady_clock::time_point> LineTimes() const;
    // When each late reply (FakeReply::Late) went out: the instant just
    // before its send; listed once it was sent.
    std::vector<std::chrono::steady_clock::time_point> LateReplyTimes() const;
    std::vector<std::string> FileHashes() const;  // per ADD_LOGO_BYNAME, hex SHA-256 ("" missing)
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void ServeClient(int fd);
    // Sends everything unless the peer hangs up or the fake stops; false then.
    bool SendAll(int fd, const std::string& bytes);

    int listen_ = -1;
    int port_ = 0;
    bool hashFiles_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, FakeReply> script_;
    FakeConnectMode connectMode_;
    std::map<std::string, int> counts_;
    std::vector<std::string> lines_, hashes_;
    std::vector<std::chrono::steady_clock::time_point> times_, lateTimes_;
    std::thread thread_;
};

}  // namespace jobtest
