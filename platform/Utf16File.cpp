/*
 * Appends UTF-16LE text to a file that stays open between Open and Close; opening another closes
 * the former first.
 */
#include "platform/Utf16File.h"

#include <string>

namespace plat {

bool Utf16Appender::Open(const std::filesystem::path& p) {
    Close();
    f_ = std::fopen(p.c_str(), "ab");
    if (!f_) return false;
    // Append mode leaves the initial position to the implementation, so seek before ftell gives
    // the size.
    std::fseek(f_, 0, SEEK_END);
    if (std::ftell(f_) == 0) {
        static const unsigned char bom[2] = {0xFF, 0xFE};
        std::fwrite(bom, 1, 2, f_);
    }
    return true;
}

bool Utf16Appender::Write(std::u16string_view text) {
    if (!f_) return false;
    std::string bytes;
    bytes.reserve(text.size() * 2 + 8);
    auto put = [&](char16_t u) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    };
    for (char16_t u : text) {
        // A CR already before the LF is kept, giving CR CR LF.
        if (u == u'\n') put(u'\r');
        put(u);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
}

void Utf16Appender::Close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

}  // namespace plat
