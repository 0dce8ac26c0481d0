/*
 * Gathers the files of one session into a ZIP held in memory and writes it out in a single call at
 * the end. BuildDebugPackage sets the order: scene, logs, journals, analysis output, dump, run
 * log, inputs, then meta.json, which comes last because it quotes the path map and the scene path
 * found on the way. Files from disk pass through DebugPackageAssembler, which reads them with
 * PackingRead and checks its budget before the ZIP grows. The trace log stays in memory after it
 * is packed, since the scene search after a crash and the input collection both parse it.
 */
#include "replay/DebugPackage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "document/LoadProgress.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SlcFile.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayLogFile.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayRecordField.h"

namespace fs = std::filesystem;

namespace {

// Fixed sizes of the ZIP structures, without names and data. An entry "scene.slc" (9 bytes)
// holding 100 bytes costs 30 + 9 + 100 locally and 46 + 9 centrally, 194 bytes together.
constexpr uint64_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;

// A folder of our own under the local application-data folder for the
// temporary scene save: the shared temporary folder may hold planted links
// and other users' "textures" files. Removed with everything in it.
class PrivateWorkFolder {
public:
    // mkdtemp fills in the XXXXXX within the string's own buffer, so it needs a writable copy.
    // When it fails, also because the base folder could not be made, path_ stays empty and callers
    // must test for that.
    PrivateWorkFolder() {
        std::error_code ec;
        const fs::path base = plat::LocalDataDir() / "OrvoVuveza";
        fs::create_directories(base, ec);
        std::string templ = (base / "dbgpkg_work_XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    // The error_code overload keeps a failed delete from throwing out of the destructor, which
    // would end the program.
    ~PrivateWorkFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still used it.
    PrivateWorkFolder(const PrivateWorkFolder&) = delete;
    PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    // Empty when the folder could not be created.
    fs::path path_;
};

// A file that is missing or whose time cannot be read counts as not recent. An age of exactly 24
// hours is already too old.
bool IsRecent(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return false;
    return fs::file_time_type::clock::now() - written < std::chrono::hours(24);
}

// Cuts at either kind of slash, so "C:\m\a.stl" gives "a.stl" here too. A path ending in a slash
// gives an empty name, which CollectSessionInputs skips.
std::string FileNameUtf8(const std::string& value) {
    const size_t cut = value.find_last_of("/\\");
    return cut == std::string::npos ? value : value.substr(cut + 1);
}

// Takes the leading numbers of the kernel release: "6.8.0-45-generic" gives "6.8.0". Numbers that
// do not parse stay 0, so a failed uname gives "0.0.0".
std::string OsVersion() {
    unsigned long major = 0, minor = 0, build = 0;
    struct utsname u {};
    if (::uname(&u) == 0) std::sscanf(u.release, "%lu.%lu.%lu", &major, &minor, &build);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

// The run log named by the crash marker (UTF-16LE with a byte-order mark).
std::wstring CrashReplayLogPath() {
    const fs::path marker = plat::LocalDataDir() / "OrvoVuveza" / "crash" / "replay_path.txt";
    std::string bytes;
    if (!PackingRead(plat::FromPath(marker), bytes) || bytes.size() < 2) return {};
    size_t at = 0;
    // Without the mark the bytes are still read as UTF-16LE, from the first one.
    if (static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        at = 2;
    std::u16string text;
    // Takes two bytes at a time, low byte first: 41 00 becomes "A". An odd last byte is dropped,
    // and a zero unit ends the path. The unsigned casts keep bytes from 80 up from being
    // sign-extended into the other half.
    for (; at + 1 < bytes.size(); at += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return plat::Utf16ToWide(text);
}

// Each OP record of the log with its category, action, ok flag and parameters.
template <typename Fn>
void ForEachRecord(std::string_view traceBytes, Fn&& fn) {
    // Session headers reach fn as well as OP records, so callers test the leading tag themselves.
    const std::string text = DecodeTraceText(traceBytes);
    for (const std::string& r : SplitLogRecords(text)) fn(r);
}

}  // namespace

// --- DebugPackageAssembler ----------------------------------------------------

DebugPackageAssembler::DebugPackageAssembler(const DebugPackageOptions& options)
    : options_(options) {
    // Only a limit below the 32-bit maximum is handed to the writer, so the cast cannot cut it.
    if (options_.maxArchiveBytes < 0xFFFFFFFFull)
        zip_.SetMaxField32ForTest(static_cast<uint32_t>(options_.maxArchiveBytes));
}

// Works out the size of the finished archive with this entry in it, including the end record and
// the room kept for meta.json. With maxEntries 65535 the last file is accepted at entries_ =
// 65533, which leaves one place for meta.json.
bool DebugPackageAssembler::Fits(const std::string& name, uint64_t dataSize,
                                 uint64_t metaBytes) const {
    // One entry stays free for meta.json.
    if (entries_ + 2 > options_.maxEntries) return false;
    // The name length is a 16-bit field in both ZIP headers.
    if (name.size() > 0xFFFF) return false;
    const uint64_t after = localBytes_ + kLocalHeader + name.size() + dataSize + centralBytes_ +
                           kCentralHeader + name.size() + kEndRecord + metaReserve_ + metaBytes;
    return after <= options_.maxArchiveBytes;
}

// Must add the same terms that Fits counted, or the budget drifts from the real archive. The name
// recorded here is what HasName and UniqueName look at.
void DebugPackageAssembler::Commit(const std::string& name, uint64_t dataSize) {
    names_.insert(name);
    ++entries_;
    localBytes_ += kLocalHeader + name.size() + dataSize;
    centralBytes_ += kCentralHeader + name.size();
}

// The check comes before any change, so a refused entry leaves the ZIP and the budget as they
// were. meta.json does not pass through here: it goes straight to the writer, into the room Fits
// kept free.
bool DebugPackageAssembler::AddBytes(const std::string& entryName, const std::string& bytes,
                                     uint64_t metaBytes) {
    if (!Fits(entryName, bytes.size(), metaBytes)) {
        ++skipped_;
        return false;
    }
    zip_.AddText(entryName, bytes);
    Commit(entryName, bytes.size());
    metaReserve_ += metaBytes;
    return true;
}

bool DebugPackageAssembler::AddFile(const std::string& entryName, const std::wstring& path,
                                    uint64_t metaBytes) {
    if (!Fits(entryName, 0, metaBytes)) {
        // Not even its headers fit: no need to read it.
        ++skipped_;
        return false;
    }
    std::string bytes;
    // A file that is missing, empty or too large is not counted as skipped here.
    if (!PackingRead(path, bytes)) return false;
    // Repeats the check with the real size and counts the refusal itself, so a file adds at most
    // one to skipped_.
    return AddBytes(entryName, bytes, metaBytes);
}

void DebugPackageAssembler::AddFolderFiles(const std::wstring& folder, const std::string& prefix) {
    std::error_code ec;
    const fs::path dir = plat::ToPath(folder);
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> files;
    // An error while listing ends the loop, and the files found so far are still packed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Its own error code, because the loop condition tests ec: one entry with an unreadable
        // status must not end the listing.
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        files.push_back(it->path());
    }
    // Directory order differs between file systems; the archive should not.
    std::sort(files.begin(), files.end());
    // Results are ignored on purpose of the budget: after a file that does not fit, a smaller one
    // still may.
    for (const fs::path& f : files) AddFile(prefix + f.filename().string(), plat::FromPath(f));
}

std::string DebugPackageAssembler::UniqueName(const std::string& prefix,
                                              const std::string& fileName) const {
    std::string name = prefix + fileName;
    // The second "a.stl" under "geometry/" becomes "geometry/2/a.stl", the third
    // "geometry/3/a.stl". Nothing is reserved here; a name is taken only once its entry is added,
    // so add it before asking for the next.
    for (int n = 2; HasName(name); ++n) name = prefix + std::to_string(n) + "/" + fileName;
    return name;
}

// --- Helpers ------------------------------------------------------------------

bool PackingRead(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    if (path.empty()) return false;
    const fs::path p = plat::ToPath(path);
    // Opening a FIFO for reading would otherwise wait for a writer. O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // Examines the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= kDebugPackageMaxFileBytes;
    if (ok) {
        // The size is fixed at this point: what a writer appends to a log during the read is left
        // out.
        const size_t size = static_cast<size_t>(st.st_size);
        bytes.resize(size);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, bytes.data() + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            // End of file before `size` means the file shrank; the whole read then fails.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == size;
    }
    ::close(fd);
    // Callers never see a partly filled buffer.
    if (!ok) bytes.clear();
    return ok;
}

std::string DecodeTraceText(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return "\xEF\xBB\xBF" + DecodeLogBytes(bytes);
    return std::string(bytes);
}

// A text between JSON quotes in meta.json, which outside readers take.
static std::string EscapeMetaString(std::string_view utf8) {
    return JsonEscapeText(utf8, JsonEscapeRule::Strict);
}

std::wstring FindSessionScenePath(std::string_view traceBytes) {
    std::vector<std::wstring> candidates;
    ForEachRecord(traceBytes, [&](const std::string& r) {
        if (r.rfind("[SES|", 0) == 0) {
            const std::string docPath = SessionHeaderDocPath(r);
            if (!docPath.empty()) candidates.push_back(plat::Utf8ToWide(docPath));
        } else if (r.rfind("[OP |", 0) == 0 && ReplayRecordField(r, "cat") == "File" &&
                   ReplayRecordField(r, "act") == "Save" && ReplayRecordField(r, "ok") == "1") {
            // Field "p" is itself a JSON text, and the path is a value inside it.
            const std::string path = ExtractJsonStringValue(ReplayRecordField(r, "p"), "path");
            if (!path.empty()) candidates.push_back(plat::Utf8ToWide(path));
        }
    });
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        std::error_code ec;
        if (fs::is_regular_file(plat::ToPath(*it), ec)) return *it;
    }
    return {};
}

void CollectSessionInputs(std::string_view traceBytes, DebugPackageAssembler& package,
                          std::string& pathRemap, const std::wstring& scenePath) {
    // Set first so that every early return leaves a valid JSON object.
    pathRemap = "{}";
    if (DecodeTraceText(traceBytes).empty()) return;
    std::vector<std::pair<std::string, std::string>> pairs;  // recorded (UTF-8) -> entry
    // Only the pair is made here; the caller must already have added the scene under this entry
    // name.
    if (!scenePath.empty()) pairs.emplace_back(plat::WideToUtf8(scenePath), "scene.slc");
    std::set<std::string> packed;
    ForEachRecord(traceBytes, [&](const std::string& r) {
        if (r.rfind("[OP |", 0) != 0) return;
        const std::string cat = ReplayRecordField(r, "cat");
        const std::string act = ReplayRecordField(r, "act");
        const std::string p = ReplayRecordField(r, "p");
        std::string value, prefix;
        // Imports and applied textures count whatever their ok flag says; slice packages only with
        // ok=1.
        if (cat == "Model" && act == "Import") {
            value = ExtractJsonStringValue(p, "path");
            prefix = "geometry/";
        } else if (cat == "Texture" && act == "ApplyTexture") {
            value = ExtractJsonStringValue(p, "full_path");
            prefix = "textures/";
        } else if (cat == "Slcx" && (act == "Open" || act == "Export") &&
                   ReplayRecordField(r, "ok") == "1") {
            value = ExtractJsonStringValue(p, "path");
            prefix = "packages/";
        }
        // Records of other kinds leave `value` empty and end here too.
        if (value.empty() || packed.count(value)) return;
        const std::string fileName = FileNameUtf8(value);
        if (fileName.empty()) return;
        // The scene's own textures folder may already have put "textures/wood.png" in; an applied
        // texture of that name then becomes "textures/2/wood.png".
        const std::string entry = package.UniqueName(prefix, fileName);
        // The pair's text, escaped at most sixfold, is kept back for meta.json.
        const uint64_t pairBytes = 16 + 6 * (value.size() + entry.size());
        // A recorded path of 20 bytes and an entry of 14 keep back 16 + 6 * 34 = 220 bytes; the
        // quotes, indent and separator of a pair take 12 of the 16. A path that fails here is not
        // marked as packed, so a later record of it tries again.
        if (!package.AddFile(entry, plat::Utf8ToWide(value), pairBytes)) return;
        packed.insert(value);
        pairs.emplace_back(value, entry);
    });
    if (pairs.empty()) return;
    std::string body;
    for (const auto& [recorded, entry] : pairs) {
        if (!body.empty()) body += ",\n";
        body += "    \"" + EscapeMetaString(recorded) + "\": \"" + EscapeMetaString(entry) + "\"";
    }
    pathRemap = "{\n" + body + "\n  }";
}

std::string BuildDebugMetaJson(const std::wstring& sceneSource, bool crash,
                               const std::string& pathRemap, const std::string& runLogEntry) {
    const plat::LocalTime t = plat::NowLocal();
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string s = "{\n";
    s += "  \"app_version\": \"Beta 1.0.13\",\n";
    s += "  \"os_version\": \"" + OsVersion() + "\",\n";
    s += "  \"export_time\": \"" + std::string(when) + "\",\n";
    s += std::string("  \"is_crash\": ") + (crash ? "true" : "false") + ",\n";
    s += "  \"slc_source\": \"" + EscapeMetaString(plat::WideToUtf8(sceneSource)) + "\",\n";
    // Inserted as it stands, so the caller must pass finished JSON with its strings already
    // escaped.
    s += "  \"path_remap\": " + (pathRemap.empty() ? std::string("{}") : pathRemap) + ",\n";
    s += "  \"replay\": " +
         (runLogEntry.empty() ? std::string("null")
                              : "{ \"run_log\": \"" + EscapeMetaString(runLogEntry) + "\" }") +
         ",\n";
    s += "  \"note\": \"Load geometry/ and textures/ with path_remap; open logs/session.kvlog in "
         "ReplayDlg\"\n";
    s += "}\n";
    return s;
}

std::wstring DefaultDebugPackagePath() {
    const plat::LocalTime t = plat::NowLocal();
    wchar_t name[64];
    std::swprintf(name, 64, L"Orvo_DebugPkg_%04d%02d%02d_%02d%02d%02d.zip", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return plat::FromPath(plat::DesktopDir() / plat::ToPath(name));
}

std::wstring BuildDebugPackage(COrvoVuvezaDoc* doc, const std::wstring& targetIn, bool crash,
                               const std::wstring& dumpPath, const std::wstring& traceLogPath,
                               const std::wstring& journalPath, const DebugPackageOptions& options,
                               LoadProgress* progress) {
    // From here an empty result means a cancel or a failed write; a source that cannot be read
    // does not end the build.
    const std::wstring target = targetIn.empty() ? DefaultDebugPackagePath() : targetIn;
    DebugPackageAssembler package(options);
    PrivateWorkFolder work;
    OrvoLogService& log = OrvoLogService::Instance();
    // Shows the step about to begin; false once the operator cancelled.
    auto step = [progress](int32_t percent, const wchar_t* text) {
        // Without a progress object the build cannot be cancelled.
        if (!progress) return true;
        progress->SetStatus(text);
        progress->SetProgress(percent);
        return progress->PumpMessages();
    };
    if (!step(0, L"正在儲存場景...")) return {};

    // The scene: the project as last saved, or a fresh save of a
    // document that never was.
    std::wstring projectPath;
    if (doc) {
        projectPath = doc->GetPathName();
        if (projectPath.empty() && !work.path().empty()) {
            const std::wstring temp = plat::FromPath(work.path() / "Orvo_DebugScene.slc");
            // If the copy fails, projectPath stays empty and the package goes on without a scene.
            // If it succeeds, meta.json records the temporary path as slc_source.
            if (SaveSlcCopy(*doc, temp)) projectPath = temp;
        }
    }
    auto addScene = [&](const std::wstring& path) {
        // The result speaks for the scene file alone; the textures beside it are added either way.
        const bool read = package.AddFile("scene.slc", path);
        package.AddFolderFiles(plat::JoinPath(plat::FolderOf(path), L"textures"), "textures/");
        return read;
    };
    if (!projectPath.empty()) addScene(projectPath);

    // The trace log, read in place (its writer only appends).
    if (!step(10, L"正在收集日誌...")) return {};
    std::wstring kvlog = traceLogPath;
    if (!crash) {
        // The marker is written before the pause and the log is read after it, so records still
        // queued have time to reach the file.
        log.TraceRaw(L"[DBG|App|DebugPkgFlush|ok=1|msg=export marker|p={}]");
        if (options.flushPauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.flushPauseMs));
        kvlog = log.CurrentKvlogPath(true);
    }
    std::string traceBytes;
    // A log that does not fit is also dropped from memory, which turns off the scene search and
    // the input collection below.
    if (!kvlog.empty() && PackingRead(kvlog, traceBytes))
        if (!package.AddBytes("logs/session.kvlog", traceBytes)) traceBytes.clear();

    // The journals.
    const std::wstring journal = crash ? journalPath : log.JournalPath();
    package.AddFile("logs/session.rlog", journal);
    std::wstring previous;
    if (!crash) {
        previous = log.PreviousJournalPath();
    } else {
        // After a crash the earlier journal is looked for beside the given one instead of being
        // asked of the running log service.
        const std::wstring folder = plat::FolderOf(journalPath);
        if (!folder.empty()) previous = plat::JoinPath(folder, L"session_prev.rlog");
    }
    package.AddFile("logs/session_prev.rlog", previous);

    // After a crash without a document: the project the session used last.
    std::wstring scenePath;
    if (crash && projectPath.empty() && !traceBytes.empty()) {
        const std::wstring found = FindSessionScenePath(traceBytes);
        // Both paths are set only once the scene is in the archive, so the path map never points
        // at a missing "scene.slc". scenePath is set nowhere else.
        if (!found.empty() && addScene(found)) {
            projectPath = found;
            scenePath = found;
        }
    }

    // Analysis output of the last 24 hours.
    if (!step(30, L"正在收集分析結果...")) return {};
    const fs::path output = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    const bool recentMeta = IsRecent(output / "engraving_meta.json");
    const bool recentManifest = IsRecent(output / "parts_manifest.json");
    // Either marker file being recent brings in all files directly in the folder, older ones
    // included. The part_ folders below need the manifest to be recent.
    if (recentMeta || recentManifest) package.AddFolderFiles(plat::FromPath(output), "output/");
    if (recentManifest) {
        std::error_code ec;
        std::vector<fs::path> parts;
        for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code dec;
            const std::string name = it->path().filename().string();
            if (it->is_directory(dec) && name.rfind("part_", 0) == 0) parts.push_back(it->path());
        }
        std::sort(parts.begin(), parts.end());
        for (const fs::path& part : parts)
            package.AddFolderFiles(plat::FromPath(part),
                                   "output/" + part.filename().string() + "/");
    }

    // The crash dump.
    if (crash && !dumpPath.empty()) package.AddFile("crash.dmp", dumpPath);

    // The run log of the last replay.
    const std::wstring runLog = crash ? CrashReplayLogPath() : ReplayLog::Instance().Path();
    // Stays empty unless the log really went in, which makes "replay" null in meta.json.
    std::string runLogEntry;
    if (!runLog.empty()) {
        const std::string entry = "logs/" + plat::WideToUtf8(plat::FileNameOf(runLog));
        // Tested first because a run log could carry the name of a log packed above, and the
        // archive would then hold two entries of one name.
        if (!package.HasName(entry) && package.AddFile(entry, runLog)) runLogEntry = entry;
    }

    // The session's inputs and meta.json.
    if (!step(50, L"正在收集輸入檔...")) return {};
    std::string pathRemap = "{}";
    if (!traceBytes.empty()) CollectSessionInputs(traceBytes, package, pathRemap, scenePath);
    // Logged after the trace log was read, so this record is not in the packed copy.
    if (package.SkippedForLimits() > 0) {
        const std::string params =
            "{\"skipped\":" + std::to_string(package.SkippedForLimits()) + "}";
        log.Debug("App", "DebugPkgLimit", L"files left out: archive limits", params.c_str());
    }
    package.Writer().AddText("meta.json",
                             BuildDebugMetaJson(projectPath, crash, pathRemap, runLogEntry));

    // Only the write decides. A cancel from here on comes too late: the
    // archive is written whole or not at all.
    if (!step(70, L"正在寫入偵錯包...")) return {};
    if (!package.Writer().Write(target)) return {};
    if (progress) progress->SetProgress(100);
    return target;
}
