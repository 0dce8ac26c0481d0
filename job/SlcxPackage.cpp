/*
 * Parses the front of a package once and then serves chunks by position. Open and OpenFd both end
 * in Parse, which fills the header, extra text, index and key; any status but kSlcxOk closes the
 * package again. StreamChunk turns an id into a place in the payload and lets the opener read,
 * check and inflate it, and ReadChunk collects that stream in memory. VerifyAll bypasses the
 * member opener: its threads share the descriptor, index and key, which they only read, and each
 * keys an opener of its own.
 */
#include "job/SlcxPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "job/SlcxWriter.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Little-endian, whatever the machine's byte order or the pointer's alignment: bytes 01 02 00 00
// give 0x0201, or 513. Without the cast, a char of 0x80 or more could sign-extend and set all the
// higher bits.
uint32_t GetU32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
uint64_t GetU64(const char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

}  // namespace

SlcxPackage::~SlcxPackage() {
    Close();
}

// Brings every field back to the closed state, so calling it twice is harmless. Open, OpenFd and
// the destructor rely on that.
void SlcxPackage::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    header_ = SlcxHeader();
    extra_.clear();
    index_.clear();
    plat::SecureWipe(key_, sizeof key_);
    hasKey_ = false;
    opener_.Reset();
    payloadStart_ = fileSize_ = 0;
}

SlcxStatus SlcxPackage::Open(const std::wstring& path) {
    Close();
    // A FIFO would block the open itself; Parse refuses any other non-file.
    if (!plat::IsRegularFile(plat::ToPath(path))) return kSlcxOpenFail;
    const int fd = ::open(plat::ToPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kSlcxOpenFail;
    return OpenFd(fd);
}

// Ownership passes before Parse runs, so a descriptor that fails to parse is closed here too and
// the caller must not close it. Fields that Parse had already filled are cleared by the same
// Close.
SlcxStatus SlcxPackage::OpenFd(int fd) {
    Close();
    fd_ = fd;
    const SlcxStatus s = Parse();
    if (s != kSlcxOk) Close();
    return s;
}

SlcxStatus SlcxPackage::Parse() {
    struct stat st {};
    // Checked on the descriptor itself, so it also covers OpenFd, and the size belongs to the very
    // file being read.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return kSlcxReadFail;
    fileSize_ = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);

    // The prefix is read once, piece by piece, each length checked before
    // its bytes are read; the digest is computed over the same bytes.
    std::string prefix;
    // Appends the next n bytes of the file. The prefix never outgrows the file, so the subtraction
    // cannot wrap, while a sum with n might. Growing may move the buffer, which is why the code
    // below keeps offsets and not pointers.
    auto take = [&](size_t n) {
        if (fileSize_ - prefix.size() < n) return false;
        const size_t at = prefix.size();
        prefix.resize(at + n);
        return SlcxPreadAll(fd_, prefix.data() + at, n, at);
    };
    if (fileSize_ < 8 || !take(8)) return kSlcxTruncated;
    if (std::memcmp(prefix.data(), "SLCX", 4) != 0) return kSlcxBadMagic;
    if (GetU32(prefix.data() + 4) > 1) return kSlcxVersionTooNew;

    if (!take(4)) return kSlcxBadHeader;
    const uint32_t headerLen = GetU32(prefix.data() + 8);
    if (headerLen == 0 || headerLen > kSlcxMaxHeader) return kSlcxBadHeader;
    if (!take(headerLen)) return kSlcxTruncated;
    const size_t headerAt = 12;

    if (!take(4)) return kSlcxBadHeader;
    const uint32_t extraLen = GetU32(prefix.data() + prefix.size() - 4);
    if (extraLen > kSlcxMaxExtra) return kSlcxBadHeader;
    if (!take(extraLen)) return kSlcxTruncated;
    const size_t extraAt = prefix.size() - extraLen;

    if (!take(4)) return kSlcxBadHeader;
    const uint32_t indexLen = GetU32(prefix.data() + prefix.size() - 4);
    // At least one whole entry is required; the loop below steps by entry size and would otherwise
    // read past the index.
    if (indexLen == 0 || indexLen % kSlcxIndexEntryBytes != 0 ||
        indexLen / kSlcxIndexEntryBytes > kSlcxMaxChunks)
        return kSlcxBadHeader;
    if (!take(indexLen)) return kSlcxTruncated;
    const size_t indexAt = prefix.size() - indexLen;
    payloadStart_ = prefix.size();

    // This view stays valid because the prefix no longer grows from here on.
    const std::string_view headerText(prefix.data() + headerAt, headerLen);
    if (!ParseSlcxHeader(headerText, header_)) return kSlcxBadHeader;
    if (header_.file_id.empty() || header_.signature.empty() || header_.wrapped_content_key.empty())
        return kSlcxBadHeader;
    if (header_.min_player_version > 1) return kSlcxVersionTooNew;
    // The file id names the package's resume file: it must stay a plain name.
    if (!SlcxFileIdIsSafe(header_.file_id)) return kSlcxBadHeader;

    static constexpr std::string_view kKind = "LOCAL1:";
    // Another kind of signature is reported as a newer format, not as a damaged file.
    if (header_.signature.compare(0, kKind.size(), kKind) != 0) return kSlcxVersionTooNew;
    uint8_t digest[32];
    if (!SlcxComputeHeaderSignature(prefix, digest)) return kSlcxCryptoFail;
    // Compared as text, so the 64 hex digits must be lowercase.
    if (header_.signature.substr(kKind.size()) != HexEncodeLower(digest, sizeof digest))
        return kSlcxBadSignature;

    // Every chunk must lie inside the payload: end <= size - P, compared
    // without any sum that could wrap.
    const uint64_t payloadSize = fileSize_ - payloadStart_;
    uint64_t largestEnd = 0;
    for (size_t at = indexAt; at < indexAt + indexLen; at += kSlcxIndexEntryBytes) {
        SlcxIndexEntry e;
        const char* p = prefix.data() + at;
        e.id = GetU64(p);
        e.offset = GetU64(p + 8);
        e.storedSize = GetU64(p + 16);
        e.rawSize = GetU64(p + 24);
        std::memcpy(e.hash16, p + 32, 16);
        if (e.rawSize < 1 || e.rawSize > kSlcxMaxRawChunk) return kSlcxBadHeader;
        if (e.storedSize < kSlcxTagBytes || e.storedSize > SlcxMaxStoredSize(e.rawSize))
            return kSlcxBadHeader;
        // Makes the sum offset + storedSize below safe: an offset near UINT64_MAX would otherwise
        // wrap to a small end and pass the payload check.
        if (e.offset > UINT64_MAX - e.storedSize) return kSlcxBadHeader;
        // emplace fails when the id is already there, so a repeated id refuses the package.
        if (!index_.emplace(e.id, e).second) return kSlcxBadHeader;
        largestEnd = std::max(largestEnd, e.offset + e.storedSize);
    }
    // Checking the largest end covers all chunks. With a payload of 1000 bytes, a chunk of 200
    // stored at 900 ends at 1100 and counts as truncated.
    if (largestEnd > payloadSize) return kSlcxTruncated;
    // A count of 0 is taken as not stated and accepted.
    if (header_.n_chunks != 0 && header_.n_chunks != index_.size()) return kSlcxBadHeader;
    extra_.assign(prefix, extraAt, extraLen);

    // Any other mode still opens, with header, extra text and index readable, but HasKey stays
    // false and chunk calls return kSlcxBadKey.
    if (header_.distribution_mode == "universal") {
        if (!SlcxUnwrapContentKey(header_.wrapped_content_key, key_)) return kSlcxBadKey;
        if (!opener_.SetKey(key_)) return kSlcxCryptoFail;
        hasKey_ = true;
    }
    return kSlcxOk;
}

