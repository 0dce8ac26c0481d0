// The meta readers: byte-at-a-time state machines over chunks, so a key or a
// value cut at a chunk border is read like any other and no list has a size
// limit.
#include "settings/OutputMeta.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "log/JsonText.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace settings {

namespace {

// Finds a fixed byte string in a stream (Knuth-Morris-Pratt, so a partial
// match that fails never skips the start of a real one).
class KeyMatcher {
public:
    explicit KeyMatcher(std::string_view key) : key_(key), fail_(key.size(), 0) {
        for (size_t i = 1, k = 0; i < key_.size(); ++i) {
            while (k > 0 && key_[i] != key_[k]) k = fail_[k - 1];
            if (key_[i] == key_[k]) ++k;
            fail_[i] = k;
        }
    }
    // True when `c` completes the key.
    bool Feed(char c) {
        while (m_ > 0 && c != key_[m_]) m_ = fail_[m_ - 1];
        if (c == key_[m_]) ++m_;
        if (m_ == key_.size()) {
            m_ = 0;
            return true;
        }
        return false;
    }

private:
    std::string key_;
    std::vector<size_t> fail_;
    size_t m_ = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The values of one key: the key, then the next ":", then a decimal integer
// read the way strtol reads it (blanks, a sign, digits; none gives 0).
class KeyValueScanner {
public:
    explicit KeyValueScanner(std::string_view key) : key_(key) {}

    // Feeds one byte; true when a value was completed (in `value`) by this
    // byte, which then still has to be looked at by the caller's other
    // rules (it may end an array). `consumed` tells whether the byte was part
    // of the value.
    bool Feed(char c, bool& consumed) {
        consumed = true;
        switch (state_) {
            case State::Key:
                if (key_.Feed(c)) state_ = State::Colon;
                return false;
            case State::Colon:
                if (c == ':') {
                    state_ = State::Blanks;
                    negative_ = false;
                    magnitude_ = 0;
                }
                return false;
            case State::Blanks:
                if (IsBlank(c)) return false;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    state_ = State::Digits;
                    return false;
                }
                [[fallthrough]];
            case State::Digits:
                if (c >= '0' && c <= '9') {
                    state_ = State::Digits;
                    if (magnitude_ <= kSaturate) magnitude_ = magnitude_ * 10 + (c - '0');
                    return false;
                }
                state_ = State::Key;
                consumed = false;
                value = Finish();
                return true;
        }
        return false;
    }
    // The stream ended: a value being read is complete.
    bool End() {
        if (state_ == State::Blanks || state_ == State::Digits) {
            state_ = State::Key;
            value = Finish();
            return true;
        }
        return false;
    }
    // Drops a half-read key (the array it was in has ended).
    bool InValue() const { return state_ == State::Blanks || state_ == State::Digits; }
    int32_t value = 0;

private:
    enum class State { Key, Colon, Blanks, Digits };
    static constexpr long long kSaturate = 100000000000LL;  // far beyond 32 bits
    int32_t Finish() const { return plat::ClampToInt32(negative_ ? -magnitude_ : magnitude_); }

    KeyMatcher key_;
    State state_ = State::Key;
    bool negative_ = false;
    long long magnitude_ = 0;
};

std::string Quoted(std::string_view key) {
    std::string q;
    q.reserve(key.size() + 2);
    q += '"';
    q += key;
    q += '"';
    return q;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenRead(const std::wstring& path) {
    return FilePtr(std::fopen(plat::ToPath(path).c_str(), "rb"));
}

MetaChunkReader FileReader(std::FILE* f) {
    return [f](char* buffer, size_t size) { return std::fread(buffer, 1, size, f); };
}

// The size of the open file, -1 when it has none (not a regular file).
int64_t OpenFileSize(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// The first kMetaHeadLimit bytes of the folder's meta file; false when it
// cannot be opened or read, or is empty.
bool ReadHead(const std::wstring& folder, std::string& head) {
    FilePtr f = OpenRead(FolderFile(folder, kMetaFile));
    if (!f) return false;
    // Sized to the file: a meta file of a few kilobytes costs a few
    // kilobytes (one byte more, so a file that grew since is still read to
    // the limit).
    const int64_t size = OpenFileSize(f.get());
    const size_t want =
        size < 0 ? kMetaHeadLimit : std::min(kMetaHeadLimit, static_cast<size_t>(size) + 1);
    head.assign(want, '\0');
    size_t got = std::fread(head.data(), 1, head.size(), f.get());
    if (got == want && want < kMetaHeadLimit) {
        head.resize(kMetaHeadLimit);
        got += std::fread(head.data() + got, 1, head.size() - got, f.get());
    }
    head.resize(got);
    return !head.empty();
}

// The position just after the ":" that follows the quoted key.
size_t AfterKeyColon(std::string_view head, std::string_view key) {
    const size_t at = head.find(Quoted(key));
    if (at == std::string_view::npos) return std::string_view::npos;
    const size_t colon = head.find(':', at + key.size() + 2);
    return colon == std::string_view::npos ? colon : colon + 1;
}

}  // namespace

size_t MetaReadBytes(int64_t fileSize) {
    if (fileSize < 0) return kMetaReadLimit;
    return std::clamp(static_cast<size_t>(std::min<int64_t>(fileSize, kMetaReadLimit)) + 1,
                      kMetaReadLeast, kMetaReadLimit);
}

int32_t ScanMaxLayer(const MetaChunkReader& read, size_t bufferBytes) {
    KeyValueScanner scan(Quoted("layer"));
    int32_t best = 0;
    bufferBytes = std::max<size_t>(bufferBytes, 1);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    for (;;) {
        const size_t got = read(buffer.get(), bufferBytes);
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            bool consumed = true;
            if (scan.Feed(buffer[i], consumed)) best = std::max(best, scan.value);
            if (!consumed) scan.Feed(buffer[i], consumed);  // the byte after a value
        }
    }
    if (scan.End()) best = std::max(best, scan.value);
    return best;
}

int ScanArrayValues(const MetaChunkReader& read, std::string_view arrayKey,
                    std::string_view valueKey, std::vector<int32_t>& values, size_t bufferBytes) {
    values.clear();
    enum class Phase { Key, Bracket, Array } phase = Phase::Key;
    KeyMatcher key(Quoted(arrayKey));
    KeyValueScanner scan(Quoted(valueKey));
    bufferBytes = std::max<size_t>(bufferBytes, 1);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferBytes);
    for (;;) {
        const size_t got = read(buffer.get(), bufferBytes);
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            switch (phase) {
                case Phase::Key:
                    if (key.Feed(c)) phase = Phase::Bracket;
                    break;
                case Phase::Bracket:
                    if (c == '[') phase = Phase::Array;
                    break;
                case Phase::Array: {
                    // The array ends at its first "]", also in the middle of
                    // a value (which is then complete) or before a key's ":".
                    if (c == ']') {
                        if (scan.InValue() && scan.End()) values.push_back(scan.value);
                        return kArrayRead;
                    }
                    bool consumed = true;
                    if (scan.Feed(c, consumed)) values.push_back(scan.value);
                    if (!consumed) scan.Feed(c, consumed);
                    break;
                }
            }
        }
    }
    return phase == Phase::Array ? kArrayUnterminated : kArrayAbsent;
}

