/*
 * Takes a package's bytes apart into header, extra, index and payload, and builds bytes again from
 * such parts. A test splits a good package, changes one part and joins it, so the length fields
 * are rebuilt to fit. TestBytes supplies repeatable content.
 */
#include "SlcxTestSupport.h"

#include <cstring>

namespace jobtest {

namespace {

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
uint64_t U64(const std::string& s, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

}  // namespace

SlcxParts SplitPackage(const std::string& b) {
    SlcxParts p;
    p.version = U32(b, 4);
    // Each block is a 4-byte little-endian length followed by its bytes. With h = 100 the header
    // fills bytes 12 to 111 and the next length is read at 112.
    size_t at = 8;
    const uint32_t h = U32(b, at);
    p.header = b.substr(at + 4, h);
    at += 4 + h;
    const uint32_t e = U32(b, at);
    p.extra = b.substr(at + 4, e);
    at += 4 + e;
    const uint32_t n = U32(b, at);
    at += 4;
    for (size_t i = 0; i < n / 48; ++i, at += 48) {
        SlcxIndexEntry x;
        x.id = U64(b, at);
        x.offset = U64(b, at + 8);
        x.storedSize = U64(b, at + 16);
        x.rawSize = U64(b, at + 24);
        std::memcpy(x.hash16, b.data() + at + 32, 16);
        p.index.push_back(x);
    }
    p.payload = b.substr(at);
    return p;
}

std::string JoinPackage(const SlcxParts& parts, bool resign) {
    std::string prefix = BuildSlcxPrefix(parts.header, parts.extra, parts.index);
    // The version goes in before signing, so the digest is computed from the prefix that is
    // returned.
    prefix[4] = static_cast<char>(parts.version & 0xFF);
    prefix[5] = static_cast<char>((parts.version >> 8) & 0xFF);
    prefix[6] = static_cast<char>((parts.version >> 16) & 0xFF);
    prefix[7] = static_cast<char>((parts.version >> 24) & 0xFF);
    if (resign) {
        uint8_t digest[32];
        const size_t at = prefix.find("\"signature\":\"LOCAL1:");
        // The searched text is 20 characters long, and 32 digest bytes make 64 hex digits, so the
        // replacement keeps every length.
        if (at != std::string::npos && SlcxComputeHeaderSignature(prefix, digest))
            prefix.replace(at + 20, 64, HexEncodeLower(digest, 32));
    }
    return prefix + parts.payload;
}

std::string TestBytes(size_t size, uint32_t seed, bool text) {
    std::string s(size, '\0');
    // Adding 1 starts seed 0 at 1; xorshift never leaves a zero state.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = text ? "0123456789.\n-ABCDEFGHIJ"[x % 24] : static_cast<char>(x & 0xFF);
    }
    return s;
}

}  // namespace jobtest
