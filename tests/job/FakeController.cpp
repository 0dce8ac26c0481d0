/*
 * One background thread accepts loopback connections one after another, cuts the received bytes
 * into lines ended by CRLF, and looks up the reply to each in a table keyed by command name and
 * occurrence. Other threads fill that table and take copies of the records under one mutex, which
 * is not held while a reply is sent or delayed. Occurrence counts and records live as long as the
 * object, across connections, so a script entry must be in place before its command arrives. An
 * atomic stop flag, polled in the waiting loops, lets the destructor join the thread.
 */
#include "FakeController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/Crypto.h"

namespace jobtest {

FakeController::FakeController(bool hashFiles, int port) : hashFiles_(hashFiles) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A fixed port is taken again at once after a restart, not only once the
    // last run's connections have left TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    // Each step runs only if the one before it succeeded, so a failure leaves port_ at 0.
    // getsockname overwrites `a` with the bound address, which turns a requested port 0 into the
    // port the system picked.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listen_, 4) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
    // Started last, because Serve() reads listen_ and port_ without the mutex. The socket already
    // listens by now, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
}

FakeController::~FakeController() {
    // The order matters: the flag ends the loops, the join waits for the thread to leave them, and
    // only then can the descriptor it polls be closed.
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

// Occurrences count from construction, not per connection, and a count never goes back: an entry
// for an occurrence that has already arrived is never used. Scripting the same pair again replaces
// its reply.
void FakeController::Script(const std::string& name, int occurrence, FakeReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[{name, occurrence}] = std::move(reply);
}

// Takes effect with the next accepted connection, since ServeClient() copies the mode once at its
// start.
void FakeController::SetConnectMode(FakeConnectMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectMode_ = mode;
}

bool FakeController::SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (stop_) return false;
        // MSG_DONTWAIT keeps a full socket buffer from blocking the thread, so stop_ is still
        // seen. A partial send only moves `at` forward, and the rest goes out on a later pass.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        // A full buffer or an interrupted call is worth another try. Other errors end the send,
        // among them EPIPE, which MSG_NOSIGNAL yields instead of a SIGPIPE that would kill the
        // process.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);  // a program that stopped reading: wait, checking stop_
    }
    return true;
}

std::vector<std::string> FakeController::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> FakeController::LinesFrom(size_t first) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index past the end would make an invalid iterator range, so it gives an empty list.
    if (first >= lines_.size()) return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
}

// Entry i belongs to line i of Lines(), as both are appended under one lock. Two separate calls
// may still see different lengths while a client is sending.
std::vector<std::chrono::steady_clock::time_point> FakeController::LineTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

std::vector<std::chrono::steady_clock::time_point> FakeController::LateReplyTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lateTimes_;
}

std::vector<std::string> FakeController::FileHashes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hashes_;
}

void FakeController::Serve() {
    if (port_ == 0) return;  // not listening
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        // The short timeout brings the loop back to stop_ even when no client ever connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Runs until this connection is over; a client that connects meanwhile waits in the listen
        // backlog.
        ServeClient(fd);
        ::close(fd);
    }
}

// Gives 64 lowercase hex digits, high half of each byte first (0xAF becomes "af"), or an empty
// string when the file cannot be opened or hashed.
static std::string HashFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    uint8_t d[32];
    if (!plat::Sha256(ss.str(), d)) return "";
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

