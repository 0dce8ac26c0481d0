#include "log/StoredZip.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Record sizes and signatures of the standard ZIP layout (little-endian).
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint32_t kLocalSig = 0x04034B50u;
constexpr std::uint32_t kCentralSig = 0x02014B50u;
constexpr std::uint32_t kEndSig = 0x06054B50u;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint64_t kMaxField16 = 0xFFFF;

const std::array<std::uint32_t, 256>& CrcTable() {
    // Built once on first use (thread-safe static initialisation), read-only after.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void Put16(std::vector<std::uint8_t>& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, (v >> 16) & 0xFFFF);
}

void PutBytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Where each entry's local header starts, the central directory's offset
// and size. False when a value does not fit its field.
struct ArchiveLayout {
    std::vector<std::uint64_t> localOffsets;
    std::uint64_t centralOffset = 0;
    std::uint64_t centralSize = 0;
};

bool PlanArchive(const std::vector<ZipEntry>& entries, std::uint64_t max32, ArchiveLayout& layout) {
    if (entries.size() > kMaxField16) return false;
    layout.localOffsets.clear();
    layout.localOffsets.reserve(entries.size());
    std::uint64_t offset = 0;
    std::uint64_t central = 0;
    for (const ZipEntry& e : entries) {
        if (e.name.size() > kMaxField16 || e.data.size() > max32 || offset > max32) return false;
        layout.localOffsets.push_back(offset);
        offset += kLocalHeaderSize + e.name.size() + e.data.size();
        central += kCentralHeaderSize + e.name.size();
    }
    if (offset > max32 || central > max32) return false;
    layout.centralOffset = offset;
    layout.centralSize = central;
    return true;
}

void PutLocalHeader(std::vector<std::uint8_t>& out, const ZipEntry& e) {
    Put32(out, kLocalSig);
    Put16(out, kVersionNeeded);
    Put16(out, 0);  // flags
    Put16(out, kMethodStored);
    Put16(out, 0);  // time
    Put16(out, 0);  // date
    Put32(out, e.crc32);
    Put32(out, e.data.size());  // compressed size
    Put32(out, e.data.size());  // uncompressed size
    Put16(out, e.name.size());
    Put16(out, 0);  // extra length
    PutBytes(out, e.name.data(), e.name.size());
}

// The central directory and the end record, which follow the entries.
std::vector<std::uint8_t> ArchiveTail(const std::vector<ZipEntry>& entries,
                                      const ArchiveLayout& layout) {
    std::vector<std::uint8_t> out;
    out.reserve(layout.centralSize + kEndRecordSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        Put32(out, kCentralSig);
        Put16(out, 0);  // version made by
        Put16(out, kVersionNeeded);
        Put16(out, 0);  // flags
        Put16(out, kMethodStored);
        Put16(out, 0);  // time
        Put16(out, 0);  // date
        Put32(out, e.crc32);
        Put32(out, e.data.size());
        Put32(out, e.data.size());
        Put16(out, e.name.size());
        Put16(out, 0);  // extra length
        Put16(out, 0);  // comment length
        Put16(out, 0);  // disk number start
        Put16(out, 0);  // internal attributes
        Put32(out, 0);  // external attributes
        Put32(out, layout.localOffsets[i]);
        PutBytes(out, e.name.data(), e.name.size());
    }
    Put32(out, kEndSig);
    Put16(out, 0);  // this disk
    Put16(out, 0);  // disk with the central directory
    Put16(out, entries.size());
    Put16(out, entries.size());
    Put32(out, layout.centralSize);
    Put32(out, layout.centralOffset);
    Put16(out, 0);  // comment length
    return out;
}

void RemoveQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Writes all of a byte range to `fd`, continuing partial writes.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates (or truncates) `path` and writes the archive into it entry by
// entry, straight from the entries' own bytes: a project of a few hundred
// megabytes is never assembled a second time in memory. Syncs it; any error
// gives false.
bool WriteArchiveFile(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const ArchiveLayout& layout, bool& created) {
    created = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    created = true;
    bool ok = true;
    std::vector<std::uint8_t> header;
    for (const ZipEntry& e : entries) {
        header.clear();
        PutLocalHeader(header, e);
        if (!WriteAll(fd, header.data(), header.size()) ||
            !WriteAll(fd, e.data.data(), e.data.size())) {
            ok = false;
            break;
        }
    }
    if (ok) {
        const std::vector<std::uint8_t> tail = ArchiveTail(entries, layout);
        ok = WriteAll(fd, tail.data(), tail.size());
    }
    // On disk before the rename, so a crash right after it cannot leave an
    // empty or partial archive under the target name.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Little-endian fields of a header read from the file.
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}

