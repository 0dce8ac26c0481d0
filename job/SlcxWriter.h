#pragma once
// Builds a slice package: chunks are sealed (compressed, encrypted, hashed)
// and streamed to "<output>.payload.tmp" as they come; Finalize writes the
// signed prefix and the payload to "<output>.tmp" and renames it over the
// output. After any failure nothing of the new package remains and an older
// file at the output path is untouched. Writes nothing to the log.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "job/SlcxFormat.h"

class SlcxWriter {
public:
    SlcxWriter() = default;
    ~SlcxWriter();
    SlcxWriter(const SlcxWriter&) = delete;
    SlcxWriter& operator=(const SlcxWriter&) = delete;

    // A fresh content key and an empty payload file: 12 when no key can be
    // made, 1 when the payload file cannot be created.
    SlcxStatus Begin(const std::wstring& outputPath);
    // 13 when not open, empty, above 512 MiB, past 1,000,000 chunks or a
    // repeated id; else the sealing and writing results (11, 12, 3).
    SlcxStatus AddChunk(uint64_t id, const uint8_t* data, size_t size);
    // A chunk read from `fd` to its end in pieces of kSlcxPieceBytes and
    // sealed straight into the payload, never held whole: `rawSize`
    // receives the bytes read. 2 when the file cannot be read, 13 when it
    // holds nothing or more than 512 MiB, else as AddChunk. After a failure
    // nothing of the chunk stays in the package and the writer goes on.
    SlcxStatus AddChunkFromFd(uint64_t id, int fd, uint64_t& rawSize);
    // Keys another sealer with this package's content key, so that chunks
    // can be sealed on other threads and added with AddSealedChunk.
    bool KeySealer(SlcxChunkSealer& sealer) const;
    // A chunk sealed by such a sealer; the same limits as AddChunk.
    SlcxStatus AddSealedChunk(uint64_t id, std::string_view stored, uint64_t rawSize,
                              const uint8_t hash16[16]);
    // Fills file_id, created_at (each only when empty), n_chunks,
    // wrapped_content_key and signature of `header` and moves the package
    // into place. From the writing of "<output>.tmp" on the writer is closed
    // whatever the result; before that a failure leaves it open.
    SlcxStatus Finalize(SlcxHeader& header, std::string_view extra);
    // Deletes the payload file and wipes the key; the writer is closed.
    void Abort();

    bool IsOpen() const { return open_; }
    size_t ChunkCount() const { return index_.size(); }

private:
    SlcxStatus CheckAdd(uint64_t id, size_t size) const;
    SlcxStatus Append(uint64_t id, std::string_view stored, uint64_t rawSize,
                      const uint8_t hash16[16]);
    void Record(uint64_t id, uint64_t storedSize, uint64_t rawSize, const uint8_t hash16[16]);
    void CloseAndWipe();

    std::wstring output_, payloadPath_;
    int payloadFd_ = -1;
    uint8_t key_[32] = {};
    SlcxChunkSealer sealer_;
    std::vector<SlcxIndexEntry> index_;
    std::unordered_set<uint64_t> ids_;
    uint64_t payloadSize_ = 0;
    bool open_ = false;
};

// Whole-buffer transfer on a file descriptor, at most 1 GiB per call; a
// failed call or one that moves nothing gives false.
bool SlcxWriteAll(int fd, const void* data, size_t size);
bool SlcxPreadAll(int fd, void* data, size_t size, uint64_t offset);
