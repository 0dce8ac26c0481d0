#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace plat {

namespace {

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
    if (p && size) OPENSSL_cleanse(p, size);
}

std::string NewUuidString() {
    uint8_t b[16];
    if (!RandomBytes(b, sizeof b)) return std::string();
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text, 36);
}

bool Sha256(const ByteRange* ranges, size_t count, uint8_t digest[32]) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (size_t i = 0; ok && i < count; ++i)
        ok = EVP_DigestUpdate(ctx, ranges[i].data, ranges[i].size) == 1;
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1 && len == 32;
    EVP_MD_CTX_free(ctx);
    return ok;
}

AesGcm::~AesGcm() {
    Reset();
}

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

bool AesGcm::Encrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out) {
    if (!hasKey_) return false;
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return false;
    if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key_, nonce) != 1) return false;
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < kEvpSlice ? size - done : kEvpSlice;
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx_, out + done, &outLen, in + done, static_cast<int>(n)) != 1)
            return false;
        if (static_cast<size_t>(outLen) != n) return false;  // GCM is a stream mode
        done += n;
    }
    int finalLen = 0;
    if (EVP_EncryptFinal_ex(ctx_, out + size, &finalLen) != 1 || finalLen != 0) return false;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out + size) == 1;
}

bool AesGcm::Decrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out) {
    if (!hasKey_) return false;
    if (EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return false;
    if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key_, nonce) != 1) return false;
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < kEvpSlice ? size - done : kEvpSlice;
        int outLen = 0;
        if (EVP_DecryptUpdate(ctx_, out + done, &outLen, in + done, static_cast<int>(n)) != 1)
            return false;
        if (static_cast<size_t>(outLen) != n) return false;
        done += n;
    }
    // The expected tag must be set before the final call, whose failure is
    // the tag mismatch.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(in + size)) != 1)
        return false;
    int finalLen = 0;
    return EVP_DecryptFinal_ex(ctx_, out + size, &finalLen) == 1 && finalLen == 0;
}

}  // namespace plat