bool HeadInt(std::string_view head, std::string_view key, int32_t& out) {
    const size_t at = AfterKeyColon(head, key);
    if (at == std::string_view::npos) return false;
    out = plat::ClampToInt32(plat::ParseInt64(head.substr(at)));
    return true;
}

bool HeadNumber(std::string_view head, std::string_view key, double& out) {
    const size_t at = AfterKeyColon(head, key);
    if (at == std::string_view::npos) return false;
    out = plat::ParseDouble(head.substr(at));
    return true;
}

std::string HeadGeneratedAt(std::string_view head) {
    size_t at = AfterKeyColon(head, "generated_at");
    if (at == std::string_view::npos) return {};
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
    if (at >= head.size() || head[at] != '"') return {};
    // Decoded up to its closing quote, escaped quotes passed over; a \u
    // escape that gives no character leaves no time rather than its raw text.
    const size_t end = JsonStringEnd(head, at + 1);
    if (end == std::string_view::npos) return {};
    std::string text;
    if (!JsonDecodeStringChecked(head.substr(at + 1, end - at - 1), text)) return {};
    return text;
}

int32_t ScanMetaMaxLayer(const std::wstring& path) {
    FilePtr f = OpenRead(path);
    if (!f) return -1;
    return ScanMaxLayer(FileReader(f.get()), MetaReadBytes(OpenFileSize(f.get())));
}

int ReadMetaSummary(const std::wstring& folder, int32_t& nLayers, int32_t& passes,
                    int32_t& maxLayer) {
    nLayers = passes = maxLayer = 0;
    const std::wstring path = FolderFile(folder, kMetaFile);
    std::error_code ec;
    if (!std::filesystem::exists(plat::ToPath(path), ec)) return 1;
    std::string head;
    if (!ReadHead(folder, head)) return 2;
    if (!HeadInt(head, "n_layers", nLayers)) nLayers = 0;
    if (!HeadInt(head, "hatch_count", passes)) passes = 0;
    maxLayer = std::max(0, ScanMetaMaxLayer(path));
    return nLayers >= 1 && passes >= 1 ? 0 : 2;
}

namespace {

// The distinct values, `least` or more, of `key` over the entries of the
// meta file's array `array`. False when the file or the array cannot be read.
bool DistinctMetaValues(const std::wstring& folder, const char* array, const char* key,
                        int32_t least, std::set<int32_t>& distinct) {
    FilePtr f = OpenRead(FolderFile(folder, kMetaFile));
    if (!f) return false;
    std::vector<int32_t> values;
    if (ScanArrayValues(FileReader(f.get()), array, key, values,
                        MetaReadBytes(OpenFileSize(f.get()))) < 0)
        return false;
    for (int32_t v : values)
        if (v >= least) distinct.insert(v);
    return true;
}

}  // namespace

bool ReadMetaCleanLayers(const std::wstring& folder, std::vector<int32_t>& layers) {
    layers.clear();
    std::set<int32_t> distinct;
    if (!DistinctMetaValues(folder, "clean_files", "layer", 1, distinct)) return false;
    layers.assign(distinct.begin(), distinct.end());
    return true;
}

bool CountMetaPolishPasses(const std::wstring& folder, int32_t& count) {
    count = 0;
    std::set<int32_t> distinct;
    if (!DistinctMetaValues(folder, "polish_files", "pass", 0, distinct)) return false;
    count = static_cast<int32_t>(distinct.size());
    return true;
}

bool ReadMetaNumber(const std::wstring& folder, std::string_view key, double& out) {
    std::string head;
    return ReadHead(folder, head) && HeadNumber(head, key, out);
}

std::wstring ReadMetaGeneratedAt(const std::wstring& folder) {
    std::string head;
    if (!ReadHead(folder, head)) return {};
    return plat::Utf8ToWide(HeadGeneratedAt(head));
}

std::wstring FolderFile(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
    return path + name;
}

int64_t FileSizeOf(const std::wstring& path) {
    std::error_code ec;
    const std::filesystem::path p = plat::ToPath(path);
    if (!std::filesystem::is_regular_file(p, ec)) return -1;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace settings
