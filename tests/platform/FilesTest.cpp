/*
 * Checks the file helpers against a real file system: atomic replacement, writing to a descriptor,
 * reading, copying, moving, and wildcard matching and listing. Each test that needs files builds
 * them in its own temporary directory, then looks at both the return value and what is left on
 * disk. Failures get as much attention as successes: output strings must be cleared, temporaries
 * removed and errno kept. The last test runs one table of paths through three helpers, which must
 * agree on what counts as a regular file.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string Slurp(const fs::path& p) {
    std::string s;
    // EXPECT and not ASSERT, since an ASSERT macro cannot be used in a function that returns a
    // value. After a failure the caller's comparison still runs.
    EXPECT_TRUE(plat::ReadFileBytes(p, s)) << p;
    return s;
}

void Touch(const fs::path& p, const std::string& text = "x") {
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the caller goes on. An existing file is truncated.
    std::ofstream(p) << text;
}

TEST(Files, WriteFileAtomicCreatesAndReplaces) {
    TempDir dir;
    const fs::path target = dir / "state.json";
    // The explicit length keeps the NUL byte; built from the literal alone, the string would end
    // after "a".
    const std::string binary("a\0b\xFF", 4);
    ASSERT_TRUE(plat::WriteFileAtomic(target, binary));
    EXPECT_EQ(Slurp(target), binary);

    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(plat::WriteFileAtomic(target, "second"));
    EXPECT_EQ(Slurp(target), "second");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "a replaced file keeps its permissions";
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST(Files, WriteFileAtomicFailureLeavesNoTemporary) {
    TempDir dir;
    // The target is a non-empty folder: the rename fails after the write.
    const fs::path target = dir / "taken";
    fs::create_directories(target / "inside");
    // Also shows that a failed replacement leaves the target as it was, with the folder inside it
    // still there.
    EXPECT_FALSE(plat::WriteFileAtomic(target, "data"));
    EXPECT_FALSE(fs::exists(dir / "taken.tmp"));
    EXPECT_TRUE(fs::is_directory(target / "inside"));

    EXPECT_FALSE(plat::WriteFileAtomic(dir / "missing" / "f.txt", "data"));
}

// Does nothing, but has to be installed: by default SIGUSR1 ends the process, while a handler
// merely interrupts the blocked write.
void NoteWriteAllSignal(int) {}

// Every byte arrives in order although the writes to a full pipe are cut
// short or interrupted by signals (a handler without SA_RESTART), and a
// failing write is reported with its cause.
TEST(Files, WriteAllToFdGoesOnAfterShortWritesAndSignals) {
    struct sigaction action {};
    action.sa_handler = NoteWriteAllSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // 4 MiB is far more than a pipe holds, so the writer has to block and wait for the reader many
    // times.
    std::string bytes(4 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost block could go unnoticed. The i / 4096 part
    // shifts the pattern from block to block: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    // Taken here and not in the lambda, where it would name the reader thread instead of the one
    // that writes.
    const pthread_t writer = ::pthread_self();
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        for (int reads = 1;; ++reads) {
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            received.append(chunk, static_cast<size_t>(n));
            // The full 4 MiB takes at least 1024 reads of 4096 bytes, so the writer is sent at
            // least 64 signals.
            if (reads % 16 == 0) ::pthread_kill(writer, SIGUSR1);
        }
    });
    EXPECT_TRUE(plat::WriteAllToFd(fds[1], bytes));
    ::close(fds[1]);
    // The write end must be closed before this join: the reader stops when read returns 0, which
    // happens once no writer is left. The old SIGUSR1 action comes back only after the join, when
    // no more signals can be sent.
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // data.
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";

    const struct {
        const char* path;
        int flags;
        int error;
    } failures[] = {{"/dev/full", O_WRONLY, ENOSPC}, {"/dev/null", O_RDONLY, EBADF}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        const int fd = ::open(f.path, f.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Cleared so that an error left by an earlier call cannot pass for the expected one.
        errno = 0;
        EXPECT_FALSE(plat::WriteAllToFd(fd, "some bytes"));
        EXPECT_EQ(errno, f.error);
        // Nothing to write counts as success, even on a descriptor that has just refused data.
        EXPECT_TRUE(plat::WriteAllToFd(fd, ""));
        ::close(fd);
    }
}

TEST(Files, ReadCopyMoveAndSize) {
    TempDir dir;
    // Filled beforehand to show that a failed read empties the string instead of leaving old
    // content in it.
    std::string out = "stale";
    EXPECT_FALSE(plat::ReadFileBytes(dir / "none", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(plat::ReadFileBytes(dir.path(), out)) << "a folder is not a file";

    Touch(dir / "a", "alpha");
    Touch(dir / "b", "bravo-long");
    EXPECT_EQ(plat::FileSize(dir / "a"), 5);
    EXPECT_EQ(plat::FileSize(dir / "none"), -1);
    EXPECT_EQ(plat::FileSize(dir.path()), -1);

    // The target is longer than the source, so it has to be truncated: writing over its start
    // alone would leave "alpha-long".
    EXPECT_TRUE(plat::CopyFileOverwrite(dir / "a", dir / "b"));
    EXPECT_EQ(Slurp(dir / "b"), "alpha");
    EXPECT_FALSE(plat::CopyFileOverwrite(dir / "none", dir / "b"));

    Touch(dir / "c", "charlie");
    EXPECT_TRUE(plat::MoveReplace(dir / "c", dir / "a"));
    EXPECT_EQ(Slurp(dir / "a"), "charlie");
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_TRUE(plat::FsyncPath(dir / "a"));
    EXPECT_FALSE(plat::FsyncPath(dir / "c"));
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(Files, WildcardMatchIsCaseInsensitiveWithOnlyStarAndQuestion) {
    const MatchCase cases[] = {
        {"*.dxf", "Layer_001.DXF", true},
        {"layer_???.dxf", "LAYER_012.dxf", true},
        {"layer_???.dxf", "layer_12.dxf", false},
        {"*.dxf", "layer.dxf.bak", false},
        {"[x].txt", "[X].TXT", true},  // brackets are literal
        {"[x].txt", "x.txt", false},
        {"a\\b", "a\\b", true},   // so is a backslash
        {"*.*", "README", true},  // "*.*" is everything, as on Windows
        {"*", ".hidden", true},
        {"\xC3\x84rger*", "\xC3\xA4RGER.log", true},  // case folding beyond ASCII
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Files, ListWildcardReturnsSortedRegularFiles) {
    TempDir dir;
    for (const char* name : {"beta.txt", "Alpha.TXT", "gamma.log", "[x].txt", "README"})
        Touch(dir / name);
    // The name matches *.txt, but a folder must not be listed.
    fs::create_directories(dir / "folder.txt");

    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& p : paths) out.push_back(p.filename().string());
        return out;
    };
    // Matching ignores case but the order does not: 'A' (41 hex) sorts before '[' (5B) and 'b'
    // (62).
    EXPECT_EQ(names(plat::ListWildcard(dir.path(), "*.txt")),
              (std::vector<std::string>{"Alpha.TXT", "[x].txt", "beta.txt"}));
    EXPECT_EQ(names(plat::ListWildcard(dir.path(), "*.*")).size(), 5u);
    EXPECT_TRUE(plat::ListWildcard(dir / "missing", "*").empty());
}

// Only regular files are read: a device never ends, a FIFO blocks the open
// until someone writes, and a folder or socket holds nothing to read.
TEST(Files, OnlyRegularFilesAreRead) {
    TempDir dir;
    Touch(dir / "plain", "text");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "sock").string();
    // The length of a socket path is limited by sun_path. Strictly less leaves room for the
    // closing NUL, which is there already because the address starts zeroed.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    using P = plat::FileProblem;
    const struct {
        fs::path path;
        bool regular;
        P problem;  // what the operator is told
    } cases[] = {
        {dir / "plain", true, P::None},
        {dir / "link", true, P::None},
        {dir / "dangling", false, P::Missing},
        {dir / "missing", false, P::Missing},
        {dir / "plain" / "below", false, P::Missing},                 // a file as a folder
        {dir / (std::string(300, 'x') + ".slc"), false, P::Missing},  // a name too long
        {dir / fs::path(std::string(5000, 'y')), false, P::Missing},  // a path too long
        {dir / "folder", false, P::NotAFile},
        {dir / "fifo", false, P::NotAFile},
        {dir / "sock", false, P::NotAFile},
        {"/dev/null", false, P::NotAFile},
        {"/dev/zero", false, P::NotAFile},
    };
    // The three helpers have to agree for every path: where a problem is reported, the file is not
    // regular, the read fails and the string comes back empty. Links count as what they point to.
    for (const auto& c : cases) {
        EXPECT_EQ(plat::ReadableFileProblem(c.path), c.problem) << c.path;
        EXPECT_EQ(plat::IsRegularFile(c.path), c.regular) << c.path;
        std::string out = "stale";
        EXPECT_EQ(plat::ReadFileBytes(c.path, out), c.regular) << c.path;
        EXPECT_EQ(out, c.regular ? "text" : "") << c.path;
    }
    ::close(sock);

    // A file this user may not read (root reads everything).
    Touch(dir / "locked", "text");
    fs::permissions(dir / "locked", fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(plat::ReadableFileProblem(dir / "locked"), P::NoAccess);
    }
}

}  // namespace
