/*
 * Converts wide text by way of ICU's UTF-16 string: UTF-32 in, transliteration in place, UTF-32
 * out. One shared transliterator serves all calls, and the error paths hand back the input text.
 */
#include "platform/Chinese.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <vector>

namespace plat {

namespace {

// ICU transliterators are not safe for concurrent use: one instance, created
// on first use, every call under the mutex.
struct HantHans {
    std::mutex mutex;
    std::unique_ptr<icu::Transliterator> translit;
    HantHans() {
        UErrorCode status = U_ZERO_ERROR;
        translit.reset(icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) translit.reset();
    }
};

HantHans& Instance() {
    // C++ makes the initialisation of a local static thread-safe, so the mutex is needed only
    // around the transform itself.
    static HantHans h;
    return h;
}

}  // namespace

std::wstring HantToHans(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide strings are UTF-32 here");
    if (text.empty()) return text;
    HantHans& h = Instance();
    if (!h.translit) return text;
    icu::UnicodeString u = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.translit->transliterate(u);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Sizing pass: without a buffer ICU returns the length needed and reports
    // U_BUFFER_OVERFLOW_ERROR, which is therefore no failure here. The extra element below holds
    // the terminator.
    const int32_t needed = u.toUTF32(nullptr, 0, status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return text;
    std::vector<UChar32> buf(static_cast<size_t>(needed) + 1);
    status = U_ZERO_ERROR;
    const int32_t n = u.toUTF32(buf.data(), static_cast<int32_t>(buf.size()), status);
    if (U_FAILURE(status)) return text;
    return std::wstring(reinterpret_cast<const wchar_t*>(buf.data()), static_cast<size_t>(n));
}

}  // namespace plat
