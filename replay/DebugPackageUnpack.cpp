/*
 * Copies the entries of a zip package into a newly made folder and works out from them which
 * recorded paths and which log a replay should use. UnpackDebugPackage comes first and fills an
 * UnpackedDebugPackage; DebugPackageRemaps then joins the pairs in its metaText with its folder,
 * and ChooseDebugPackageLog looks in that folder for a log. Entry names and remap targets pass the
 * same name rule before they become paths. Once the folder exists, a failed write or a cancel
 * removes it rather than leaving it half filled.
 */
#include "replay/DebugPackageUnpack.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "log/OrvoLogService.h"
#include "log/StoredZip.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "replay/ReplayJson.h"
#include "replay/state/ReplayEngine.h"

namespace fs = std::filesystem;

namespace {

// Creates the folder; an existing one is not ours (false).
bool MakeFreshFolder(const fs::path& p) {
    // mkdir tests and creates in one step and leaves the reason in errno, which UnpackDebugPackage
    // reads straight away to tell a taken name (EEXIST) from a real failure.
    return ::mkdir(p.c_str(), 0700) == 0;
}

// Creates every missing folder of `rel` below `base`; each must be a real
// folder (no link), so a write never leaves `base`.
bool MakeParents(const fs::path& base, const std::vector<std::string>& parts) {
    fs::path at = base;
    // Stops before the last part, which is the file itself: for logs/a/x.txt it makes logs and
    // logs/a.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        if (::mkdir(at.c_str(), 0700) != 0) {
            if (errno != EEXIST) return false;
            struct stat st {};
            // lstat does not follow a link, so a link to a folder is turned down here where stat
            // would accept it.
            if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

// The entry's bytes as a new file, copied from the package a piece at a time.
bool WriteNewFile(const fs::path& p, const ZipReader& zip, const std::string& entry) {
    // O_EXCL fails on an existing path, so two entries that end at one path, such as a/b and a\b,
    // fail the unpack instead of overwriting each other.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = zip.ReadInPieces(entry, [fd](const std::uint8_t* data, std::size_t size) {
        return plat::WriteAllToFd(fd, std::string_view(reinterpret_cast<const char*>(data), size));
    });
    // close can be the first call to report a failed write, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Keeps empty parts, because IsSafeEntryName has to see them: "a//b" gives "a", "", "b", and a
// trailing slash gives an empty last part.
std::vector<std::string> SplitName(std::string_view name) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

// The JSON string whose body starts at `from`; false when the text ends
// inside it. `next` is the position after its closing quote.
bool ReadJsonString(std::string_view text, size_t from, std::string& value, size_t& next) {
    const size_t end = JsonStringEnd(text, from);
    if (end == std::string_view::npos) return false;
    value = JsonDecodeString(text.substr(from, end - from));
    next = end + 1;
    return true;
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos)
        return false;
    for (const std::string& part : SplitName(name))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

void ParsePathRemap(std::string_view meta,
                    std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    // The quoted key alone takes 12 characters, so a text of 11 or fewer cannot hold it.
    if (meta.size() <= 11) return;
    const size_t key = meta.find("\"path_remap\"");
    if (key == std::string_view::npos) return;
    size_t i = meta.find('{', key);
    if (i == std::string_view::npos) return;
    ++i;
    for (;;) {
        while (i < meta.size() && (meta[i] == ' ' || meta[i] == '\n' || meta[i] == '\r' ||
                                   meta[i] == '\t' || meta[i] == ','))
            ++i;
        if (i >= meta.size() || meta[i] != '"') return;  // "}" ends it, so does anything else
        std::string recorded, entry;
        if (!ReadJsonString(meta, i + 1, recorded, i)) return;
        const size_t quote = meta.find('"', i);
        if (quote == std::string_view::npos) return;
        if (!ReadJsonString(meta, quote + 1, entry, i)) return;
        if (!recorded.empty() && !entry.empty())
            pairs.emplace_back(plat::Utf8ToWide(recorded), plat::Utf8ToWide(entry));
    }
}

bool UnpackDebugPackage(const std::wstring& package, const std::wstring& root,
                        UnpackedDebugPackage& out, const DebugUnpackProgressFn& progress) {
    out = UnpackedDebugPackage{};
    ZipReader zip;
    if (!zip.Open(package)) return false;

    // A fresh folder per package, so the log choice never finds an earlier
    // package's journal.
    const plat::LocalTime t = plat::NowLocal();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string stem = plat::ToPath(package).stem().string();
    if (stem.empty() || stem == "." || stem == "..") stem = "package";
    const fs::path base = plat::ToPath(root);
    std::error_code ec;
    fs::create_directories(base, ec);
    fs::path folder = base / (stem + "-" + stamp);
    // Tries the plain stamped name, then "-2" up to "-1000"; an error other than a taken name
    // gives up at once.
    for (int n = 2; !MakeFreshFolder(folder); ++n) {
        if (errno != EEXIST || n > 1000) return false;
        folder = base / (stem + "-" + stamp + "-" + std::to_string(n));
    }

    const std::vector<std::string> names = zip.EntryNames();
    for (size_t done = 0; done < names.size(); ++done) {
        // The count includes skipped and refused entries; the first call gets 0, and no call
        // follows the last entry.
        if (progress && !progress(done, names.size())) {
            fs::remove_all(folder, ec);
            out.cancelled = true;
            return false;
        }
        const std::string& name = names[done];
        // Must come before the name test: a folder entry such as "logs/" has no bytes and would
        // otherwise be listed as refused for its empty last part.
        if (zip.SizeOf(name) == 0) continue;
        if (!IsSafeEntryName(name)) {
            out.refused.push_back(name);
            const std::string params = "{\"name\":" + JsonQuote(name) + "}";
            OrvoLogService::Instance().Debug("Replay", "PkgEntryRefused", nullptr, params.c_str());
            continue;
        }
        const std::vector<std::string> parts = SplitName(name);
        fs::path target = folder;
        for (const std::string& p : parts) target /= p;
        if (!MakeParents(folder, parts) || !WriteNewFile(target, zip, name)) {
            fs::remove_all(folder, ec);
            return false;
        }
        if (name == "meta.json") {
            // A second read, this time whole into memory; if it fails, metaText stays empty and
            // the unpack still succeeds.
            const std::optional<std::vector<std::uint8_t>> bytes = zip.Read(name);
            if (bytes) out.metaText.assign(bytes->begin(), bytes->end());
        }
    }
    out.unreadable = zip.Skipped();
    out.folder = plat::FromPath(folder);
    return true;
}

std::wstring DebugPackageRoot() {
    const fs::path root = plat::LocalDataDir() / "OrvoVuveza" / "dbgpkg";
    std::error_code ec;
    fs::create_directories(root, ec);
    return plat::FromPath(root);
}

std::vector<std::pair<std::wstring, std::wstring>> DebugPackageRemaps(
    const UnpackedDebugPackage& unpacked) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs, added;
    if (unpacked.metaText.empty()) return added;
    ParsePathRemap(unpacked.metaText, pairs);
    for (const auto& [recorded, entry] : pairs) {
        const std::string name = plat::WideToUtf8(entry);
        if (!IsSafeEntryName(name)) continue;
        // Unpacking made a folder at either kind of slash, so a recorded "tex\a.png" has to become
        // "tex/a.png" to reach its file.
        std::wstring local = entry;
        for (wchar_t& c : local)
            if (c == L'\\') c = L'/';
        added.emplace_back(recorded, plat::JoinPath(unpacked.folder, local));
    }
    return added;
}

std::wstring ChooseDebugPackageLog(const std::wstring& folder) {
    for (const wchar_t* rel : {L"logs/session.rlog", L"logs/session.kvlog", L"session.kvlog"}) {
        const std::wstring p = plat::JoinPath(folder, rel);
        std::error_code ec;
        // With the error code a missing or unreadable path counts as not found instead of
        // throwing, and the next choice is tried.
        if (fs::is_regular_file(plat::ToPath(p), ec)) return p;
    }
    return {};
}