SlcxStatus SlcxPackage::StreamChunk(uint64_t id, const SlcxChunkSink& sink) {
    if (fd_ < 0) return kSlcxStateError;
    if (!hasKey_) return kSlcxBadKey;
    const auto it = index_.find(id);
    if (it == index_.end()) return kSlcxChunkNotFound;
    const SlcxIndexEntry& e = it->second;
    return opener_.Open(fd_, payloadStart_ + e.offset, e, sink);
}

SlcxStatus SlcxPackage::ReadChunk(uint64_t id, std::string& out, uint64_t maxBytes) {
    out.clear();
    // Only the size limit is decided here; a closed package, a missing key or an unknown id falls
    // through to StreamChunk, which returns the matching status.
    if (fd_ >= 0 && hasKey_) {
        const auto it = index_.find(id);
        if (it != index_.end() && it->second.rawSize > maxBytes) return kSlcxBadHeader;
    }
    // Grown by what really arrives, never reserved from the declared size.
    std::string text;
    const SlcxStatus s = StreamChunk(id, [&](const char* data, size_t size) {
        text.append(data, size);
        return true;
    });
    // Pieces arrive before the chunk's last checks, so they reach the caller only after a good
    // result.
    if (s == kSlcxOk) out.swap(text);
    return s;
}

SlcxStatus SlcxPackage::VerifyAll(int threads, const std::function<void(size_t)>& progress) {
    if (fd_ < 0) return kSlcxStateError;
    if (!hasKey_) return kSlcxBadKey;
    std::vector<const SlcxIndexEntry*> entries;
    entries.reserve(index_.size());
    for (const auto& [id, e] : index_) entries.push_back(&e);
    // In file order, so the threads move forward through the payload together.
    std::sort(entries.begin(), entries.end(), [](const SlcxIndexEntry* a, const SlcxIndexEntry* b) {
        return a->offset < b->offset;
    });
    std::vector<SlcxStatus> results(entries.size(), kSlcxOk);
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> failed{false}, keyFailed{false};
    const SlcxChunkSink discard = [](const char*, size_t) { return true; };
    auto work = [&] {
        SlcxChunkOpener opener;
        if (!opener.SetKey(key_)) {
            failed = keyFailed = true;
            return;
        }
        // fetch_add gives each entry to one thread, so each result slot has a single writer and
        // needs no lock. After a failure no new entry is started, but chunks already under way are
        // finished.
        for (size_t i; !failed && (i = next.fetch_add(1)) < entries.size(); done.fetch_add(1)) {
            const SlcxIndexEntry& e = *entries[i];
            const SlcxStatus s = opener.Open(fd_, payloadStart_ + e.offset, e, discard);
            if (s != kSlcxOk) {
                results[i] = s;
                failed = true;
            }
        }
    };
    // The calling thread is one of the n. Asking for 8 threads with 3 chunks gives n = 3, so two
    // are started; 0 or less still gives 1.
    const int n = std::max(1, std::min<int>(threads, static_cast<int>(entries.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < n; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (progress) progress(done.load());
    // A thread that could not set its key has no entry to blame, hence the separate flag.
    if (keyFailed) return kSlcxCryptoFail;
    for (SlcxStatus s : results)
        if (s != kSlcxOk) return s;
    return kSlcxOk;
}
