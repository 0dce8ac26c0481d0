/*
 * Turns a package path into a run request, and a command-line replay into a report and an exit
 * code. Opening goes in stages: the package is opened, its description scanned and summed up, the
 * limits checked, the operator asked if need be, and the checkpoint read. A stage that fails shows
 * a message, logs the failure and ends the attempt before the run dialog is reached. The package
 * source is owned by one holder at a time and passes to the request last.
 */
#include "app/PackagePlayback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <set>

#include "app/CleanTemp.h"
#include "document/OpenRefusal.h"
#include "job/MetaCatalog.h"
#include "job/SlcxPathSource.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayState.h"

namespace {

// A plain text search, not a JSON parse: it takes the first place the quoted key occurs and the
// number after the next colon. On failure the value is left as it was, so the caller's default
// stands.
bool FindNumberAfter(std::string_view text, std::string_view quotedKey, double& value) {
    const size_t k = text.find(quotedKey);
    if (k == std::string_view::npos) return false;
    const size_t colon = text.find(':', k + quotedKey.size());
    if (colon == std::string_view::npos) return false;
    size_t at = colon + 1;
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    // A height that is no number (nan, inf) is left out: it would reach the
    // run as a move.
    const double parsed = plat::ParseDouble(text.substr(at));
    if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// One filled field is enough to count as a replay step's context, and OpenExecutionPackage then
// does not ask the operator.
bool IsEmptyContext(const ReplayStepContext& c) {
    return c.mode == 0 && c.selectedLayers.empty() && c.machineStartParams.empty() &&
           c.tapeRecords.empty() && c.decisions.empty();
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
size_t Utf8Length(unsigned char lead) {
    // A lead byte of 0xE4 gives 3. Continuation bytes and those from 0xF8 up give 1, so a caller
    // stepping through damaged text still moves forward.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

void LogOpen(bool ok, const std::wstring& message, const std::string& params) {
    OrvoLogService::Instance().Op("Slcx", "Open", ok, message.c_str(), params.c_str());
}

// The scalar keys: the counts, the name and the two Z values.
void ReadSummaryKeys(std::string_view meta, PackageSummary& s) {
    // The fallbacks differ on purpose of use: a layer count of 0 fails the later check of at least
    // one layer, while a hatch count of 1 passes its own.
    s.layerCount = GetMetaInt(meta, "n_layers", 0);
    s.hatchCount = GetMetaInt(meta, "hatch_count", 1);
    const std::string nameKey = "\"display_name\"";
    const size_t n = meta.find(nameKey);
    if (n != std::string_view::npos) {
        size_t at = meta.find(':', n + nameKey.size());
        if (at != std::string_view::npos) {
            ++at;
            while (at < meta.size() && (meta[at] == ' ' || meta[at] == '\t')) ++at;
            // Only a quoted value is taken. Otherwise the name stays as it was, and an empty one
            // is later replaced by the file's name.
            if (at < meta.size() && meta[at] == '"') {
                const size_t end = meta.find('"', at + 1);
                if (end != std::string_view::npos)
                    s.displayName = std::string(meta.substr(at + 1, end - at - 1));
            }
        }
    }
    s.hasCleanZOffset = FindNumberAfter(meta, "\"clean_z_offset_mm\"", s.cleanZOffsetMm);
    FindNumberAfter(meta, "\"polish_z_final_mm\"", s.polishZFinalMm);
}

}  // namespace

// Works on a description held whole in memory; SummarizePackageMeta builds the same summary from a
// scan.
PackageSummary ReadPackageSummary(std::string_view meta) {
    PackageSummary s;
    ReadSummaryKeys(meta, s);
    const std::string layerKey = "\"layer\"";
    for (size_t at = meta.find(layerKey); at != std::string_view::npos;
         at = meta.find(layerKey, at + layerKey.size())) {
        // Reading starts at the key just found, so each occurrence yields its own number: layers
        // 3, 12 and 7 raise the highest layer to 12.
        const int v = GetMetaInt(meta.substr(at), "layer", 0);
        s.highestLayer = std::max(s.highestLayer, v);
    }
    GetMetaCleanLayers(meta, s.cleanLayers);
    s.polishPasses = CountMetaPolishPasses(meta);
    return s;
}

PackageSummary SummarizePackageMeta(const PackageMetaScan& scan) {
    PackageSummary s;
    ReadSummaryKeys(scan.head, s);
    // Sets drop duplicates and sort: clean entries for layers 5, 2 and 5 become 2 and 5, and
    // polish entries of passes 0, 1 and 1 count as two passes.
    std::set<int> clean, polish;
    for (const MetaCatalogEntry& e : scan.catalog.main)
        s.highestLayer = std::max(s.highestLayer, e.layer);
    for (const MetaCleanEntry& e : scan.catalog.clean) {
        s.highestLayer = std::max(s.highestLayer, e.layer);
        clean.insert(e.layer);
    }
    // An entry with a negative pass number is not counted as a pass.
    for (const MetaPolishEntry& e : scan.catalog.polish)
        if (e.pass >= 0) polish.insert(e.pass);
    s.cleanLayers.assign(clean.begin(), clean.end());
    s.polishPasses = static_cast<int>(polish.size());
    return s;
}

// Both upper limits are inclusive. The check comes before the question and the request, so neither
// sees counts outside the limits.
bool PackageSummaryUsable(const PackageSummary& s) {
    return s.layerCount >= 1 && s.hatchCount >= 1 && s.LayerTotal() <= kMaxPackageLayers &&
           s.hatchCount <= kMaxPackageHatches;
}

std::string PackageLogParams(const std::wstring& path, unsigned long long size,
                             const std::string& fileId) {
    // The id is cut to 64 bytes before escaping, so its escaped form may be longer; the budget
    // below measures that final form.
    const std::string id = JsonEscapeText(fileId.substr(0, 64), JsonEscapeRule::Strict);
    const std::string tail = "\",\"size\":" + std::to_string(size) + ",\"file_id\":\"" + id + "\"}";
    const std::string head = "{\"path\":\"";
    // Size and id are kept and the path gives way. With a 4-digit size and a 16-byte id needing no
    // escapes, head and tail take 52 bytes and the path gets the rest of the limit. The min keeps
    // the unsigned subtraction from wrapping round: if they alone exceed the limit, the budget is
    // 0.
    const size_t budget =
        kPackageLogParamsMaxBytes - std::min(kPackageLogParamsMaxBytes, head.size() + tail.size());
    // Whole characters only, each with its escape, as long as they fit.
    const std::string utf8 = plat::WideToUtf8(path);
    std::string escaped;
    for (size_t at = 0; at < utf8.size();) {
        const size_t len =
            std::min(Utf8Length(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
        const std::string piece =
            JsonEscapeText(std::string_view(utf8).substr(at, len), JsonEscapeRule::Strict);
        // A piece that does not fit ends the path, since half an escape would break the JSON. With
        // 4 bytes left, a 6-byte escape is left out whole.
        if (escaped.size() + piece.size() > budget) break;
        escaped += piece;
        at += len;
    }
    return head + escaped + tail;
}

OpenedPackage OpenSlcxPackage(const std::wstring& path) {
    OpenedPackage opened;
    auto source = std::make_unique<SlcxPathSource>();
    opened.status = source->Open(path);
    // On failure the result carries the status and no source; the half-opened one is destroyed
    // here.
    if (opened.status != 0) return opened;
    opened.fileId = source->Package().Header().file_id;
    opened.releaseMode = source->Package().Header().distribution_mode;
    opened.source = std::move(source);
    return opened;
}

std::wstring PackageOpenFailureText(int status, const std::wstring& path) {
    // A package that could not be opened or read may be no file at all.
    if (status == kSlcxOpenFail || status == kSlcxReadFail)
        if (const std::wstring unreadable = UnreadableFileText(path); !unreadable.empty())
            return unreadable;
    // Stays in use for each status without a case below, including an open or read failure for
    // which no file-level reason was found.
    uint32_t words = 45834;  // incomplete or damaged
    switch (status) {
        case kSlcxBadMagic:
            words = 45835;
            break;
        case kSlcxVersionTooNew:
            words = 45836;
            break;
        case kSlcxBadHeader:
        case kSlcxBadSignature:
            words = 45837;
            break;
        case kSlcxBadKey:
        case kSlcxCryptoFail:
            words = 45838;
            break;
        default:
            break;
    }
    return plat::FormatWin(LoadResString(44198), LoadResString(words));
}

// True means the package was accepted and its request built, even when no run dialog was given.
// False covers both failures and the operator's "no"; the latter is not logged as an opening.
bool OpenExecutionPackage(const std::wstring& path, const ReplayStepContext& context,
                          const PackageRunDialog& runDialog, const PackageOpener& opener) {
    // A replay has nobody to answer, so either a filled context or a running session suppresses
    // the question. Error messages are still raised.
    const bool skipQuestion = !IsEmptyContext(context) || g_replaySessionRunning.load();
    const long long fileSize = plat::FileSize(plat::ToPath(path));
    const unsigned long long size = fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0;
    OpenedPackage opened = opener(path);
    if (opened.status != 0 || !opened.source) {
        // An opener that reports success but hands over no source is treated as a failed opening,
        // so the code below can rely on having one.
        const int status = opened.status != 0 ? opened.status : kSlcxOpenFail;
        const std::wstring name = plat::Utf8ToWide(SlcxStatusName(status));
        plat::MessageBox(PackageOpenFailureText(status, path), plat::MB_OK | plat::MB_ICONERROR);
        LogOpen(false, LoadResString(45476) + name, PackageLogParams(path, size, ""));
        return false;
    }
    // The description is scanned as it is read, never held whole: a small
    // package may inflate to a large one.
    const PackageMetaScan scan = ScanPackageMeta(*opened.source, nullptr);
    if (!scan.read) {
        plat::MessageBox(plat::FormatWin(LoadResString(44198), L"manifest"),
                         plat::MB_OK | plat::MB_ICONERROR);
        LogOpen(false, LoadResString(45477), PackageLogParams(path, size, ""));
        return false;
    }
    if (scan.damaged) {
        plat::MessageBox(LoadResString(45129), plat::MB_OK | plat::MB_ICONERROR);
        LogOpen(false, LoadResString(45129), PackageLogParams(path, size, ""));
        return false;
    }
    const PackageSummary summary = SummarizePackageMeta(scan);
    // Reached only with a description that was read and undamaged; what remains to be refused is
    // counts missing or outside the limits.
    if (!PackageSummaryUsable(summary)) {
        plat::MessageBox(plat::FormatWin(LoadResString(44198), L"n_layers/hatch_count"),
                         plat::MB_OK | plat::MB_ICONERROR);
        LogOpen(false, LoadResString(45478), PackageLogParams(path, size, ""));
        return false;
    }
    std::wstring displayName = plat::Utf8ToWide(summary.displayName);
    if (displayName.empty()) displayName = plat::LocalFileNameOf(path);
    // A total of 120 layers with 3 hatches is shown as "120 × 3".
    const std::wstring content =
        plat::FormatWin(L"%d \u00D7 %d", summary.LayerTotal(), summary.hatchCount);
    const std::wstring release = plat::Utf8ToWide(opened.releaseMode);
    if (!skipQuestion && plat::MessageBox(plat::FormatWin(LoadResString(44200), displayName.c_str(),
                                                          content.c_str(), release.c_str()),
                                          plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    PackageRunRequest request;
    // Without a checkpoint in the package the request keeps its initial one. This must be read
    // while the source is still held here.
    std::string resume;
    // A damaged checkpoint is dropped whole, not used for what was read of it.
    if (opened.source->ReadResume(resume) && !ParseResumeCheckpoint(resume, request.checkpoint))
        request.checkpoint = ResumeCheckpoint{};
    // Logged after the operator's consent and before the dialog starts, so the opening precedes
    // what the run itself records.
    LogOpen(true, LoadResString(45479) + displayName, PackageLogParams(path, size, opened.fileId));
    request.layerTotal = summary.LayerTotal();
    request.hatchCount = summary.hatchCount;
    request.context = context;
    // A clean offset counts only together with clean layers. Layers without an offset are still
    // passed on, but cleanPassSet is not set for them.
    if (!summary.cleanLayers.empty()) {
        request.cleanLayers = summary.cleanLayers;
        if (summary.hasCleanZOffset) {
            request.cleanPassSet = true;
            request.cleanZOffsetMm = summary.cleanZOffsetMm;
        }
    }
    if (summary.polishPasses > 0) {
        request.polishSet = true;
        request.polishPasses = summary.polishPasses;
        request.polishZFinalMm = summary.polishZFinalMm;
    }
    // Takes the declared layer count itself, not the LayerTotal() value used for layerTotal above.
    request.dotLayerFrom = summary.layerCount;
    // Ownership moves to the request, so reads through opened.source must stay above this line.
    // The request is local: what the dialog needs after it returns it has to take over.
    request.source = std::move(opened.source);
    request.displayName = displayName;
    if (runDialog) runDialog(request);
    return true;
}

// Case does not matter for ASCII letters, so "SIM" gives 1. An empty or unknown word gives 0.
int ReplaySendModeFromText(const std::wstring& mode) {
    const std::wstring m = plat::AsciiLower(mode);
    if (m == L"sim") return 1;
    if (m == L"synth") return 2;
    if (m == L"real") return 3;
    return 0;
}

// The text is written to a ".tmp" file beside the target, flushed, and renamed over it. A reader
// finds the old report or the complete new one, and a failed write leaves the old one in place.
bool WriteReplayReport(const std::wstring& path, const std::string& json) {
    namespace fs = std::filesystem;
    const fs::path target = plat::ToPath(path);
    fs::path tmp = target;
    tmp += ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < json.size();) {
        // A write may take only part of the text, so the position advances by what was accepted.
        // An interrupted call is repeated from the same position; a result of zero counts as
        // failure, or the loop could run forever.
        const ssize_t n = write(fd, json.data() + at, json.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            at += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file. Flush and close also run after a failed write, so the descriptor is
    // released.
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (!ok) return false;
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) return false;
    // The rename is an entry in the folder, which needs its own flush to outlast a power loss. A
    // bare file name has no parent path, so the current folder is used.
    plat::FsyncPath(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    return true;
}

// Returns 0 for a replay that passed, 2 for one that ran and did not, and 3 when the engine or the
// report failed. The 3 comes first: a passed replay whose report cannot be written gives 3, not 0.
int RunCommandLineReplay(const CommandLineReplayOptions& options,
                         const CommandLineReplayRunner& runner) {
    CommandLineReplayOutcome outcome;
    if (runner)
        outcome = runner(options);
    else
        outcome.infrastructureError = "no replay engine";
    bool reportFailed = false;
    // The report is written whatever the outcome, even with no engine; an empty path means none
    // was asked for.
    if (!options.reportPath.empty() &&
        !WriteReplayReport(options.reportPath, outcome.summaryJson)) {
        reportFailed = true;
        OrvoLogService::Instance().Op("Replay", "ReportWriteFailed", false,
                                      (LoadResString(45475) + options.reportPath).c_str(), "{}");
    }
    // A report the caller cannot read is an infrastructure failure, never a
    // success.
    if (!outcome.infrastructureError.empty() || reportFailed) return 3;
    return outcome.successful ? 0 : 2;
}
