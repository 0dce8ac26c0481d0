#pragma once
// The slice package format (.slcx), shared by the writer and the reader.
//
//   "SLCX" | version u32 (1) | H u32 | header JSON (H bytes, 1..65536)
//   | E u32 | extra block (E bytes, 0..262144) | I u32 | index (I = 48 n)
//   | payload: the stored chunks back to back
//
// All integers little-endian. Everything before the payload (offset P) is
// the prefix, sealed by the header's "signature": SHA-256 over the prefix
// with the signature's 64 digits left out. Each stored chunk is the file
// compressed by zlib (level 3), encrypted by AES-256-GCM under the content
// key (nonce: the chunk id as 8 little-endian bytes + "SLCX"), then the
// 16-byte tag; its index entry holds the first 16 bytes of its SHA-256.
// The content key travels wrapped (AES-256-GCM under a fixed key text) in
// the header.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "job/PathDataSource.h"
#include "platform/Crypto.h"

inline constexpr uint32_t kSlcxMaxHeader = 65536;  // bytes
inline constexpr uint32_t kSlcxMaxExtra = 262144;  // bytes
inline constexpr uint32_t kSlcxMaxChunks = 1000000;
inline constexpr uint64_t kSlcxMaxRawChunk = 536870912;  // bytes, 512 MiB
// A chunk read whole into memory (the description file) may be at most this
// large; every other chunk is streamed to its destination.
inline constexpr uint64_t kSlcxMaxChunkInMemory = 67108864;  // bytes, 64 MiB
inline constexpr size_t kSlcxIndexEntryBytes = 48;
inline constexpr size_t kSlcxTagBytes = 16;

struct SlcxHeader {
    std::string schema_version = "0.1";
    std::string file_id;               // UUID, made at finalisation when empty
    std::string creator_account_hash;  // empty in packages of this system
    std::string created_at;            // local time, made at finalisation when empty
    std::string galvo_model;
    double scan_w_mm = 0.0, scan_h_mm = 0.0;  // mm
    std::string distribution_mode = "universal";
    uint32_t min_player_version = 0;
    uint32_t n_layers = 0;
    uint32_t n_chunks = 0;
    uint32_t est_seconds = 0;
    std::string signature;            // "LOCAL1:" + 64 hex digits
    std::string wrapped_content_key;  // 120 hex digits

    // One line, no blanks, the keys always present and in a fixed order.
    std::string ToJson() const;
};

struct SlcxIndexEntry {
    uint64_t id = 0;          // PathKeyChunkId; 0 = the description file
    uint64_t offset = 0;      // from the payload start P
    uint64_t storedSize = 0;  // compressed length + 16
    uint64_t rawSize = 0;     // 1 .. 512 MiB
    uint8_t hash16[16] = {};  // first 16 bytes of SHA-256 of the stored chunk
};

std::string HexEncodeLower(const uint8_t* data, size_t size);

// The header value of `key` ("key": with no blank before the colon): a
// string with every JSON escape decoded (a backslash before any other
// character kept), or the raw text up to the next comma, brace, space or line
// break. Empty when the key does not occur.
std::string SlcxHeaderValue(std::string_view text, std::string_view key);

// Fills `h` from a header text; a missing key gives an empty text or 0.
// False when an integer is not a decimal number in the 32-bit unsigned range.
bool ParseSlcxHeader(std::string_view text, SlcxHeader& h);

// True when a file id may name a file: 1-64 characters of [0-9A-Za-z-].
bool SlcxFileIdIsSafe(std::string_view id);

bool SlcxWrapContentKey(const uint8_t key[32], std::string& out);
bool SlcxUnwrapContentKey(std::string_view hex, uint8_t key[32]);

// SHA-256 over the prefix without the signature value.
bool SlcxComputeHeaderSignature(std::string_view prefix, uint8_t digest[32]);

// magic, version 1, header, extra block and index, ready to be written.
std::string BuildSlcxPrefix(std::string_view header, std::string_view extra,
                            const std::vector<SlcxIndexEntry>& index);

void SlcxChunkNonce(uint64_t id, uint8_t nonce[12]);

// Compresses, encrypts and hashes chunks; one object per thread, its
// buffers reused from chunk to chunk.
class SlcxChunkSealer {
public:
    bool SetKey(const uint8_t key[32]) { return cipher_.SetKey(key); }
    void Reset() { cipher_.Reset(); }
    // 13 for an empty or too large chunk, 11 when zlib fails, 12 when the
    // cipher or the hash fails. On 0 Stored() holds the stored chunk.
    SlcxStatus Seal(uint64_t id, const uint8_t* data, size_t size, uint8_t hash16[16]);
    const std::string& Stored() const { return stored_; }
    std::string& Stored() { return stored_; }

private:
    plat::AesGcm cipher_;
    std::string compressed_;
    std::string stored_;
};

// Bytes a chunk is read, decrypted and inflated in at a time.
inline constexpr size_t kSlcxPieceBytes = 262144;

// Receives a chunk's file in pieces; false stops the opening with 3.
using SlcxChunkSink = std::function<bool(const char* data, size_t size)>;

// The reverse: hash check (8), tag check (8), decompression (11), read
// failure (2). The stored chunk is read from a descriptor in pieces of
// kSlcxPieceBytes and never held whole, nor is the file: a first pass checks
// the index hash and the tag without decompressing anything, a second
// decrypts and inflates into the sink, refuses as soon as the output passes
// the raw size, and checks the tag again (the file may have changed in
// between). The sink may therefore see part of a chunk that then fails: it
// must keep what it received out of view until the result is 0. Memory: a
// few pieces per opener, whatever the stored or raw size.
class SlcxChunkOpener {
public:
    bool SetKey(const uint8_t key[32]) { return cipher_.SetKey(key); }
    bool HasKey() const { return cipher_.HasKey(); }
    void Reset() { cipher_.Reset(); }
    // `at`: the chunk's first byte in the file; entry.storedSize >= 16.
    SlcxStatus Open(int fd, uint64_t at, const SlcxIndexEntry& entry, const SlcxChunkSink& sink);

private:
    SlcxStatus Authenticate(int fd, uint64_t at, const SlcxIndexEntry& entry);
    SlcxStatus Inflate(int fd, uint64_t at, const SlcxIndexEntry& entry, const SlcxChunkSink& sink);

    plat::AesGcm cipher_;
    std::vector<uint8_t> stored_, plain_, raw_;  // one piece each
};

// Largest stored size a raw size can have: zlib's bound plus the tag.
uint64_t SlcxMaxStoredSize(uint64_t rawSize);
