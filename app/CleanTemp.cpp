/*
 * Deletes the files under a folder while sharing its progress through atomics, and reads integers
 * out of JSON-like text by plain string search. The clean-up first lists the whole tree, then
 * deletes file by file through a caller's function, and last removes subfolders left empty. The
 * cancel flag is looked at before each file and once before the folder step, not during listing.
 * The metadata readers build no parse tree: they find a quoted key, then the next colon or
 * bracket, and share one saturating integer reader.
 */
#include "app/CleanTemp.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

namespace fs = std::filesystem;

void CollectFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& files) {
    std::error_code ec;
    fs::directory_iterator it(plat::ToPath(folder), ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::wstring name = plat::FromPath(it->path().filename());
        // Dot names are passed over with all they contain, so a folder holding one is not empty
        // later and stays.
        if (name.empty() || name[0] == L'.') continue;
        const std::wstring full = plat::JoinPath(folder, name);
        // symlink_status: a link is never followed, whatever it points to.
        const fs::file_status status = it->symlink_status(ec);
        // A link to a folder is listed as a file, so the default delete removes the link and
        // leaves its target. An entry whose status cannot be read is listed too, and its deletion
        // decides how it counts.
        if (!ec && fs::is_directory(status))
            CollectFilesRecursive(full, files);
        else
            files.push_back(full);
    }
}

bool DeleteFileDefault(const std::wstring& path) {
    std::error_code ec;
    // Removing a path that is already gone gives false without an error, so such a file counts as
    // skipped.
    return fs::remove(plat::ToPath(path), ec) && !ec;
}

CleanTempResult CleanTempWork(const std::wstring& folder, std::atomic<bool>& cancel,
                              std::atomic<int>& deleted, std::atomic<int>& total,
                              const DeleteFileFn& deleteFile) {
    std::vector<std::wstring> files;
    files.reserve(4096);
    CollectFilesRecursive(folder, files);
    // Stored before the first deletion, so a reader of the progress has the full count while
    // `deleted` climbs.
    total.store(static_cast<int>(std::min<size_t>(files.size(), INT_MAX)));
    CleanTempResult result;
    for (const std::wstring& file : files) {
        if (cancel.load()) break;
        if (deleteFile(file)) {
            ++result.deleted;
            deleted.store(result.deleted);
        } else {
            ++result.skipped;
        }
    }
    if (!cancel.load()) {
        std::error_code ec;
        fs::directory_iterator it(plat::ToPath(folder), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::wstring name = plat::FromPath(it->path().filename());
            if (name.empty() || name[0] == L'.') continue;
            std::error_code sec;
            // Only direct subfolders are tried; one that still holds a skipped file or a folder of
            // its own stays.
            if (!fs::is_directory(it->symlink_status(sec))) continue;
            std::error_code rec;
            fs::remove(it->path(), rec);  // only an empty folder goes
        }
    }
    return result;
}

std::wstring CleanTempFinalText(bool cancelled, int deleted, int total) {
    // After a cancel this includes files never reached: 10 listed and 4 deleted gives 6.
    const int skipped = std::max(0, total - deleted);
    return plat::FormatWin(LoadResString(cancelled ? 44157 : 44156), deleted, skipped);
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The integer at `at` after blanks: optional sign and decimal digits,
// saturated to the 32-bit range; 0 without digits.
int ReadIntAt(std::string_view text, size_t at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Capped at 2147483648 on each digit, so a long run cannot overflow, yet -2147483648 stays
        // reachable; the clamp brings a positive one down to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string Quoted(std::string_view key) {
    std::string q = "\"";
    q += key;
    q += '"';
    return q;
}

// The text between the first '[' after "\"key\"" and the first ']' after it.
bool ArrayAfter(std::string_view text, std::string_view key, std::string_view& part) {
    // The quotes keep "layer" from matching inside "layers".
    const size_t k = text.find(Quoted(key));
    if (k == std::string_view::npos) return false;
    const size_t open = text.find('[', k);
    if (open == std::string_view::npos) return false;
    const size_t close = text.find(']', open);
    if (close == std::string_view::npos) return false;
    part = text.substr(open + 1, close - open - 1);
    return true;
}

// Every integer after "\"key\"" and its next ':' in `part`.
std::vector<int> ValuesOf(std::string_view part, std::string_view key) {
    std::vector<int> values;
    const std::string q = Quoted(key);
    for (size_t at = part.find(q); at != std::string_view::npos; at = part.find(q, at + q.size())) {
        const size_t colon = part.find(':', at + q.size());
        if (colon == std::string_view::npos) break;
        values.push_back(ReadIntAt(part, colon + 1));
    }
    return values;
}

}  // namespace

// The fallback covers only a missing key or colon; a key whose value does not start with a number
// gives 0.
int GetMetaInt(std::string_view text, std::string_view key, int fallback) {
    const std::string q = Quoted(key);
    const size_t k = text.find(q);
    if (k == std::string_view::npos) return fallback;
    const size_t colon = text.find(':', k + q.size());
    if (colon == std::string_view::npos) return fallback;
    return ReadIntAt(text, colon + 1);
}

void GetMetaCleanLayers(std::string_view text, std::vector<int>& layers) {
    layers.clear();
    std::string_view part;
    if (!ArrayAfter(text, "clean_files", part)) return;
    std::set<int> distinct;
    // Layers 3, 1, 3, 0 come out as 1, 3: the set sorts and drops repeats, and values below 1 are
    // left out.
    for (int v : ValuesOf(part, "layer"))
        if (v > 0) distinct.insert(v);
    layers.assign(distinct.begin(), distinct.end());
}

// Counts distinct passes, not entries, and 0 is a valid pass: 0, 0, 1 gives 2.
int CountMetaPolishPasses(std::string_view text) {
    std::string_view part;
    if (!ArrayAfter(text, "polish_files", part)) return 0;
    std::set<int> distinct;
    for (int v : ValuesOf(part, "pass"))
        if (v >= 0) distinct.insert(v);
    return static_cast<int>(distinct.size());
}
