/*
 * Carries fixed-size messages between processes over Unix datagram sockets bound to file paths.
 * Sender and receiver derive the same path from the class name through SocketAddress. MessagePort
 * keeps its bound descriptor from Open to Close, while PostProcessMessage opens a socket for one
 * send and closes it. Both sides use the byte offsets 0, 4 and 12, so a change to one must be made
 * to the other.
 */
#include "platform/ProcessMessages.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/Paths.h"

namespace plat {

namespace {

// Wire form: three little-endian fields, 20 bytes.
constexpr size_t kWireBytes = 20;

bool SocketAddress(const std::string& windowClass, sockaddr_un& addr, std::string& path) {
    const fs::path dir = RuntimeDir() / "OrvoVuveza";
    std::error_code ec;
    fs::create_directories(dir, ec);
    path = (dir / (windowClass + ".msg")).string();
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating zero: on Linux sun_path holds 108 bytes, so 107
    // characters pass and 108 fail.
    if (path.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool MessagePort::Open(const std::string& windowClass) {
    Close();
    sockaddr_un addr{};
    std::string path;
    if (!SocketAddress(windowClass, addr, path)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void MessagePort::Close() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    fd_ = -1;
    path_.clear();
}

bool MessagePort::Receive(ProcessMessage& out, int waitMs) {
    if (fd_ < 0) return false;
    if (waitMs > 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
    }
    for (;;) {
        // Larger than a message because recv silently cuts a longer datagram to fit: with 20 bytes
        // here, an oversized one would pass the length check below.
        unsigned char buf[64];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        // The socket is non-blocking, so an empty queue ends the loop here.
        if (n < 0) return false;
        if (static_cast<size_t>(n) != kWireBytes) continue;  // not ours: skip it
        auto rd = [&](size_t at, size_t width) {
            uint64_t v = 0;
            for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(buf[at + i]) << (8 * i);
            return v;
        };
        out.msg = static_cast<uint32_t>(rd(0, 4));
        out.wParam = rd(4, 8);
        out.lParam = rd(12, 8);
        return true;
    }
}

bool PostProcessMessage(const std::string& windowClass, uint32_t msg, uint64_t wParam,
                        uint64_t lParam) {
    sockaddr_un addr{};
    std::string path;
    if (!SocketAddress(windowClass, addr, path)) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    unsigned char buf[kWireBytes];
    auto wr = [&](size_t at, size_t width, uint64_t v) {
        for (size_t i = 0; i < width; ++i) buf[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    wr(0, 4, msg);
    wr(4, 8, wParam);
    wr(12, 8, lParam);
    // With MSG_DONTWAIT a full receive queue makes the send fail at once instead of blocking the
    // caller.
    const bool ok = sendto(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr) == static_cast<ssize_t>(sizeof buf);
    close(fd);
    return ok;
}

}  // namespace plat