// Reads `size` bytes at `pos` of `fd` into `out`; false on an error or when
// the file ends before them.
bool ReadAt(int fd, std::uint64_t pos, void* out, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The archive's bytes read a window at a time, for the walk over its
// headers: the walk only moves forward through the central directory, so
// the directory is read about once whatever its size.
class FileWindow {
public:
    FileWindow(int fd, std::uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

    // True when `len` bytes from `pos` lie inside the file. 64-bit arithmetic
    // on values read as at most 32 bits, so offset + size never wraps around.
    bool Fits(std::uint64_t pos, std::uint64_t len) const {
        return pos <= fileSize_ && len <= fileSize_ - pos;
    }

    // The `len` bytes at `pos` (which Fits; `len` at most a name's 65,535
    // bytes plus a header), valid until the next call; null when the file
    // cannot be read there.
    const std::uint8_t* At(std::uint64_t pos, std::size_t len) {
        if (pos < start_ || pos + len > start_ + filled_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, fileSize_ - pos));
            if (want < len || !ReadAt(fd_, pos, buffer_.data(), want)) {
                filled_ = 0;
                return nullptr;
            }
            start_ = pos;
            filled_ = want;
        }
        return buffer_.data() + (pos - start_);
    }

private:
    static constexpr std::size_t kWindow = std::size_t{128} << 10;
    int fd_;
    std::uint64_t fileSize_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kWindow);
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// The place of the last end record (searched backwards, so a trailing
// comment is passed over), read a piece at a time. False when the file holds
// none or cannot be read.
bool FindEndRecord(int fd, std::uint64_t fileSize, std::uint64_t& end) {
    constexpr std::uint64_t kPiece = std::uint64_t{64} << 10;
    std::vector<std::uint8_t> piece(kPiece + 3);
    std::uint64_t top = fileSize - kEndRecordSize;  // the last place a record may start
    for (;;) {
        const std::uint64_t low = top >= kPiece - 1 ? top - (kPiece - 1) : 0;
        const std::size_t len = static_cast<std::size_t>(top - low + 4);
        if (!ReadAt(fd, low, piece.data(), len)) return false;
        for (std::uint64_t at = top + 1; at-- > low;) {
            if (Get32(piece.data() + (at - low)) == kEndSig) {
                end = at;
                return true;
            }
        }
        if (low == 0) return false;
        top = low - 1;
    }
}

// Byte ranges [begin, end) of the file taken by the entries kept so far.
class KeptRanges {
public:
    // Takes the range and returns true when it overlaps none taken before.
    bool Claim(std::uint64_t begin, std::uint64_t end) {
        auto next = ranges_.lower_bound(begin);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin() && std::prev(next)->second > begin) return false;
        ranges_.emplace_hint(next, begin, end);
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // begin -> end
};

}  // namespace

std::uint32_t ZipCrc32(const void* data, std::size_t size) {
    const auto& table = CrcTable();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void ZipWriter::AddEntry(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    AddEntry(name, std::string(bytes.begin(), bytes.end()));
}

void ZipWriter::AddEntry(const std::string& name, std::string&& bytes) {
    ZipEntry e;
    e.name = name;
    e.data = std::move(bytes);
    e.crc32 = ZipCrc32(e.data.data(), e.data.size());
    entries_.push_back(std::move(e));
}

void ZipWriter::AddText(const std::string& name, const std::string& text) {
    AddEntry(name, std::string(text));
}

bool ZipWriter::Write(const std::wstring& target) const {
    ArchiveLayout layout;
    if (!PlanArchive(entries_, maxField32_, layout)) return false;

    const std::filesystem::path targetPath = plat::ToPath(target);
    const std::filesystem::path tmpPath = plat::ToPath(target + L".tmp");
    bool created = false;
    if (!WriteArchiveFile(tmpPath, entries_, layout, created)) {
        if (created) RemoveQuietly(tmpPath);
        return false;
    }

    std::error_code ec;
    const bool targetExists = std::filesystem::exists(targetPath, ec);
    bool moved = plat::MoveReplace(tmpPath, targetPath);
    if (!moved && targetExists) {
        // Another program may hold the old archive briefly: one retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moved = plat::MoveReplace(tmpPath, targetPath);
    }
    if (!moved) {
        RemoveQuietly(tmpPath);
        return false;
    }
    return true;
}

ZipReader::~ZipReader() {
    Close();
}

void ZipReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    entries_.clear();
    skipped_.clear();
}

