#pragma once
// Opens a slice package: checks its structure, limits and header digest,
// unwraps the content key, and hands out single chunks, each checked
// against its index hash and its tag before it is decompressed.
//
// Every length and offset of the file is checked before it is used: no
// allocation or read follows from an unchecked size.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "job/SlcxFormat.h"

class SlcxPackage {
public:
    SlcxPackage() = default;
    ~SlcxPackage();
    SlcxPackage(const SlcxPackage&) = delete;
    SlcxPackage& operator=(const SlcxPackage&) = delete;

    SlcxStatus Open(const std::wstring& path);
    // Reads from a descriptor the package takes over (closed by Close).
    SlcxStatus OpenFd(int fd);
    // Hands chunk `id` to `sink` piece by piece (see SlcxChunkOpener: the
    // sink sees the file before the last checks; only a result of 0 makes
    // it good). 13 when not open, 9 without a content key, 10 for an
    // unknown id, 2 when the bytes cannot be read, 8 for a hash or tag
    // mismatch, 11 when decompression fails or gives another size than the
    // index, 3 when the sink refuses. Calls on one package must be serialised.
    SlcxStatus StreamChunk(uint64_t id, const SlcxChunkSink& sink);
    // The same into memory, for chunks that are read whole (the description
    // file): 6 when the index gives the chunk more than `maxBytes`. `out` is
    // empty after any failure.
    SlcxStatus ReadChunk(uint64_t id, std::string& out, uint64_t maxBytes = kSlcxMaxChunkInMemory);
    // Reads and checks every chunk on `threads` threads (pread, buffers per
    // thread); the first failure in index order, or 0. `progress`, when
    // given, is called on the calling thread with the chunks done so far.
    SlcxStatus VerifyAll(int threads, const std::function<void(size_t done)>& progress = {});
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool HasKey() const { return hasKey_; }
    const SlcxHeader& Header() const { return header_; }
    const std::string& Extra() const { return extra_; }
    const std::map<uint64_t, SlcxIndexEntry>& Index() const { return index_; }
    uint64_t PayloadStart() const { return payloadStart_; }
    uint64_t FileSize() const { return fileSize_; }

private:
    SlcxStatus Parse();

    int fd_ = -1;
    SlcxHeader header_;
    std::string extra_;
    std::map<uint64_t, SlcxIndexEntry> index_;
    uint64_t payloadStart_ = 0, fileSize_ = 0;
    uint8_t key_[32] = {};
    bool hasKey_ = false;
    SlcxChunkOpener opener_;
};