void FakeController::ServeClient(int fd) {
    // `buffer` keeps an unfinished line between reads, so a CRLF split over two packets is still
    // found. Both strings start empty for each connection, unlike the occurrence counts.
    std::string buffer, previous;
    auto send = [&](const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); };
    FakeConnectMode mode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = connectMode_;
    }
    if (mode.kind == FakeConnectMode::Ahead) {
        std::string ahead;
        ahead.reserve(static_cast<size_t>(mode.count) * 4);
        for (int i = 0; i < mode.count; ++i) ahead += "OK\r\n";
        // Sent before any command is read. With the default count this is 100000 lines of 4 bytes,
        // 400000 in all, which a client that does not read may leave stuck in the buffers;
        // SendAll() can still be stopped then.
        if (!SendAll(fd, ahead)) return;
    }
    using Clock = std::chrono::steady_clock;
    auto nextOk = Clock::now();
    while (!stop_) {
        int wait = 20;
        if (mode.kind == FakeConnectMode::Every) {
            auto now = Clock::now();
            if (now >= nextOk) {
                if (!SendAll(fd, "OK\r\n")) return;
                // Counted from this send rather than from the previous due time, so a delay is not
                // made up for by a burst. The first "OK" leaves at once, as nextOk starts at the
                // current time.
                nextOk = now + std::chrono::milliseconds(mode.periodMs);
            }
            wait = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(nextOk - Clock::now())
                       .count()));
            // A period of 100 ms is waited out in slices of at most 20 ms, so that stop_ and
            // incoming commands are still handled.
            wait = std::min(wait, 20);
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r <= 0) continue;
        char area[4096];
        ssize_t n = ::recv(fd, area, sizeof area, 0);
        // Zero means the peer closed, a negative value an error. An unfinished line left in the
        // buffer is dropped without being recorded.
        if (n <= 0) return;
        buffer.append(area, static_cast<size_t>(n));
        size_t at;
        // One read may bring several commands. They are answered strictly in turn, so a slow reply
        // also delays the recording of those behind it.
        while ((at = buffer.find("\r\n")) != std::string::npos) {
            std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 2);
            // "END[]" gives "END". Without a bracket, find() returns npos and the whole line is
            // the name.
            std::string name = line.substr(0, line.find('['));
            // Saved before `previous` is overwritten, for EchoOther.
            std::string before = previous.empty() ? "END[]" : previous;
            previous = line;
            FakeReply reply;
            const auto arrived = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                times_.push_back(arrived);
                // A new entry starts at 0, so the first command of a name is occurrence 1 and the
                // third "END[]" looks up {"END", 3}.
                int occ = ++counts_[name];
                auto it = script_.find({name, occ});
                // Copied, so the reply can be used after the lock is released. Without an entry
                // the default stays, a plain echo.
                if (it != script_.end()) reply = it->second;
                // Hashed before the reply leaves, so a client that waits for it has not yet moved
                // on to change the file. In "ADD_LOGO_BYNAME[/tmp/a:WORKLOGO:0]" the bracket is at
                // 15 and the tag at 22, which leaves the 6 characters "/tmp/a". A line without the
                // tag adds an empty entry, keeping one entry per command.
                if (name == "ADD_LOGO_BYNAME" && hashFiles_) {
                    size_t open = line.find('['), tag = line.rfind(":WORKLOGO:0]");
                    hashes_.push_back(tag == std::string::npos
                                          ? ""
                                          : HashFile(line.substr(open + 1, tag - open - 1)));
                }
            }
            // Replies sent ahead or every few ms: the commands get none of their own.
            if (mode.kind != FakeConnectMode::Normal) continue;
            switch (reply.kind) {
                case FakeReply::Echo:
                    send(line + "\r\n");
                    break;
                case FakeReply::Ok:
                    send("OK\r\n");
                    break;
                case FakeReply::Ng:
                    send("NG[" + std::to_string(reply.code) + "]\r\n");
                    break;
                case FakeReply::Line:
                    send(reply.line + "\r\n");
                    break;
                case FakeReply::Silence:
                    break;
                // The line is already recorded; returning makes Serve() close the connection.
                case FakeReply::DisconnectBefore:
                    return;
                case FakeReply::DisconnectAfter:
                    send(line + "\r\n");
                    return;
                // The connection stays open, so the next reply runs on directly behind this one.
                case FakeReply::NoCrlf:
                    send(line);
                    break;
                case FakeReply::Split:
                    // One send per character; TCP_NODELAY, set in Serve(), keeps the kernel from
                    // holding them back to join them.
                    for (char ch : line + "\r\n") {
                        send(std::string(1, ch));
                        ::usleep(200);
                    }
                    break;
                case FakeReply::Late: {
                    // A program that hangs up meanwhile gets no reply. The
                    // delay counts from the line's arrival, to a deadline: a
                    // test that acts at a moment after the reply can tell
                    // that moment ahead.
                    const auto due = arrived + std::chrono::milliseconds(reply.code);
                    for (;;) {
                        const long long left =
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                due - std::chrono::steady_clock::now())
                                .count();
                        if (left <= 0 || stop_) break;
                        // Only the hang-up is asked for: with POLLIN, a further command already
                        // waiting would end each poll at once and turn the wait into a busy loop.
                        pollfd hup{fd, POLLRDHUP, 0};
                        if (::poll(&hup, 1, static_cast<int>(std::min(left, 10LL))) > 0 &&
                            (hup.revents & (POLLRDHUP | POLLHUP)))
                            return;
                    }
                    // Stamped before the send, listed after it: a program
                    // can have read the reply only after its time, and a
                    // listed reply has gone out.
                    const auto sending = std::chrono::steady_clock::now();
                    send((reply.line.empty() ? line : reply.line) + "\r\n");
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        lateTimes_.push_back(sending);
                    }
                    break;
                }
                case FakeReply::MarkEndNoise:
                    // The client has to get past a status line and an empty line before it finds
                    // its echo.
                    send("MarkEnd\r\n\r\n" + line + "\r\n");
                    break;
                case FakeReply::Garbage:
                    send((reply.line.empty() ? std::string("\x01#?\xFE garbage \x7F%&")
                                             : reply.line) +
                         "\r\n");
                    break;
                case FakeReply::EchoOther:
                    send(before + "\r\n");
                    break;
                case FakeReply::Endless: {
                    std::string chunk;
                    for (int i = 0; i < 64; ++i)
                        chunk +=
                            (reply.line.empty() ? std::string("MarkEnd") : reply.line) + "\r\n";
                    // Until the program hangs up (or the fake stops).
                    while (SendAll(fd, chunk)) ::usleep(1000);
                    return;
                }
                case FakeReply::StatusStream: {
                    std::string chunk;
                    bool sent = true;
                    for (int i = 0; i < reply.code && sent && !stop_; ++i) {
                        chunk += i % 2 ? "MotionEnd\r\n" : "MarkEnd\r\n";
                        // With a period each line goes out alone. Without one, lines gather to at
                        // least 4096 bytes per send, and the last line flushes what is left.
                        if (reply.periodMs > 0 || chunk.size() >= 4096 || i + 1 == reply.code) {
                            sent = SendAll(fd, chunk);
                            chunk.clear();
                        }
                        if (reply.periodMs > 0)
                            ::usleep(static_cast<useconds_t>(reply.periodMs) * 1000);
                    }
                    if (!sent) return;
                    send(line + "\r\n");
                    break;
                }
                case FakeReply::LongLine:
                    SendAll(fd, std::string(reply.code > 0 ? static_cast<size_t>(reply.code)
                                                           : size_t{8} << 20,
                                            'x'));
                    break;
                case FakeReply::CloseMidReply:
                    // Half is rounded down: of the 17 characters of "DEL_OBJ[WORKLOGO]" the client
                    // gets the 8 of "DEL_OBJ[".
                    SendAll(fd, line.substr(0, line.size() / 2));
                    return;
                case FakeReply::CloseAfter:
                    // Waits in steps of 10 ms to notice stop_, so the delay rounds up: a code of
                    // 25 sleeps three times, about 30 ms.
                    for (int waited = 0; waited < reply.code && !stop_; waited += 10)
                        ::usleep(10000);
                    return;
                // The socket is not read during the delay, so a command sent after the echo is
                // recorded and answered only once the second line has gone out.
                case FakeReply::EchoThenLate:
                    send(line + "\r\n");
                    for (int waited = 0; waited < reply.code && !stop_; waited += 10)
                        ::usleep(10000);
                    send(reply.line + "\r\n");
                    break;
            }
            // E[] first echoes, then reports the converted graphic.
            if (name == "E" && reply.kind == FakeReply::Echo) send("OK\r\n");
        }
    }
}

}  // namespace jobtest
