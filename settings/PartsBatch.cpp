// The multi-part batch: one texture analysis per part into part_NNN folders,
// then parts_manifest.json, and the run over all part folders.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/AnalysisRunner.h"
#include "settings/EngravingPaneModel.h"
#include "settings/RunCommands.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

template <typename... A>
std::wstring BatchFmt(uint32_t id, A... args) {
    return plat::FormatWin(LoadResString(id), args...);
}

std::string Esc(std::string_view utf8) {
    return JsonEscapeText(utf8, JsonEscapeRule::Strict);
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// The temp output folder with a trailing separator; empty when it is unknown
// or cannot be made.
std::wstring BatchBase() {
    const std::wstring base = GetTempOutputDir();
    if (base.empty()) return base;
    std::error_code ec;
    if (!fs::is_directory(plat::ToPath(base), ec)) return std::wstring();
    return base.back() == L'/' ? base : base + L'/';
}

bool IsPartDir(std::string_view dir) {
    if (dir.size() <= 5 || dir.substr(0, 5) != "part_") return false;
    return std::all_of(dir.begin() + 5, dir.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The string value after `key` at or after `from`: the text between the
// first quote and the next unescaped one, unescaped. False when the key, or
// a complete value, is not there, or a \u escape of the value is cut.
bool FindStringValue(std::string_view text, std::string_view key, size_t from, std::string& out,
                     size_t* keyPos = nullptr) {
    const size_t k = text.find(key, from);
    if (k == std::string_view::npos) return false;
    if (keyPos) *keyPos = k;
    const size_t open = text.find('"', k + key.size());
    if (open == std::string_view::npos) return false;
    const size_t close = JsonStringEnd(text, open + 1);
    if (close == std::string_view::npos) return false;
    bool escapesValid = true;
    out = JsonDecodeString(text.substr(open + 1, close - open - 1), &escapesValid);
    return escapesValid;
}

// The integer after "node_id": at or after `from`; false when the key or a
// number in the 32-bit range is not there.
bool ManifestNodeId(std::string_view entry, size_t from, int32_t& out) {
    static constexpr std::string_view kKey = "\"node_id\":";
    const size_t k = entry.find(kKey, from);
    if (k == std::string_view::npos) return false;
    size_t i = k + kKey.size();
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t')) ++i;
    long long v = 0;
    if (plat::ScanDecimal(entry.substr(i, 24), INT32_MIN, INT32_MAX, &v) != plat::DecimalScan::Ok)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

std::string FormatPartsManifest(const SourceIdentity& s, const std::vector<PartsBatchRecord>& parts,
                                std::string_view generatedAt) {
    std::string text = Printf(
        "{\n  \"schema\": \"parts/1.0\",\n  \"generated_at\": \"%s\",\n  \"slice_mode\": "
        "\"texture\",\n  \"source\": {\n    \"kind\":               \"%s\",\n    \"doc_path\":  "
        "         \"%s\",\n    \"doc_path_norm\":      \"%s\",\n    \"display_name\":       "
        "\"%s\",\n    \"geom_hash\":          \"%s\",\n    \"node_count\":         %d,\n    "
        "\"vertex_count_total\": %lld,\n    \"bbox_world_mm\":      [%.4f, %.4f, %.4f, %.4f, "
        "%.4f, %.4f]\n  },\n  \"parts\": [\n",
        Esc(generatedAt).c_str(), Esc(s.kind).c_str(), Esc(s.doc_path).c_str(),
        Esc(s.doc_path_norm).c_str(), Esc(s.display_name).c_str(), Esc(s.geom_hash).c_str(),
        s.node_count, static_cast<long long>(s.vertex_count_total), s.bbox_world_mm[0],
        s.bbox_world_mm[1], s.bbox_world_mm[2], s.bbox_world_mm[3], s.bbox_world_mm[4],
        s.bbox_world_mm[5]);
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartsBatchRecord& p = parts[i];
        text += Printf(
            "    { \"index\": %d, \"dir\": \"%s\", \"name\": \"%s\",\n      \"node_id\": %d, "
            "\"recipe\": \"%s\",\n      \"origin_x_mm\": %.4f, \"origin_y_mm\": %.4f,\n      "
            "\"layers\": %d, \"status\": \"%s\" }%s\n",
            static_cast<int>(i + 1), plat::WideToUtf8(p.dir).c_str(),
            Esc(plat::WideToUtf8(p.name)).c_str(), p.nodeId,
            Esc(plat::WideToUtf8(p.recipe)).c_str(), p.originX, p.originY, p.layers,
            p.layers >= 1 ? "ok" : "empty", i + 1 < parts.size() ? "," : "");
    }
    text += "  ]\n}\n";
    return text;
}

std::vector<ManifestPart> ScanManifestParts(std::string_view text) {
    std::vector<ManifestPart> parts;
    static constexpr std::string_view kDir = "\"dir\":";
    size_t f = 0;
    while (true) {
        ManifestPart part;
        size_t at = 0;
        const bool hasDir = FindStringValue(text, kDir, f, part.dir, &at);
        if (!hasDir && text.find(kDir, f) == std::string_view::npos) break;
        if (!hasDir) at = text.find(kDir, f);
        if (hasDir && IsPartDir(part.dir)) {
            // The entry's own name: after its "dir" and before the next one
            // (searching from the previous entry would hand each part the
            // name of the part before it).
            const size_t next = text.find(kDir, at + kDir.size());
            const std::string_view entry =
                text.substr(0, next == std::string_view::npos ? text.size() : next);
            if (!FindStringValue(entry, "\"name\":", at, part.name)) part.name.clear();
            part.hasRecipe = FindStringValue(entry, "\"recipe\":", at, part.recipe);
            if (!part.hasRecipe) part.recipe.clear();
            part.hasNodeId = ManifestNodeId(entry, at, part.nodeId);
            parts.push_back(std::move(part));
        }
        f = at + kDir.size();
    }
    return parts;
}

namespace {

// The whole number after `key` (quoted, with its colon); `absent` when the
// key is missing, nothing when the value is damage.
std::optional<int32_t> ProgressCount(std::string_view text, std::string_view key,
                                     std::optional<int32_t> absent) {
    const size_t k = text.find(key);
    if (k == std::string_view::npos) return absent;
    // A number past 32 bits would wrap into some other part's index, and
    // that part's place would be taken for the batch's; one that goes on as
    // a fraction or letters is no count the run wrote. Both are damage.
    const std::string_view rest = text.substr(k + key.size());
    long long v = 0;
    size_t used = 0;
    if (plat::ScanDecimal(rest, INT32_MIN, INT32_MAX, &v, &used) != plat::DecimalScan::Ok)
        return std::nullopt;
    const size_t after = rest.find_first_not_of(" \t\r\n", used);
    if (after != std::string_view::npos && rest[after] != ',' && rest[after] != '}')
        return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

std::optional<int32_t> ReadLastDonePart(std::string_view text) {
    return ProgressCount(text, "\"last_done_part\":", 0);
}

bool ProgressSaysFinished(std::string_view text, int32_t parts) {
    const std::optional<int32_t> total = ProgressCount(text, "\"parts_total\":", std::nullopt);
    const std::optional<int32_t> last = ReadLastDonePart(text);
    return parts >= 1 && total && last && *total == parts && *last == parts;
}

std::optional<int32_t> ReadPartsProgressFile(const std::wstring& path, CheckpointRead& read,
                                             std::string* textOut) {
    std::string own;
    std::string& text = textOut ? *textOut : own;
    read = ReadCheckpointBytes(path, text);
    if (read == CheckpointRead::Missing) return 0;
    if (read != CheckpointRead::Ok) return std::nullopt;
    const std::optional<int32_t> last = ReadLastDonePart(text);
    if (!last) read = CheckpointRead::Invalid;
    return last;
}

void AnalysisRunner::RunPartsBatch(const std::vector<int32_t>& ids, COrvoVuvezaDoc* doc) {
    if (pane_.run.analysisRunning || pane_.run.batchActive) return;
    if (ids.size() < 2 || !doc || !doc->Scene()) return;
    const std::wstring base = BatchBase();
    if (base.empty()) {
        plat::MessageBox(LoadResString(43175), plat::MB_ICONWARNING);
        return;
    }
    const int count = static_cast<int>(ids.size());
    OrvoLogService::Instance().Op("Engraving", "BatchStart", true, BatchFmt(45085, count).c_str(),
                                  Printf("{\"parts\":%d}", count).c_str());
    // The old output is removed by the first part's task, on the worker
    // with the progress box and Cancel: tens of thousands of old files take
    // many seconds.
    batchFolderToClear_ = base;
    // The pane shows one part after the other; afterwards the selection the
    // operator made again.
    const std::vector<int32_t> shownBefore =
        pane_.multiSelection && pane_.shownDoc == doc ? pane_.selectedIds : std::vector<int32_t>();
    pane_.run.batchActive = true;

    std::vector<PartsBatchRecord> records;
    int stoppedAt = -1;
    bool cancelled = false;
    std::wstring stopName;
    for (int k = 0; k < count; ++k) {
        SceneNode* node = doc->Scene()->FindNode(ids[static_cast<size_t>(k)]);
        if (!node) {
            stoppedAt = k;
            stopName = L"?";
            break;
        }
        const std::wstring dir = plat::FormatWin(L"part_%03d", k + 1);
        std::error_code ec;
        fs::create_directory(plat::ToPath(base + dir), ec);
        pane_.run.batchPartFolder = base + dir + L"/";
        pane_.SetSelectedPart(true, true, doc, node->id);
        pane_.SetSliceMode(0, true);
        lastResultCode = INT_MIN;
        RunAnalysis(0);
        const int32_t result = lastResultCode;
        // The analysis may have run message boxes: look the node up again.
        node = doc->Scene()->FindNode(ids[static_cast<size_t>(k)]);
        if (result < 0) {
            stoppedAt = k;
            cancelled = result == -4;
            stopName = node ? node->name : L"?";
            break;
        }
        PartsBatchRecord r;
        r.nodeId = node ? node->id : ids[static_cast<size_t>(k)];
        r.layers = result;
        r.name = node ? node->name : std::wstring();
        r.dir = dir;
        r.recipe = node ? node->mfgRecipeId : std::wstring();
        if (node) {
            r.originX = node->depthGrid.centreX;
            r.originY = node->depthGrid.centreY;
        }
        records.push_back(std::move(r));
    }
    batchFolderToClear_.clear();  // a batch stopped before its first task
    pane_.run.batchPartFolder.clear();
    pane_.run.batchActive = false;
    if (!shownBefore.empty()) pane_.RefreshRecipeSelection(shownBefore, doc);

    if (stoppedAt >= 0) {
        const std::wstring text =
            BatchFmt(cancelled ? 44164 : 44165, stoppedAt + 1, count, stopName.c_str());
        OrvoLogService::Instance().Op("Engraving", "BatchAbort", false, text.c_str(), "{}");
        plat::MessageBox(text, cancelled ? plat::MB_ICONINFORMATION : plat::MB_ICONERROR);
        RefreshControls();
        return;
    }

    const SourceIdentity source =
        BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // Written whole or not at all: a cut manifest would run fewer parts.
    const fs::path manifest = plat::ToPath(base) / "parts_manifest.json";
    if (!plat::WriteFileAtomic(manifest, FormatPartsManifest(source, records, stamp)))
        OrvoLogService::Instance().Debug("Engraving", "BatchManifest",
                                         L"parts_manifest.json could not be written", "{}");

    const int empties = static_cast<int>(
        std::count_if(records.begin(), records.end(), [](const auto& r) { return r.layers == 0; }));
    const std::wstring emptyText = empties > 0 ? BatchFmt(44167, empties) : std::wstring();
    const std::wstring text = BatchFmt(44166, static_cast<int>(records.size()), emptyText.c_str());
    OrvoLogService::Instance().Op("Engraving", "BatchDone", true, text.c_str(), "{}");
    plat::MessageBox(text, plat::MB_ICONINFORMATION);
    RefreshControls();
    OpenMultiPartRun(false);
}

void AnalysisRunner::OpenMultiPartRun(bool resume) {
    const std::wstring base = BatchBase();
    if (base.empty()) return;
    std::string text;
    if (!plat::ReadFileBytes(plat::ToPath(base) / "parts_manifest.json", text)) return;
    std::vector<RunPartEntry> entries;
    for (const ManifestPart& p : ScanManifestParts(text))
        entries.push_back({base + plat::Utf8ToWide(p.dir) + L"/", plat::Utf8ToWide(p.name)});
    if (entries.size() < 2) return;
    for (const RunPartEntry& e : entries) {
        std::error_code ec;
        if (!fs::exists(plat::ToPath(e.folder) / "engraving_meta.json", ec)) {
            plat::MessageBox(LoadResString(44171), plat::MB_ICONWARNING);
            return;
        }
    }
    const int n = static_cast<int>(entries.size());
    ResumeCheckpoint checkpoint;
    int32_t startPart = -1;
    if (resume) {
        const std::wstring progress = base + L"parts_progress.json";
        CheckpointRead read = CheckpointRead::Ok;
        std::string progressText;
        const std::optional<int32_t> last = ReadPartsProgressFile(progress, read, &progressText);
        if (!last) {
            // Where the batch stopped cannot be known: named as a damaged
            // checkpoint is, never guessed.
            plat::MessageBox(BatchFmt(45980, progress.c_str(), CheckpointReadText(read).c_str()),
                             plat::MB_ICONWARNING);
            return;
        }
        if (ProgressSaysFinished(progressText, n)) {
            // Every part is recorded as done (the end of a run cut short
            // before it dropped the progress file): nothing to resume, and
            // never the last part engraved again.
            plat::MessageBox(BatchFmt(46700, n, base.c_str()), plat::MB_ICONINFORMATION);
            return;
        }
        startPart = std::min(std::max(*last, 0), n - 1);
        ReadResumeCheckpoint(entries[static_cast<size_t>(startPart)].folder, checkpoint);
    }
    const std::wstring resumeText = resume ? LoadResString(45084) : std::wstring();
    OrvoLogService::Instance().Op(
        "Engraving", "PartsPreview", true, BatchFmt(45083, n, resumeText.c_str()).c_str(),
        Printf("{\"parts\":%d,\"resume\":%d,\"startPart\":%d}", n, resume ? 1 : 0, startPart)
            .c_str());

    LayerPreviewRequest r;
    r.folder = base;
    r.layerCount = 1;
    r.passCount = 1;
    r.parts = std::move(entries);
    if (resume && startPart >= 0) {
        r.startPart = startPart;
        r.start = checkpoint;
    }
    host_->OpenLayerPreview(r);
}

}  // namespace settings
