#pragma once
// A fake marking controller on 127.0.0.1 (port 0 unless told otherwise):
// accepts one connection
// at a time, records every line it receives and answers each command as its
// script says (by name and occurrence); unscripted commands are echoed, and
// E[] gets its echo and then the "OK" of the converted graphic. For
// ADD_LOGO_BYNAME it also records the SHA-256 of the named file at that
// moment. Stops by itself when destroyed; every loop is bounded.
#include <atomic>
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
        Late,  // after `code` ms: `line`, or the echo when `line` is empty
    };
    Kind kind = Echo;
    int code = 0;      // Ng: the error code; Late: the delay, ms
    std::string line = {};  // Line, Late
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
    std::vector<std::string> Lines() const;
    std::vector<std::string> FileHashes() const;  // per ADD_LOGO_BYNAME, hex SHA-256 ("" missing)
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void ServeClient(int fd);

    int listen_ = -1;
    int port_ = 0;
    bool hashFiles_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, FakeReply> script_;
    std::map<std::string, int> counts_;
    std::vector<std::string> lines_, hashes_;
    std::thread thread_;
};

}  // namespace jobtest
