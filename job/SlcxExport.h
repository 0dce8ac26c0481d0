#pragma once
// The run dialog's EXPORT without its windows: checks that the folder holds
// an analysis, proposes a package name and path, asks for the output path
// (again after a refused overwrite), packs behind the load dialog's progress
// (0..95 %, Cancel asks first) into path + ".part", moves it into place and
// reports the outcome in a message box and an OP Slcx/Export record. After a
// cancel or a failure no ".part" file is left and a package already at the
// path is untouched.
//
// The caller gives the path question (CSlcxExportDlg in the run dialog) and
// the enabling of its own window; boxes go through plat::MessageBox and the
// progress through a LoadProgress (the installed CLoadProgressDlg).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <functional>
#include <string>

#include "job/MetaCatalog.h"
#include "job/SlcxPack.h"

// What the run dialog shows.
struct SlcxExportSource {
    std::wstring folder;       // the folder shown (the current part's in a multi-part run)
    int32_t partCount = 1;     // parts of the run
    int32_t currentPart = -1;  // 0-based; counts only with two or more parts
    std::wstring partName;     // the current part's own name; may be empty
    const MetaCatalog* catalog = nullptr;  // the folder's catalog; null: read from the folder
    int32_t layerCount = 0;                // the dialog's layer count
};

// The path question: shows `summary` and `path`, returns false when
// cancelled, else true with the chosen path in `path`.
using SlcxExportAskPath = std::function<bool(const std::wstring& summary, std::wstring& path)>;

enum class SlcxExportResult {
    NoAnalysis,     // no engraving_meta.json (warning 44196 shown)
    NotAsked,       // the path question was cancelled or gave an empty path
    Exported,       // the package is at the path
    PackCancelled,  // cancelled in the progress dialog
    Failed,         // the pack or the move failed (error box 44195)
};

struct SlcxExportRun {
    SlcxExportResult result = SlcxExportResult::NotAsked;
    std::wstring path;  // the chosen path
    SlcxExportOutcome outcome;
};

// Summary line (44197) and proposed path of the export dialog.
struct SlcxExportProposal {
    std::wstring summary;
    std::wstring path;
};
// desktop: the folder the path is proposed in (empty: a relative name).
SlcxExportProposal ProposeSlcxExport(const SlcxExportSource& source, const std::wstring& desktop);

// The whole export on the calling (UI) thread. enableOwner(false) before the
// pack, enableOwner(true) on every way out of it; may be empty.
SlcxExportRun RunSlcxExport(const SlcxExportSource& source, const SlcxExportAskPath& askPath,
                            const std::function<void(bool)>& enableOwner = {},
                            SlcxPackOptions options = {});
