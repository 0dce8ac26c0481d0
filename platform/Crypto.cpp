/*
 * Wraps OpenSSL for random bytes, memory wiping, UUIDs, SHA-256 and AES-256-GCM. The hash and
 * cipher classes each own an EVP context and work in steps: begin, any number of updates, one
 * finish. The one-shot functions are built from those same steps. Results come back as bool, and
 * output counts only when the closing step has returned true.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace plat {

namespace {

// Guards g_random and stays locked while the hook runs, so a hook that calls RandomBytes or
// SetRandomBytesForTest would deadlock.
std::mutex g_randomMutex;
RandomBytesFn g_random;  // empty: the system's generator

// EVP lengths are int: larger buffers go through in slices.
constexpr size_t kEvpSlice = size_t(1) << 30;

}  // namespace

bool RandomBytes(void* out, size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_randomMutex);
        if (g_random) return g_random(out, size);
    }
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // A request of 2.5 GiB takes three rounds: 1 GiB, 1 GiB and 0.5 GiB. If a later round
        // fails, the earlier part of the buffer is already filled.
        const size_t n = size < kEvpSlice ? size : kEvpSlice;
        if (RAND_bytes(p, static_cast<int>(n)) != 1) return false;
        p += n;
        size -= n;
    }
    return true;
}

void SetRandomBytesForTest(RandomBytesFn fn) {
    std::lock_guard<std::mutex> lock(g_randomMutex);
    g_random = std::move(fn);
}

void SecureWipe(void* p, size_t size) {
    // OPENSSL_cleanse is not optimised away, as a plain memset on memory that is never read again
    // can be.
    if (p && size) OPENSSL_cleanse(p, size);
}

std::string NewUuidString() {
    uint8_t b[16];
    if (!RandomBytes(b, sizeof b)) return std::string();
    // Only the top bits change: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in the next line. An
    // empty string is returned when no random bytes were available.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text, 36);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() {
    if (ctx_) EVP_MD_CTX_free(ctx_);
}

// The first failure sticks in ok_: later updates skip the digest call and Finish returns false, so
// one check at the end is enough.
bool Sha256Stream::Update(const void* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size) == 1;
    return ok_;
}

bool Sha256Stream::Finish(uint8_t digest[32]) {
    unsigned int len = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_, digest, &len) == 1 && len == 32;
    const bool ok = ok_;
    ok_ = false;  // a context is finished once
    return ok;
}

// Hashes the ranges as one run of bytes, so "ab" followed by "c" gives the digest of "abc".
bool Sha256(const ByteRange* ranges, size_t count, uint8_t digest[32]) {
    Sha256Stream sha;
    for (size_t i = 0; i < count; ++i)
        if (!sha.Update(ranges[i].data, ranges[i].size)) return false;
    return sha.Finish(digest);
}

AesGcm::~AesGcm() {
    Reset();
}

// Stores a copy of the key, which each Begin loads into the cipher, so one call serves many
// messages. Each message encrypted under the same key needs a nonce of its own.
bool AesGcm::SetKey(const uint8_t key[32]) {
    Reset();
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) return false;
    for (int i = 0; i < 32; ++i) key_[i] = key[i];
    hasKey_ = true;
    return true;
}

void AesGcm::Reset() {
    if (ctx_) EVP_CIPHER_CTX_free(ctx_);  // cleanses its own key schedule
    ctx_ = nullptr;
    SecureWipe(key_, sizeof key_);
    hasKey_ = false;
}

// The 16-byte tag goes right behind the ciphertext, so `out` needs size + 16 bytes: 100 bytes in,
// 116 out.
bool AesGcm::Encrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out) {
    return EncryptBegin(nonce) && EncryptUpdate(in, size, out) && EncryptFinish(out + size);
}

bool AesGcm::EncryptBegin(const uint8_t nonce[12]) {
    if (!hasKey_) return false;
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return false;
    // Key and nonce go in last, because the nonce length has to be set before the nonce is read.
    return EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key_, nonce) == 1;
}

bool AesGcm::EncryptUpdate(const uint8_t* in, size_t size, uint8_t* out) {
    if (!hasKey_) return false;
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < kEvpSlice ? size - done : kEvpSlice;
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx_, out + done, &outLen, in + done, static_cast<int>(n)) != 1)
            return false;
        if (static_cast<size_t>(outLen) != n) return false;  // GCM is a stream mode
        done += n;
    }
    return true;
}

bool AesGcm::EncryptFinish(uint8_t tag[16]) {
    if (!hasKey_) return false;
    uint8_t none[16];
    int finalLen = 0;
    if (EVP_EncryptFinal_ex(ctx_, none, &finalLen) != 1 || finalLen != 0) return false;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
}

// `size` leaves out the tag, which is read from the 16 bytes after the ciphertext. Plaintext is
// written to `out` before the tag is checked, so the caller must discard it when the result is
// false.
bool AesGcm::Decrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out) {
    return DecryptBegin(nonce) && DecryptUpdate(in, size, out) && DecryptFinish(in + size);
}

bool AesGcm::DecryptBegin(const uint8_t nonce[12]) {
    if (!hasKey_) return false;
    if (EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return false;
    return EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key_, nonce) == 1;
}

bool AesGcm::DecryptUpdate(const uint8_t* in, size_t size, uint8_t* out) {
    if (!hasKey_) return false;
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < kEvpSlice ? size - done : kEvpSlice;
        int outLen = 0;
        if (EVP_DecryptUpdate(ctx_, out + done, &outLen, in + done, static_cast<int>(n)) != 1)
            return false;
        if (static_cast<size_t>(outLen) != n) return false;  // GCM is a stream mode
        done += n;
    }
    return true;
}

bool AesGcm::DecryptFinish(const uint8_t tag[16]) {
    if (!hasKey_) return false;
    // The expected tag must be set before the final call, whose failure is
    // the tag mismatch.
    uint8_t expected[16];
    // The control call takes a non-const pointer, hence the local copy of the tag.
    for (int i = 0; i < 16; ++i) expected[i] = tag[i];
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, expected) != 1) return false;
    uint8_t none[16];
    int finalLen = 0;
    return EVP_DecryptFinal_ex(ctx_, none, &finalLen) == 1 && finalLen == 0;
}

}  // namespace plat
