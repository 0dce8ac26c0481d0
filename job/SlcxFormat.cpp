/*
 * Turns headers, prefixes and chunks of a package into their stored bytes and back. On the writing
 * side SlcxChunkSealer compresses, encrypts and hashes each chunk, BuildSlcxPrefix sets header,
 * extra block and index in front of the payload, and SlcxComputeHeaderSignature digests that
 * prefix. On the reading side ParseSlcxHeader takes the header text apart, SlcxUnwrapContentKey
 * recovers the content key, and SlcxChunkOpener checks a chunk in full before a second pass
 * inflates it. Sealer and opener keep a cipher and buffers from chunk to chunk, so SetKey comes
 * first and two threads must not share one object.
 */
#include "job/SlcxFormat.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "job/SlcxWriter.h"
#include "log/JsonText.h"
#include "platform/Number.h"

namespace {

// The universal distribution key: its 32 ASCII bytes are the AES-256 key.
constexpr char kWrapKeyText[] = "Tq9+Granite-Common-Filler-Key-X!";
// 33 counts the terminating NUL, so the literal has exactly the 32 bytes the cipher reads through
// the cast pointer.
static_assert(sizeof kWrapKeyText == 33);

// Shifting out the lowest byte first makes the result independent of the machine's byte order: 258
// (0x102) becomes 02 01 00 00.
void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Strings pass through JsonEscapeText, so a quote inside a value can neither end it early nor
// imitate a key that SlcxHeaderValue searches for.
std::string SlcxHeader::ToJson() const {
    auto str = [](const char* key, const std::string& v) {
        return std::string("\"") + key + "\":\"" + JsonEscapeText(v) + "\"";
    };
    std::string s = "{";
    s += str("schema_version", schema_version) + ",";
    s += str("file_id", file_id) + ",";
    s += str("creator_account_hash", creator_account_hash) + ",";
    s += str("created_at", created_at) + ",";
    s += str("galvo_model", galvo_model) + ",";
    s += plat::CFormat("\"scan_w_mm\":%.4f,\"scan_h_mm\":%.4f,", scan_w_mm, scan_h_mm);
    s += str("distribution_mode", distribution_mode) + ",";
    s += plat::CFormat(
        "\"min_player_version\":%u,\"n_layers\":%u,\"n_chunks\":%u,\"est_seconds\":%u,",
        min_player_version, n_layers, n_chunks, est_seconds);
    s += str("wrapped_content_key", wrapped_content_key) + ",";
    s += str("signature", signature);
    s += "}";
    return s;
}

std::string HexEncodeLower(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0x0F];
    }
    return s;
}

// Searches the text instead of parsing JSON: the first quoted key followed directly by a colon
// wins, at whatever depth it stands. In "n_layers":12,"n_chunks":5 the key n_layers gives 12.
std::string SlcxHeaderValue(std::string_view text, std::string_view key) {
    std::string needle = "\"";
    needle += key;
    needle += "\":";
    const size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::string();
    size_t i = at + needle.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '"')
        return JsonReadStringFrom(text, i + 1, JsonUnknownEscape::KeepBackslash);
    // A bare value that runs to the end of the text has no terminator; npos then takes all that is
    // left.
    const size_t end = text.find_first_of(",} \n\r", i);
    return std::string(text.substr(i, end == std::string_view::npos ? end : end - i));
}

namespace {

// The unsigned decimal conversion of a header number: no digits read as 0;
// a sign or a value past 32 bits is refused.
bool HeaderU32(std::string_view text, std::string_view key, uint32_t& out) {
    const std::string v = SlcxHeaderValue(text, key);
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r'))) ++i;
    // from_chars accepts no plus sign, so signs are dealt with here: -1 is refused, +7 reads as 7.
    if (i < v.size() && v[i] == '-') return false;
    if (i < v.size() && v[i] == '+') ++i;
    size_t end = i;
    while (end < v.size() && v[end] >= '0' && v[end] <= '9') ++end;
    // A missing key arrives as an empty text and so becomes 0 instead of failing the header.
    if (end == i) {
        out = 0;
        return true;
    }
    // Only the run of digits is converted, so 12abc gives 12; 4294967296 is out of range and
    // leaves out unchanged.
    uint32_t n = 0;
    const auto r = std::from_chars(v.data() + i, v.data() + end, n);
    if (r.ec != std::errc()) return false;
    out = n;
    return true;
}

}  // namespace

