/*
 * Deletes old logs and archives and packs past logs into ZIP files, judging age by the text in the
 * file title, not by file times. ForEachOfPrefix finds the files of a log and hands the rest of
 * each title to the deleting or zipping callback, which compares it with a date text. Nothing is
 * kept between calls, and a file that fails is passed over.
 */
#include "tracer/Retention.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace tracer {

namespace fs = std::filesystem;

namespace {

// The rest of the title after the prefix for each file of the pattern.
template <typename Fn>
void ForEachOfPrefix(const std::wstring& folder, const std::wstring& prefix, const char* pattern,
                     Fn fn) {
    if (folder.empty()) return;
    const std::string prefix8 = plat::WideToUtf8(prefix);
    for (const fs::path& p : plat::ListWildcard(plat::ToPath(folder), pattern)) {
        const std::string title = p.stem().string();
        // With the prefix "app-", "app-20240131.txt" yields "20240131", while "apple.txt" is
        // skipped.
        if (title.compare(0, prefix8.size(), prefix8) != 0) continue;
        fn(p, title.substr(prefix8.size()));
    }
}

int DeleteBefore(const std::wstring& folder, const std::wstring& prefix, const char* pattern,
                 const std::string& cutoff) {
    int n = 0;
    ForEachOfPrefix(folder, prefix, pattern, [&](const fs::path& p, const std::string& rest) {
        std::error_code ec;
        // Strictly less, so the cut-off day itself stays: with "20240110", "20240109-2" goes and
        // "20240110-1" stays. Letters sort after digits, so "app-notes.txt" stays too. The error
        // code keeps a failed remove from throwing.
        if (cutoff > rest && fs::remove(p, ec)) ++n;
    });
    return n;
}

// A name for the entry that the archive does not hold yet.
std::string FreeEntryName(zip_t* za, const std::string& name) {
    if (zip_name_locate(za, name.c_str(), 0) < 0) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    // If "a.txt" is taken, "a (2).txt" is tried, then "a (3).txt".
    for (int i = 2;; ++i) {
        const std::string candidate = stem + " (" + std::to_string(i) + ")" + ext;
        if (zip_name_locate(za, candidate.c_str(), 0) < 0) return candidate;
    }
}

bool ArchiveOne(const fs::path& log, const fs::path& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE, &err);
    if (!za) return false;
    zip_source_t* src = zip_source_file(za, log.c_str(), 0, -1);
    if (!src) {
        zip_discard(za);
        return false;
    }
    const std::string entry = FreeEntryName(za, log.filename().string());
    const zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    // The archive owns the source only once the add has succeeded; until then it must be freed
    // here.
    if (idx < 0) {
        zip_source_free(src);
        zip_discard(za);
        return false;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    // libzip reads the log and writes the archive in zip_close, so the log must exist until then.
    // A failed close leaves the handle open, hence the discard.
    if (zip_close(za) != 0) {
        zip_discard(za);
        return false;
    }
    return true;
}

}  // namespace

std::string LocalDateText(int64_t epochSeconds) {
    const plat::LocalTime t = plat::ToLocal(epochSeconds);
    char buf[32];
    // Fixed width with leading zeros makes text order equal to date order.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
    return buf;
}

std::string CutoffDateText(int64_t nowSeconds, int keepDays) {
    // The product needs 64 bits: 30000 days are 2592000000 seconds, more than an int holds. A time
    // before the epoch gives "00000000", which no dated title is below.
    const int64_t when = nowSeconds - static_cast<int64_t>(keepDays) * 86400;
    if (when < 0) return "00000000";
    return LocalDateText(when);
}

int DeleteLogsBefore(const std::wstring& folder, const std::wstring& prefix,
                     const std::string& cutoff) {
    return DeleteBefore(folder, prefix, "*.txt", cutoff);
}

int DeleteArchivesBefore(const std::wstring& folder, const std::wstring& prefix,
                         const std::string& cutoff) {
    return DeleteBefore(folder, prefix, "*.zip", cutoff);
}

int ZipLogsBefore(const std::wstring& folder, const std::wstring& prefix,
                  const std::string& today) {
    int n = 0;
    const fs::path dir = plat::ToPath(folder);
    ForEachOfPrefix(folder, prefix, "*.txt", [&](const fs::path& p, const std::string& rest) {
        // Today's log stays, and so do its roll-overs, as "20240115-1" is not less than
        // "20240115".
        if (!(rest < today)) return;
        const fs::path archive = dir / (plat::WideToUtf8(prefix) + rest + ".zip");
        if (!ArchiveOne(p, archive)) return;  // the log stays for the next day
        std::error_code ec;
        fs::remove(p, ec);
        ++n;
    });
    return n;
}

}  // namespace tracer
