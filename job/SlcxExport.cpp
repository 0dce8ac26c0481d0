/*
 * Exports an analysed engraving folder to a single package file, from choosing the path to
 * reporting the result. A proposal supplies the summary and default path, the caller's callback
 * confirms or changes that path, and the packer then runs behind a progress window. The outcome
 * goes into the returned run record, while the operator sees message boxes. Only attempts that
 * reach the packer are written to the operation log; stopping earlier leaves no entry.
 */
#include "job/SlcxExport.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "engraving/toolkit/SourceIdentity.h"
#include "document/LoadProgress.h"
#include "job/PathDataSource.h"
#include "job/ResumeCheckpoint.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

const wchar_t kMetaName[] = L"engraving_meta.json";

void Op(bool ok, const std::wstring& message, const std::string& params = "{}") {
    OrvoLogService::Instance().Op("Slcx", "Export", ok, message.c_str(), params.c_str());
}

// A regular file with something in it.
bool HasAnalysis(const std::wstring& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    const std::filesystem::path meta = plat::ToPath(plat::JoinPath(folder, kMetaName));
    // If file_size fails it returns the largest possible value, which passes the > 0 test, so ec
    // has to be checked last.
    return std::filesystem::is_regular_file(meta, ec) && std::filesystem::file_size(meta, ec) > 0 &&
           !ec;
}

bool Exists(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::exists(plat::ToPath(path), ec);
}

}  // namespace

SlcxExportProposal ProposeSlcxExport(const SlcxExportSource& source, const std::wstring& desktop) {
    SourceIdentity id;
    ReadMetaSourceBlock(source.folder, kMetaName, id);  // the name even without a hash
    std::optional<std::wstring> label;
    // The part label is added only for a multi-part source with a valid current index; otherwise
    // label stays empty and the name is built without one.
    if (source.partCount > 1 && source.currentPart >= 0 && source.currentPart < source.partCount)
        label = SlcxPartLabel(source.partName, source.currentPart);
    const SlcxExportName name = MakeSlcxExportName(plat::Utf8ToWide(id.display_name), label);
    SlcxExportProposal p;
    p.summary =
        plat::FormatWin(LoadResString(44197), name.name.c_str(), CountRegionFiles(source.folder));
    p.path = SlcxDefaultPath(desktop, name.baseName);
    return p;
}

// Runs from start to end on the calling thread and returns early with a result code at each point
// where the export can stop. enableOwner may be empty, but an empty askPath ends the run as
// NotAsked.
SlcxExportRun RunSlcxExport(const SlcxExportSource& source, const SlcxExportAskPath& askPath,
                            const std::function<void(bool)>& enableOwner, SlcxPackOptions options) {
    SlcxExportRun run;
    if (!HasAnalysis(source.folder)) {
        plat::MessageBox(LoadResString(44196), plat::MB_OK | plat::MB_ICONWARNING);
        run.result = SlcxExportResult::NoAnalysis;
        return run;
    }
    const SlcxExportProposal proposal =
        ProposeSlcxExport(source, plat::FromPath(plat::DesktopDir()));

    // The path: asked again as long as the operator refuses to replace a file.
    std::wstring path = proposal.path;
    // path is declared outside the loop, so after a refused overwrite the next question starts
    // from the path just refused, not from the proposal. A path with no existing file leaves the
    // loop without a second question.
    for (;;) {
        if (!askPath || !askPath(proposal.summary, path) || path.empty()) {
            run.result = SlcxExportResult::NotAsked;
            return run;
        }
        if (!Exists(path)) break;
        if (plat::MessageBox(plat::FormatWin(LoadResString(44233), path.c_str()),
                             plat::MB_OKCANCEL | plat::MB_ICONQUESTION) == plat::IDOK)
            break;
    }
    run.path = path;

    SlcxHeader header;
    // A catalog already held by the caller is used directly; only without one is it loaded from
    // the folder.
    if (source.catalog) {
        header = MakeSlcxExportHeader(*source.catalog, source.layerCount);
    } else {
        const MetaLoadResult loaded = LoadMetaCatalog(source.folder, nullptr, nullptr);
        header = MakeSlcxExportHeader(loaded.catalog, source.layerCount);
    }

    // The owner stays disabled while the progress window pumps messages, so the operator can't
    // start something else in it. It is enabled again right after the window closes and before the
    // outcome is examined, so every result branch below runs with it usable.
    if (enableOwner) enableOwner(false);
    LoadProgress progress({}, L"要取消匯出嗎？\n未完成的執行包將被刪除。");
    progress.SetTitle(plat::FormatWin(L"%s — %s", LoadResString(44266), path.c_str()));
    progress.Open();
    SlcxExportPercent percent;
    // Captures progress and percent by reference, so it must not be called once this function has
    // returned.
    const SlcxPackProgressFn onProgress = [&](uint64_t bytesDone, uint64_t bytesTotal,
                                              int filesDone, int filesTotal) {
        // Text and bar are refreshed only when Update returns true, which spares redrawing for
        // each packed block.
        if (percent.Update(bytesDone, bytesTotal)) {
            progress.SetStatus(plat::FormatWin(LoadResString(44263), filesDone, filesTotal));
            progress.SetProgress(percent.Percent());
        }
        // Runs on every call, even without a refresh, to keep the window responsive; its result
        // tells the packer whether to go on.
        return progress.PumpMessages();
    };
    run.outcome = SlcxExportPackage(source.folder, path, header, onProgress, options);
    progress.Close();
    if (enableOwner) enableOwner(true);

    const SlcxExportOutcome& o = run.outcome;
    // Cancelling is also a status other than kSlcxOk, so it must be tested first, or the operator
    // would get an error box for their own choice.
    if (o.status == kSlcxCancelled) {
        run.result = SlcxExportResult::PackCancelled;
        Op(false, L"匯出已取消，未產生任何檔案。");
        return run;
    }
    if (o.status != kSlcxOk) {
        run.result = SlcxExportResult::Failed;
        // A failed move is shown under its own name in place of the status name, and its log entry
        // gives the output path.
        const std::wstring name =
            o.moveFailed ? L"rename_failed" : plat::Utf8ToWide(SlcxStatusName(o.status));
        plat::MessageBox(plat::FormatWin(LoadResString(44195), name.c_str()),
                         plat::MB_OK | plat::MB_ICONERROR);
        if (o.moveFailed)
            Op(false, L"暫存檔無法移至輸出位置：" + path);
        else
            Op(false, LoadResString(45179) + name);
        return run;
    }
    run.result = SlcxExportResult::Exported;
    plat::MessageBox(L"已產生執行包。\n\n" + path, plat::MB_OK | plat::MB_ICONINFORMATION);
    // The success entry alone carries parameters; cancelled and failed runs log the default empty
    // object.
    Op(true, plat::FormatWin(L"已產生執行包（%d 個區塊）：%s", o.stats.chunks, path.c_str()),
       SlcxExportParams(path, source.folder, o.stats.chunks));
    return run;
}