// Only the four integers decide the result. The chain stops at the first bad one, so after false
// the later integers in h still hold their former values.
bool ParseSlcxHeader(std::string_view text, SlcxHeader& h) {
    h.schema_version = SlcxHeaderValue(text, "schema_version");
    h.file_id = SlcxHeaderValue(text, "file_id");
    h.creator_account_hash = SlcxHeaderValue(text, "creator_account_hash");
    h.created_at = SlcxHeaderValue(text, "created_at");
    h.galvo_model = SlcxHeaderValue(text, "galvo_model");
    h.scan_w_mm = plat::ParseDouble(SlcxHeaderValue(text, "scan_w_mm"));
    h.scan_h_mm = plat::ParseDouble(SlcxHeaderValue(text, "scan_h_mm"));
    h.distribution_mode = SlcxHeaderValue(text, "distribution_mode");
    h.wrapped_content_key = SlcxHeaderValue(text, "wrapped_content_key");
    h.signature = SlcxHeaderValue(text, "signature");
    return HeaderU32(text, "min_player_version", h.min_player_version) &&
           HeaderU32(text, "n_layers", h.n_layers) && HeaderU32(text, "n_chunks", h.n_chunks) &&
           HeaderU32(text, "est_seconds", h.est_seconds);
}

// Without dots and slashes an accepted id cannot point outside the folder it is used in; a
// 36-character UUID passes.
bool SlcxFileIdIsSafe(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The blob is a 12-byte nonce, the 32 encrypted key bytes and a 16-byte tag: 60 bytes, 120 hex
// digits. The nonce is drawn anew for each call because the wrapping key stays the same. out is
// written only on success.
bool SlcxWrapContentKey(const uint8_t key[32], std::string& out) {
    uint8_t blob[60];
    if (!plat::RandomBytes(blob, 12)) return false;
    plat::AesGcm gcm;
    bool ok = gcm.SetKey(reinterpret_cast<const uint8_t*>(kWrapKeyText)) &&
              gcm.Encrypt(blob, key, 32, blob + 12);
    if (ok) out = HexEncodeLower(blob, sizeof blob);
    plat::SecureWipe(blob, sizeof blob);
    return ok;
}

bool SlcxUnwrapContentKey(std::string_view hex, uint8_t key[32]) {
    if (hex.size() != 120) return false;  // odd lengths and other sizes alike
    uint8_t blob[60];
    for (size_t i = 0; i < 60; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        blob[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    plat::AesGcm gcm;
    // Decrypting into a local buffer leaves the caller's key as it was when the tag does not
    // match.
    uint8_t plain[32];
    const bool ok = gcm.SetKey(reinterpret_cast<const uint8_t*>(kWrapKeyText)) &&
                    gcm.Decrypt(blob, blob + 12, 32, plain);
    if (ok) std::memcpy(key, plain, 32);
    plat::SecureWipe(plain, sizeof plain);
    return ok;
}

// Hashes two ranges, up to and including the signature's opening quote and from its closing quote
// on, so the text between them does not affect the digest. The header's length field is hashed,
// however, so the value must already have its final length when the digest is taken.
bool SlcxComputeHeaderSignature(std::string_view prefix, uint8_t digest[32]) {
    static constexpr std::string_view kPattern = "\"signature\":\"";
    const size_t at = prefix.find(kPattern);
    if (at == std::string_view::npos) return false;
    const size_t valueStart = at + kPattern.size();
    const size_t close = prefix.find('"', valueStart);
    if (close == std::string_view::npos) return false;
    const plat::ByteRange ranges[2] = {{prefix.data(), valueStart},
                                       {prefix.data() + close, prefix.size() - close}};
    return plat::Sha256(ranges, 2, digest);
}

// The lengths are cast to 32 bits unchecked, so the caller must keep to the kSlcxMax limits. A
// full index of 1000000 entries takes 48000000 bytes and fits.
std::string BuildSlcxPrefix(std::string_view header, std::string_view extra,
                            const std::vector<SlcxIndexEntry>& index) {
    std::string p;
    // 20 is the magic, the version and three length fields of 4 bytes each.
    p.reserve(20 + header.size() + extra.size() + index.size() * kSlcxIndexEntryBytes);
    p += "SLCX";
    PutU32(p, 1);
    PutU32(p, static_cast<uint32_t>(header.size()));
    p += header;
    PutU32(p, static_cast<uint32_t>(extra.size()));
    p += extra;
    PutU32(p, static_cast<uint32_t>(index.size() * kSlcxIndexEntryBytes));
    // Writing field by field keeps struct padding and native byte order out of the file: four
    // times 8 plus 16 gives the 48 bytes of an entry.
    for (const SlcxIndexEntry& e : index) {
        PutU64(p, e.id);
        PutU64(p, e.offset);
        PutU64(p, e.storedSize);
        PutU64(p, e.rawSize);
        p.append(reinterpret_cast<const char*>(e.hash16), 16);
    }
    return p;
}

// The nonce follows from the id, so it need not be stored. In return an id may occur only once
// under a content key, since GCM loses its protection when a nonce repeats. Id 1 gives 01, seven
// zero bytes, then SLCX.
void SlcxChunkNonce(uint64_t id, uint8_t nonce[12]) {
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>((id >> (8 * i)) & 0xFF);
    std::memcpy(nonce + 8, "SLCX", 4);
}

uint64_t SlcxMaxStoredSize(uint64_t rawSize) {
    return compressBound(static_cast<uLong>(rawSize)) + kSlcxTagBytes;
}

// hash16 is written only on success. The next call overwrites Stored(), so the caller must use it
// or swap it out before.
SlcxStatus SlcxChunkSealer::Seal(uint64_t id, const uint8_t* data, size_t size,
                                 uint8_t hash16[16]) {
    if (!data || size == 0 || size > kSlcxMaxRawChunk) return kSlcxStateError;
    // compressedLen goes in as the room available and comes out as the length used. compressed_
    // only grows, so its own size says nothing about the current chunk.
    uLongf compressedLen = compressBound(static_cast<uLong>(size));
    if (compressed_.size() < compressedLen) compressed_.resize(compressedLen);
    if (compress2(reinterpret_cast<Bytef*>(compressed_.data()), &compressedLen, data,
                  static_cast<uLong>(size), 3) != Z_OK)
        return kSlcxCompressFail;
    stored_.resize(compressedLen + kSlcxTagBytes);
    uint8_t nonce[12];
    SlcxChunkNonce(id, nonce);
    if (!cipher_.Encrypt(nonce, reinterpret_cast<const uint8_t*>(compressed_.data()), compressedLen,
                         reinterpret_cast<uint8_t*>(stored_.data())))
        return kSlcxCryptoFail;
    // The digest covers ciphertext and tag as they lie in the file, so Authenticate can repeat it
    // from the stored bytes.
    uint8_t digest[32];
    if (!plat::Sha256(stored_, digest)) return kSlcxCryptoFail;
    std::memcpy(hash16, digest, 16);
    return kSlcxOk;
}

namespace {

// inflateEnd on every way out.
class Inflater {
public:
    // z_ is zeroed before this runs, and inflateInit takes the null allocator pointers as a
    // request for zlib's own. inflateEnd is due only after a success, hence ok_.
    Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Ok() const { return ok_; }
    z_stream& Stream() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

}  // namespace

SlcxStatus SlcxChunkOpener::Open(int fd, uint64_t at, const SlcxIndexEntry& entry,
                                 const SlcxChunkSink& sink) {
    // Both passes subtract the tag size from storedSize; a smaller value would wrap round to a
    // huge length.
    if (entry.storedSize < kSlcxTagBytes) return kSlcxTruncated;
    stored_.resize(kSlcxPieceBytes);
    plain_.resize(kSlcxPieceBytes);
    raw_.resize(kSlcxPieceBytes);
    // Nothing is decompressed before the hash and the tag have been checked.
    if (const SlcxStatus s = Authenticate(fd, at, entry)) return s;
    return Inflate(fd, at, entry, sink);
}

// Sends the ciphertext through hash and cipher piece by piece; what lands in plain_ is discarded,
// as decrypting serves only the tag here. 600000 bytes are read as 262144, 262144 and 75712.
SlcxStatus SlcxChunkOpener::Authenticate(int fd, uint64_t at, const SlcxIndexEntry& entry) {
    const uint64_t cipherLen = entry.storedSize - kSlcxTagBytes;
    uint8_t nonce[12];
    SlcxChunkNonce(entry.id, nonce);
    plat::Sha256Stream sha;
    if (!cipher_.DecryptBegin(nonce)) return kSlcxCryptoFail;
    for (uint64_t done = 0; done < cipherLen;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSlcxPieceBytes, cipherLen - done));
        if (!SlcxPreadAll(fd, stored_.data(), n, at + done)) return kSlcxReadFail;
        if (!sha.Update(stored_.data(), n)) return kSlcxCryptoFail;
        if (!cipher_.DecryptUpdate(stored_.data(), n, plain_.data())) return kSlcxCryptoFail;
        done += n;
    }
    uint8_t tag[kSlcxTagBytes];
    if (!SlcxPreadAll(fd, tag, sizeof tag, at + cipherLen)) return kSlcxReadFail;
    uint8_t digest[32];
    // The tag joins the hash last because Seal hashed it as the end of the stored chunk.
    if (!sha.Update(tag, sizeof tag) || !sha.Finish(digest)) return kSlcxCryptoFail;
    if (std::memcmp(digest, entry.hash16, 16) != 0) return kSlcxTruncated;
    if (!cipher_.DecryptFinish(tag)) return kSlcxTruncated;
    return kSlcxOk;
}

SlcxStatus SlcxChunkOpener::Inflate(int fd, uint64_t at, const SlcxIndexEntry& entry,
                                    const SlcxChunkSink& sink) {
    const uint64_t cipherLen = entry.storedSize - kSlcxTagBytes;
    uint8_t nonce[12];
    SlcxChunkNonce(entry.id, nonce);
    Inflater inflater;
    if (!inflater.Ok()) return kSlcxCompressFail;
    z_stream& z = inflater.Stream();
    if (!cipher_.DecryptBegin(nonce)) return kSlcxCryptoFail;
    uint64_t produced = 0;
    bool ended = false;
    for (uint64_t done = 0; done < cipherLen;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSlcxPieceBytes, cipherLen - done));
        if (!SlcxPreadAll(fd, stored_.data(), n, at + done)) return kSlcxReadFail;
        if (!cipher_.DecryptUpdate(stored_.data(), n, plain_.data())) return kSlcxCryptoFail;
        done += n;
        // Bytes after the end of the zlib stream are ignored, but still
        // decrypted for the tag.
        z.next_in = plain_.data();
        z.avail_in = static_cast<uInt>(n);
        // A full output piece may leave output pending inside zlib even
        // when the input is used up: inflate again until it has room left.
        bool more = true;
        while (!ended && more) {
            z.next_out = raw_.data();
            z.avail_out = static_cast<uInt>(raw_.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_BUF_ERROR) break;  // nothing to do before more input
            if (r != Z_OK && r != Z_STREAM_END) return kSlcxCompressFail;
            // produced is at most rawSize here, so the subtraction below cannot wrap. With rawSize
            // 300000 and 262144 bytes already produced, a piece of 37857 is one byte too many.
            const size_t got = raw_.size() - z.avail_out;
            // Refused as soon as the file outgrows its declared size.
            if (got > entry.rawSize - produced) return kSlcxCompressFail;
            produced += got;
            if (got > 0 && !sink(reinterpret_cast<const char*>(raw_.data()), got))
                return kSlcxWriteFail;
            ended = r == Z_STREAM_END;
            more = z.avail_in > 0 || z.avail_out == 0;
        }
    }
    uint8_t tag[kSlcxTagBytes];
    if (!SlcxPreadAll(fd, tag, sizeof tag, at + cipherLen)) return kSlcxReadFail;
    if (!cipher_.DecryptFinish(tag)) return kSlcxTruncated;
    // Catches a zlib stream that stops early or yields less than declared, and also a storedSize
    // of 16, for which the loop never runs.
    if (!ended || produced != entry.rawSize) return kSlcxCompressFail;
    return kSlcxOk;
}
