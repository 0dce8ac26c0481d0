#pragma once
// Appending UTF-16LE text files the way the Windows runtime's Unicode text
// streams do ("a+, ccs=UTF-16LE"): the byte-order mark FF FE goes only into a
// new or empty file, and every line feed is stored as CR LF.
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace plat {

class Utf16Appender {
public:
    Utf16Appender() = default;
    ~Utf16Appender() { Close(); }
    Utf16Appender(const Utf16Appender&) = delete;
    Utf16Appender& operator=(const Utf16Appender&) = delete;

    // Opens (creating) the file for appending; false when it cannot be.
    bool Open(const std::filesystem::path& p);
    // Writes the UTF-16 units, LF as CR LF. False on a write error.
    bool Write(std::u16string_view text);
    void Close();
    bool IsOpen() const { return f_ != nullptr; }

private:
    std::FILE* f_ = nullptr;
};

}  // namespace plat
