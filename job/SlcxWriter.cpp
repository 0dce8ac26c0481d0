/*
 * Builds a package in two stages, because the prefix with its index stands before the payload but
 * is complete only after the last chunk. Begin draws a fresh key and opens a temporary payload
 * file; the Add methods append sealed chunks there and record each one in the index. Finalize
 * signs the prefix, writes it to a second temporary file, copies the payload behind it and renames
 * the result over the output. Abort, also run by Begin and the destructor, drops an unfinished
 * payload and wipes the key.
 */
#include "job/SlcxWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

constexpr size_t kIoSlice = size_t(1) << 30;  // bytes per system call at most
constexpr size_t kCopyBlock = 4194304;        // bytes, final copy

void Unlink(const std::wstring& path) {
    ::unlink(plat::ToPath(path).c_str());
}

// deflateEnd on every way out.
class Deflater {
public:
    explicit Deflater(int level) { ok_ = deflateInit(&z_, level) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool Ok() const { return ok_; }
    z_stream& Stream() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

// Reads `in` to its end, compresses (level 3, as SlcxChunkSealer), encrypts
// and hashes it piece by piece and writes the stored chunk to `out`.
SlcxStatus SealFromFd(plat::AesGcm& cipher, uint64_t id, int in, int out, uint64_t& rawSize,
                      uint64_t& storedSize, uint8_t hash16[16]) {
    Deflater deflater(3);
    if (!deflater.Ok()) return kSlcxCompressFail;
    z_stream& z = deflater.Stream();
    uint8_t nonce[12];
    SlcxChunkNonce(id, nonce);
    plat::Sha256Stream sha;
    if (!cipher.EncryptBegin(nonce)) return kSlcxCryptoFail;
    std::vector<uint8_t> raw(kSlcxPieceBytes), packed(kSlcxPieceBytes), sealed(kSlcxPieceBytes);
    for (bool end = false; !end;) {
        const ssize_t n = ::read(in, raw.data(), raw.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kSlcxReadFail;
        // Counted while reading, so after a failure it holds what was read up to then.
        rawSize += static_cast<uint64_t>(n);
        if (rawSize > kSlcxMaxRawChunk) return kSlcxStateError;
        // A read of 0 bytes still goes through deflate once, with Z_FINISH and no input, to drain
        // what zlib holds back.
        end = n == 0;
        // An empty chunk is refused because the reader rejects a raw size below 1.
        if (end && rawSize == 0) return kSlcxStateError;
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer means more may be waiting, so deflate runs again; space left over
        // means this input is used up.
        do {
            z.next_out = packed.data();
            z.avail_out = static_cast<uInt>(packed.size());
            // Z_BUF_ERROR is no failure here: it comes when the round before filled the buffer
            // exactly and nothing remains, and then got is 0.
            if (deflate(&z, end ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
                return kSlcxCompressFail;
            const size_t got = packed.size() - z.avail_out;
            // The hash runs over the encrypted bytes and then the tag, exactly as stored, so it
            // can be checked without decrypting.
            if (!cipher.EncryptUpdate(packed.data(), got, sealed.data()) ||
                !sha.Update(sealed.data(), got))
                return kSlcxCryptoFail;
            if (got > 0 && !SlcxWriteAll(out, sealed.data(), got)) return kSlcxWriteFail;
            storedSize += got;
        } while (z.avail_out == 0);
    }
    uint8_t tag[kSlcxTagBytes];
    uint8_t digest[32];
    if (!cipher.EncryptFinish(tag) || !sha.Update(tag, sizeof tag) || !sha.Finish(digest))
        return kSlcxCryptoFail;
    if (!SlcxWriteAll(out, tag, sizeof tag)) return kSlcxWriteFail;
    storedSize += sizeof tag;
    // The index keeps only the first 16 of the 32 digest bytes.
    std::memcpy(hash16, digest, 16);
    return kSlcxOk;
}

}  // namespace

// Carries on after short writes and interrupted calls; false means that part of the data may
// already be written. A size of 0 succeeds without a system call.
bool SlcxWriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size < kIoSlice ? size : kIoSlice);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// All or nothing for the caller: reaching the end of the file before `size` bytes is a failure.
// pread leaves the file position alone, so several threads can use one descriptor.
bool SlcxPreadAll(int fd, void* data, size_t size, uint64_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n =
            ::pread(fd, p, size < kIoSlice ? size : kIoSlice, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

SlcxWriter::~SlcxWriter() {
    Abort();
}

// Leaves the payload file on disk and the index in place; Abort and Finalize deal with those
// themselves.
void SlcxWriter::CloseAndWipe() {
    if (payloadFd_ >= 0) ::close(payloadFd_);
    payloadFd_ = -1;
    plat::SecureWipe(key_, sizeof key_);
    sealer_.Reset();
    open_ = false;
}

void SlcxWriter::Abort() {
    // Must be read before CloseAndWipe resets both fields. After a completed Finalize it is false,
    // so the destructor removes nothing.
    const bool hadPayload = payloadFd_ >= 0 || open_;
    CloseAndWipe();
    if (hadPayload && !payloadPath_.empty()) Unlink(payloadPath_);
    index_.clear();
    ids_.clear();
    payloadSize_ = 0;
}

// Discards any package still under way first. Each call draws a new key, so chunks sealed for an
// earlier package cannot be added to this one.
SlcxStatus SlcxWriter::Begin(const std::wstring& outputPath) {
    Abort();
    output_ = outputPath;
    payloadPath_ = outputPath + L".payload.tmp";
    if (!plat::RandomBytes(key_, sizeof key_) || !sealer_.SetKey(key_)) {
        plat::SecureWipe(key_, sizeof key_);
        return kSlcxCryptoFail;
    }
    payloadFd_ =
        ::open(plat::ToPath(payloadPath_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (payloadFd_ < 0) {
        CloseAndWipe();
        return kSlcxOpenFail;
    }
    index_.clear();
    ids_.clear();
    payloadSize_ = 0;
    open_ = true;
    return kSlcxOk;
}

// Gives a caller's own sealer this package's key, so that chunks can be sealed elsewhere and
// handed to AddSealedChunk. Refused when no package is under way.
bool SlcxWriter::KeySealer(SlcxChunkSealer& sealer) const {
    return open_ && sealer.SetKey(key_);
}

// Applies the limits the reader enforces on raw size and chunk count. A repeated id must be
// refused: the nonce is derived from the id, and using one twice under the same key breaks
// AES-GCM; the reader would reject the index as well.
SlcxStatus SlcxWriter::CheckAdd(uint64_t id, size_t size) const {
    if (!open_ || size == 0 || size > kSlcxMaxRawChunk || index_.size() >= kSlcxMaxChunks ||
        ids_.count(id))
        return kSlcxStateError;
    return kSlcxOk;
}

SlcxStatus SlcxWriter::AddChunk(uint64_t id, const uint8_t* data, size_t size) {
    if (!data) return kSlcxStateError;
    if (const SlcxStatus s = CheckAdd(id, size)) return s;
    uint8_t hash16[16];
    if (const SlcxStatus s = sealer_.Seal(id, data, size, hash16)) return s;
    return Append(id, sealer_.Stored(), size, hash16);
}

// The chunk must have been sealed under the same id with a sealer keyed by KeySealer; only sizes
// and id are checked here, and the hash is stored as given. Chunks land in the payload in call
// order.
SlcxStatus SlcxWriter::AddSealedChunk(uint64_t id, std::string_view stored, uint64_t rawSize,
                                      const uint8_t hash16[16]) {
    // Tested before the cast below, which could cut a large value short where size_t has 32 bits.
    if (rawSize > kSlcxMaxRawChunk) return kSlcxStateError;
    if (const SlcxStatus s = CheckAdd(id, static_cast<size_t>(rawSize))) return s;
    if (stored.size() < kSlcxTagBytes) return kSlcxStateError;
    return Append(id, stored, rawSize, hash16);
}

SlcxStatus SlcxWriter::Append(uint64_t id, std::string_view stored, uint64_t rawSize,
                              const uint8_t hash16[16]) {
    if (!SlcxWriteAll(payloadFd_, stored.data(), stored.size())) return kSlcxWriteFail;
    Record(id, stored.size(), rawSize, hash16);
    return kSlcxOk;
}

// Called once the chunk's bytes are in the payload file, because the offset is the payload size
// before it. Stored sizes of 100 and 50 give offsets 0 and 100, and payloadSize_ ends at 150.
void SlcxWriter::Record(uint64_t id, uint64_t storedSize, uint64_t rawSize,
                        const uint8_t hash16[16]) {
    SlcxIndexEntry e;
    e.id = id;
    e.offset = payloadSize_;
    e.storedSize = storedSize;
    e.rawSize = rawSize;
    std::memcpy(e.hash16, hash16, 16);
    index_.push_back(e);
    ids_.insert(id);
    payloadSize_ += storedSize;
}

// Seals straight into the payload file, so the chunk is never held whole. On failure the file is
// cut back to payloadSize_ and the position moved there too: ftruncate alone leaves the position
// beyond the end, and the next write would leave a gap that the recorded offsets do not count.
SlcxStatus SlcxWriter::AddChunkFromFd(uint64_t id, int fd, uint64_t& rawSize) {
    rawSize = 0;
    if (const SlcxStatus s = CheckAdd(id, 1)) return s;  // the size is known at the end
    plat::AesGcm cipher;
    if (!cipher.SetKey(key_)) return kSlcxCryptoFail;
    uint64_t storedSize = 0;
    uint8_t hash16[16];
    const SlcxStatus s = SealFromFd(cipher, id, fd, payloadFd_, rawSize, storedSize, hash16);
    if (s == kSlcxOk) {
        Record(id, storedSize, rawSize, hash16);
        return kSlcxOk;
    }
    // Whatever of the chunk reached the payload goes again.
    if (::ftruncate(payloadFd_, static_cast<off_t>(payloadSize_)) != 0 ||
        ::lseek(payloadFd_, static_cast<off_t>(payloadSize_), SEEK_SET) < 0)
        return kSlcxWriteFail;
    return s;
}

// Fills in the caller's header as it goes. A failure before the payload is closed leaves the
// writer open with its chunks; after that point every exit goes through `fail` and closes it.
SlcxStatus SlcxWriter::Finalize(SlcxHeader& header, std::string_view extra) {
    if (!open_ || index_.empty()) return kSlcxStateError;
    if (extra.size() > kSlcxMaxExtra) return kSlcxBadHeader;
    if (header.file_id.empty()) header.file_id = plat::NewUuidString();
    if (header.created_at.empty()) {
        const plat::LocalTime t = plat::NowLocal();
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(t.year),
                      unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                      unsigned(t.second));
        header.created_at = text;
    }
    // Still empty only when no UUID could be made.
    if (header.file_id.empty()) return kSlcxCryptoFail;
    header.n_chunks = static_cast<uint32_t>(index_.size());
    // Always wrapped with the universal key, whatever the mode says.
    if (!SlcxWrapContentKey(key_, header.wrapped_content_key)) return kSlcxCryptoFail;
    // The digest is taken with 64 zeros in the place of the signature. The real one is also 64 hex
    // digits, so putting it in changes no length in the prefix.
    header.signature = "LOCAL1:" + std::string(64, '0');
    std::string json = header.ToJson();
    if (json.size() > kSlcxMaxHeader) return kSlcxBadHeader;
    std::string prefix = BuildSlcxPrefix(json, extra, index_);
    uint8_t digest[32];
    if (!SlcxComputeHeaderSignature(prefix, digest)) return kSlcxCryptoFail;
    header.signature = "LOCAL1:" + HexEncodeLower(digest, sizeof digest);
    json = header.ToJson();
    if (json.size() > kSlcxMaxHeader) return kSlcxBadHeader;
    prefix = BuildSlcxPrefix(json, extra, index_);

    // From here on the writer closes whatever happens.
    ::close(payloadFd_);
    payloadFd_ = -1;
    const std::wstring tmp = output_ + L".tmp";
    // Also the way out on success. removeTmp is false when the file could not be opened or has
    // already been renamed.
    auto fail = [&](SlcxStatus s, bool removeTmp) {
        if (removeTmp) Unlink(tmp);
        Unlink(payloadPath_);
        CloseAndWipe();
        index_.clear();
        ids_.clear();
        return s;
    };
    const int out =
        ::open(plat::ToPath(tmp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(kSlcxOpenFail, false);
    bool ok = SlcxWriteAll(out, prefix.data(), prefix.size());
    // Opened anew because the writer's own descriptor was write-only.
    const int in = ok ? ::open(plat::ToPath(payloadPath_).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ok = ok && in >= 0;
    if (ok) {
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::string block(kCopyBlock, '\0');
        uint64_t left = payloadSize_;
        while (ok && left > 0) {
            // A payload of 10 MiB is copied as 4, 4 and 2 MiB.
            const size_t want = left < kCopyBlock ? static_cast<size_t>(left) : kCopyBlock;
            ssize_t n = ::read(in, block.data(), want);
            if (n < 0 && errno == EINTR) continue;
            // End of file while bytes are still due means the payload is shorter than the index
            // says, so it counts as a failure.
            ok = n > 0 && SlcxWriteAll(out, block.data(), static_cast<size_t>(n));
            if (ok) left -= static_cast<uint64_t>(n);
        }
    }
    if (in >= 0) ::close(in);
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    ok = ok && ::fsync(out) == 0;
    // close comes first in the expression so that it runs even after an earlier failure.
    ok = (::close(out) == 0) && ok;
    if (!ok) return fail(kSlcxWriteFail, true);
    // Both names are in the same folder, so the rename replaces an existing package in one step;
    // until then that file is untouched.
    if (::rename(plat::ToPath(tmp).c_str(), plat::ToPath(output_).c_str()) != 0)
        return fail(kSlcxWriteFail, true);
    return fail(kSlcxOk, false);
}
