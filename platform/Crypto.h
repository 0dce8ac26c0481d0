#pragma once
// Cryptographic services of slice packages: AES-256-GCM, SHA-256, random
// bytes and version-4 UUIDs, all on OpenSSL's libcrypto (EVP).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace plat {

// Fills `out` from the system's cryptographic random generator. False when
// the generator fails (the bytes must not be used then).
bool RandomBytes(void* out, size_t size);

// Tests replace the random generator to make packages reproducible; an empty
// function restores the system's. Not for use while other threads draw.
using RandomBytesFn = std::function<bool(void* out, size_t size)>;
void SetRandomBytesForTest(RandomBytesFn fn);

// Overwrites memory with zeros in a way the compiler cannot drop.
void SecureWipe(void* p, size_t size);

// A fresh random UUID (version 4) as 36 lower-case characters
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"; empty when no random bytes came.
std::string NewUuidString();

// SHA-256 over the concatenation of `count` byte ranges. False when the
// hash service fails.
struct ByteRange {
    const void* data;
    size_t size;
};
bool Sha256(const ByteRange* ranges, size_t count, uint8_t digest[32]);
inline bool Sha256(std::string_view bytes, uint8_t digest[32]) {
    const ByteRange r{bytes.data(), bytes.size()};
    return Sha256(&r, 1, digest);
}

// SHA-256 over bytes that arrive in pieces. A failed call poisons the
// object: Finish then returns false.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    bool Update(const void* data, size_t size);
    bool Finish(uint8_t digest[32]);

private:
    EVP_MD_CTX* ctx_ = nullptr;
    bool ok_ = false;
};

// AES-256 in GCM mode with a 12-byte nonce, a 16-byte tag and no additional
// authenticated data. One object per thread; the key is wiped by Reset and
// the destructor.
class AesGcm {
public:
    AesGcm() = default;
    ~AesGcm();
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;

    bool SetKey(const uint8_t key[32]);
    bool HasKey() const { return hasKey_; }
    // out receives size bytes of ciphertext followed by the 16-byte tag.
    bool Encrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out);
    // The same encryption in pieces: Begin, any number of Update calls (out
    // receives size bytes), then Finish, which gives the tag.
    bool EncryptBegin(const uint8_t nonce[12]);
    bool EncryptUpdate(const uint8_t* in, size_t size, uint8_t* out);
    bool EncryptFinish(uint8_t tag[16]);
    // in holds size bytes of ciphertext followed by the tag; out receives
    // size plain bytes, valid only when the result is true (the tag matched).
    bool Decrypt(const uint8_t nonce[12], const uint8_t* in, size_t size, uint8_t* out);
    // The same decryption in pieces: Begin, any number of Update calls (out
    // receives size bytes that are NOT yet authenticated), then Finish with
    // the expected tag, true only when it matched.
    bool DecryptBegin(const uint8_t nonce[12]);
    bool DecryptUpdate(const uint8_t* in, size_t size, uint8_t* out);
    bool DecryptFinish(const uint8_t tag[16]);
    void Reset();

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    uint8_t key_[32] = {};
    bool hasKey_ = false;
};

}  // namespace plat
