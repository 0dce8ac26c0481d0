#pragma once
// Window messages between processes: each receiving window class owns a
// local datagram socket RuntimeDir()/OrvoVuveza/<class>.msg; a post sends the
// message number and its two arguments. Posting to a class nobody receives
// fails cleanly.
#include <cstdint>
#include <string>

namespace plat {

struct ProcessMessage {
    uint32_t msg = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
};

// The receiving side; one per window class and process.
class MessagePort {
public:
    MessagePort() = default;
    ~MessagePort() { Close(); }
    MessagePort(const MessagePort&) = delete;
    MessagePort& operator=(const MessagePort&) = delete;

    // Binds the class's socket, replacing a stale one. Hold the class's
    // single-instance lock first, or another live receiver loses its socket.
    bool Open(const std::string& windowClass);
    void Close();
    // The next waiting message without blocking; false when none. With
    // waitMs > 0, waits at most that long for one.
    bool Receive(ProcessMessage& out, int waitMs = 0);
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

bool PostProcessMessage(const std::string& windowClass, uint32_t msg, uint64_t wParam = 0,
                        uint64_t lParam = 0);

}  // namespace plat
