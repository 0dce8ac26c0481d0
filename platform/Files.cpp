/*
 * Wraps POSIX and std::filesystem calls to write, copy, read, find and check files. Both
 * whole-file writers fill a ".tmp" sibling through WriteSibling and then rename it over the
 * target; they differ in whether the fsync comes before or after that rename. Data goes out
 * through WriteAllToFd, which absorbs short writes and signals. The shared state is the test hook,
 * a plain global without a lock.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Number.h"

namespace plat {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    return WriteAllToFd(fd, std::string_view(data, size));
}

// Makes the rename itself durable; failure here does not undo the write.
void FsyncFolder(const fs::path& folder) {
    // A bare name such as "a.txt" has an empty parent path, so the current folder is opened
    // instead.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::function<bool(const fs::path&)> g_shortWriteHook;

}  // namespace

void SetShortWriteHookForTest(std::function<bool(const fs::path& target)> hook) {
    g_shortWriteHook = std::move(hook);
}

namespace {

// Writes the bytes into target's ".tmp" sibling, with target's permissions when it
// exists. Returns the open descriptor, or -1 with the sibling removed.
int WriteSibling(const fs::path& target, const fs::path& tmp, std::string_view bytes) {
    // A replaced file keeps its permissions.
    mode_t mode = 0666;
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // The mask drops the file type bits: 0100640 becomes 0640.
    if (existed) mode = st.st_mode & 07777;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    bool ok = false;
    // With the hook firing, 7 bytes are cut to 3 and ok stays false, so the sibling is removed
    // below.
    if (g_shortWriteHook && g_shortWriteHook(target))
        WriteAll(fd, bytes.data(), bytes.size() / 2);  // torn: reported as a failure
    else
        ok = WriteAll(fd, bytes.data(), bytes.size());
    // open filters its mode through the umask and ignores it for a leftover ".tmp", so the exact
    // bits are set again here. A new target keeps what the umask allowed.
    if (ok && existed) ::fchmod(fd, mode);
    if (!ok) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

}  // namespace

bool WriteFileAtomic(const fs::path& target, std::string_view bytes) {
    fs::path tmp = target;
    tmp += ".tmp";
    const int fd = WriteSibling(target, tmp, bytes);
    if (fd < 0) return false;
    // Flushing before the rename keeps a crash from leaving the target's name on content that
    // never reached the disk.
    bool ok = ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after a failed fsync.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    FsyncFolder(target.parent_path());
    return true;
}

bool ReplaceFileThenSync(const fs::path& target, std::string_view bytes) {
    fs::path tmp = target;
    tmp += ".tmp";
    const int fd = WriteSibling(target, tmp, bytes);
    if (fd < 0) return false;
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // The descriptor follows the file, not its name, so this flushes what is now the target. From
    // here on nothing is unlinked, since the ".tmp" name is gone.
    bool ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    FsyncFolder(target.parent_path());
    return ok;
}

bool FsyncPath(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool MoveReplace(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool WriteAllToFd(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so callers that read it get EIO; returning also
            // avoids looping forever.
            if (n == 0) errno = EIO;
            return false;
        }
        // After 4 of 10 bytes, the next round offers the remaining 6.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyFileOverwrite(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool ReadFileBytes(const fs::path& p, std::string& out) {
    out.clear();
    if (!IsRegularFile(p)) return false;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The size is only a hint for the reservation. The loop reads until end of file, so a file
    // that grows meanwhile is still taken in.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            // Drops the part already read, so a false result leaves `out` empty.
            out.clear();
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Windows knows only '*' and '?': brackets and backslashes are literal.
    // "*.*" matches every name, with or without a dot, as on Windows.
    if (pattern == "*.*") pattern = "*";
    std::string pat;
    pat.reserve(pattern.size() * 2);
    for (char c : pattern) {
        // Escapes what fnmatch would treat as special: "a[1].txt" becomes "a\[1\].txt".
        if (c == '[' || c == ']' || c == '\\') pat.push_back('\\');
        pat.push_back(c);
    }
    const std::string nm(name);
    ScopedCLocale utf8;  // case folding beyond ASCII
    // Without FNM_PERIOD or FNM_PATHNAME, '*' also matches a leading dot, so "*" finds ".hidden".
    return ::fnmatch(pat.c_str(), nm.c_str(), FNM_CASEFOLD) == 0;
}

std::vector<fs::path> ListWildcard(const fs::path& folder, std::string_view pattern) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    for (const fs::directory_entry& e : it) {
        // An entry that cannot be examined is skipped and does not end the listing.
        std::error_code ec2;
        if (!e.is_regular_file(ec2)) continue;
        if (WildcardMatch(pattern, e.path().filename().native())) found.push_back(e.path());
    }
    // Directory order is unspecified. This order is case-sensitive, unlike the matching: "B.log"
    // comes before "a.log".
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return found;
}

bool IsRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileProblem ReadableFileProblem(const fs::path& p) {
    struct stat st {};
    // EACCES here means a folder on the way to the file may not be searched; other errors count as
    // Missing.
    if (::stat(p.c_str(), &st) != 0)
        return errno == EACCES ? FileProblem::NoAccess : FileProblem::Missing;
    if (!S_ISREG(st.st_mode)) return FileProblem::NotAFile;
    return ::access(p.c_str(), R_OK) == 0 ? FileProblem::None : FileProblem::NoAccess;
}

long long FileSize(const fs::path& p) {
    struct stat st {};
    // -1 keeps a failure apart from an empty file, whose size is 0.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace plat
