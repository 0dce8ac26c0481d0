#pragma once
// A small ZIP reader and writer for stored (uncompressed) entries of project
// files and debug packages. The writer holds each entry's bytes once and
// streams the archive to disk; the reader walks the file's headers and reads
// an entry's bytes from the file only when asked, so a project of a few
// hundred megabytes is never held whole to be opened.
//
// Archives written hold, per entry, a local header with the name and the data,
// then one central-directory header per entry and the end record; no ZIP64, no
// data descriptors, no comments, time stamps 0. The reader accepts any archive
// with that standard layout and skips entries that are compressed or damaged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "log is a core library: no wx headers here"
#endif

// One entry to be written. The name is an 8-bit byte string written as given;
// callers use '/' as the folder separator.
struct ZipEntry {
    std::string name;
    std::string data;         // the entry's bytes
    std::uint32_t crc32 = 0;  // of `data`, computed when the entry is added
};

// ZIP (ISO-HDLC) CRC-32 of a byte range.
std::uint32_t ZipCrc32(const void* data, std::size_t size);

// Collects entries and writes them as one archive. Entries keep the order in
// which they were added; duplicate names are written as they come.
class ZipWriter {
public:
    void AddEntry(const std::string& name, const std::vector<std::uint8_t>& bytes);
    // Takes the bytes over without a copy (a part's geometry can be hundreds
    // of megabytes).
    void AddEntry(const std::string& name, std::string&& bytes);
    // Entry whose bytes are those of an 8-bit text (UTF-8 JSON, for example).
    void AddText(const std::string& name, const std::string& text);

    // Writes the archive to target + ".tmp", syncs it to disk and moves it
    // over `target`. True when the complete archive is on disk under the
    // target name. False, with the target untouched and no ".tmp" left, when
    // the file cannot be written or moved, or when a size, an offset, the
    // entry count or a name length does not fit its field (32-bit sizes and
    // offsets, 16-bit count and name).
    bool Write(const std::wstring& target) const;

    // Lowers the largest value a 32-bit size or offset field may take, so tests
    // reach the overflow path without gigabytes of data.
    void SetMaxField32ForTest(std::uint32_t max) { maxField32_ = max; }

private:
    std::vector<ZipEntry> entries_;
    std::uint32_t maxField32_ = 0xFFFFFFFFu;
};

// The stored entries of one archive, by name (bytewise order). A later entry
// of the same name replaces an earlier one. The archive stays open until the
// reader is destroyed or opens another; the bytes are read from it on demand.
class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // False only when the file cannot be read or holds no end record. Entries
    // that are compressed, whose headers or data reach past the end of the
    // file, or whose local header or data overlap those of an entry already
    // kept (in central-directory order) are left out and the result is still
    // true. The entries kept never add up to more than the file's size.
    bool Open(const std::wstring& path);

    // True when the archive has the entry (exact, case-sensitive name).
    bool Contains(const std::string& name) const;
    // The entry's size in bytes; 0 when there is no such entry.
    std::uint64_t SizeOf(const std::string& name) const;
    // The entry's bytes, read from the file now; nothing when there is no
    // such entry or the file no longer holds all of them (it was cut short
    // since Open).
    std::optional<std::vector<std::uint8_t>> Read(const std::string& name) const;
    // Hands the entry's bytes to `sink` in order, in pieces of at most
    // kReadPiece bytes, without holding more than one piece. False when there
    // is no such entry, the file no longer holds all of them, or `sink`
    // returned false.
    bool ReadInPieces(const std::string& name,
                      const std::function<bool(const std::uint8_t*, std::size_t)>& sink) const;
    static constexpr std::size_t kReadPiece = std::size_t{1} << 20;

    // All entry names in ascending bytewise order.
    std::vector<std::string> EntryNames() const;
    // The entries Open left out, in central-directory order: by name, or as
    // "#n" (the 1-based place in the directory) when the name itself lies
    // past the end of the file or the directory ends before its count.
    const std::vector<std::string>& Skipped() const { return skipped_; }

private:
    struct Place {
        std::uint64_t offset = 0;  // of the entry's data in the file
        std::uint64_t size = 0;
    };
    void Close();

    std::map<std::string, Place> entries_;
    std::vector<std::string> skipped_;
    int fd_ = -1;  // the open archive
};