bool ZipReader::Open(const std::wstring& path) {
    Close();
    const std::filesystem::path archive = plat::ToPath(path);
    if (!plat::IsRegularFile(archive)) return false;
    fd_ = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t end = 0;
    if (fileSize < kEndRecordSize || !FindEndRecord(fd_, fileSize, end)) {
        Close();
        return false;
    }
    FileWindow file(fd_, fileSize);
    const std::uint8_t* endRecord = file.At(end, kEndRecordSize);
    if (!endRecord) {
        Close();
        return false;
    }
    const std::uint16_t count = Get16(endRecord + 10);
    std::uint64_t pos = Get32(endRecord + 16);
    KeptRanges kept;
    bool readable = true;

    auto skip = [&](std::uint32_t place, bool named, std::uint64_t namePos, std::uint16_t nameLen) {
        const std::uint8_t* name = named ? file.At(namePos, nameLen) : nullptr;
        if (named && !name) readable = false;
        skipped_.push_back(name ? std::string(reinterpret_cast<const char*>(name), nameLen)
                                : "#" + std::to_string(place));
    };
    for (std::uint16_t i = 0; i < count && readable; ++i) {
        const std::uint8_t* header =
            file.Fits(pos, kCentralHeaderSize) ? file.At(pos, kCentralHeaderSize) : nullptr;
        if (!header || Get32(header) != kCentralSig) {
            readable = header || !file.Fits(pos, kCentralHeaderSize);
            for (std::uint32_t rest = i; rest < count; ++rest) skip(rest + 1, false, 0, 0);
            break;
        }
        const std::uint16_t method = Get16(header + 10);
        const std::uint32_t size = Get32(header + 20);
        const std::uint16_t nameLen = Get16(header + 28);
        const std::uint16_t extraLen = Get16(header + 30);
        const std::uint16_t commentLen = Get16(header + 32);
        const std::uint64_t local = Get32(header + 42);
        const std::uint64_t namePos = pos + kCentralHeaderSize;
        pos = namePos + nameLen + extraLen + commentLen;

        // A name running past the end of the file marks a damaged header.
        const bool named = file.Fits(namePos, nameLen);
        std::uint8_t localHeader[kLocalHeaderSize];
        const bool hasLocal = file.Fits(local, kLocalHeaderSize);
        if (hasLocal && !ReadAt(fd_, local, localHeader, sizeof localHeader)) {
            readable = false;
            break;
        }
        if (method != kMethodStored || !named || !hasLocal || Get32(localHeader) != kLocalSig) {
            skip(i + 1u, named, namePos, nameLen);
            continue;
        }
        const std::uint64_t dataPos =
            local + kLocalHeaderSize + Get16(localHeader + 26) + Get16(localHeader + 28);
        // Entries that share a local header or data would hand out the same
        // bytes again for each of them: 65,535 such entries turn a few
        // megabytes into gigabytes. Kept entries never overlap, so what is
        // kept is bounded by the file's size; an overlapping entry counts as
        // damaged.
        if (!file.Fits(dataPos, size) || !kept.Claim(local, dataPos + size)) {
            skip(i + 1u, true, namePos, nameLen);
            continue;
        }
        const std::uint8_t* name = file.At(namePos, nameLen);
        if (!name) {
            readable = false;
            break;
        }
        entries_[std::string(reinterpret_cast<const char*>(name), nameLen)] = {dataPos, size};
    }
    // The file could not be read where it said it had bytes (a read error,
    // or it was cut short while being read).
    if (!readable) {
        Close();
        return false;
    }
    return true;
}

bool ZipReader::Contains(const std::string& name) const {
    return entries_.count(name) > 0;
}

std::uint64_t ZipReader::SizeOf(const std::string& name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second.size;
}

std::optional<std::vector<std::uint8_t>> ZipReader::Read(const std::string& name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(it->second.size));
    if (!ReadAt(fd_, it->second.offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

bool ZipReader::ReadInPieces(
    const std::string& name,
    const std::function<bool(const std::uint8_t*, std::size_t)>& sink) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    const Place place = it->second;
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, place.size)));
    for (std::uint64_t done = 0; done < place.size;) {
        const std::size_t len =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, place.size - done));
        if (!ReadAt(fd_, place.offset + done, piece.data(), len) || !sink(piece.data(), len))
            return false;
        done += len;
    }
    return true;
}

std::vector<std::string> ZipReader::EntryNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& kv : entries_) names.push_back(kv.first);
    return names;
}
