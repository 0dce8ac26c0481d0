// Model import: start, the STL, IGES and STEP branches, and the finish that
// every format shares. The OBJ branch is in ModelImportObj.cpp, the shape to
// node rules in ModelImportNodes.cpp.
#include "document/ModelImport.h"

#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "document/GeometryReader.h"
#include "document/ModelImportDetail.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/DocumentHost.h"
#include "document/FiniteGeometry.h"
#include "document/SceneModel.h"
#include "document/reader/GeometryReaderProtocol.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayState.h"

namespace {

constexpr double kSewTolerance = 0.01;  // mm

// Reading messages of the two CAD formats (IGES first, STEP second).
struct CadStrings {
    uint32_t reading, cannotRead, converting, noShape, sewQuestion;
};
constexpr CadStrings kIgesStrings{45257, 45258, 45259, 45260, 45262};
constexpr CadStrings kStepStrings{45266, 45267, 45268, 45269, 45270};
constexpr uint32_t kObjCannotRead = 45245;
constexpr uint32_t kStlCannotRead = 45255;

uint32_t CannotReadMessage(ModelFormat format) {
    switch (format) {
        case ModelFormat::Obj:
            return kObjCannotRead;
        case ModelFormat::Stl:
            return kStlCannotRead;
        case ModelFormat::Iges:
            return kIgesStrings.cannotRead;
        case ModelFormat::Step:
            break;
    }
    return kStepStrings.cannotRead;
}

// The nodes of a B-Rep shape at the top level, sourceExt set. On a kernel
// failure the nodes added so far are removed again.
bool AddShapeNodesOfImport(ModelImportRun& run, const TopoDS_Shape& shape) {
    SceneModel& scene = run.scene;
    const size_t nodesBefore = scene.nodes.size();
    const size_t rootsBefore = scene.rootIds.size();
    std::string why;
    const bool ok =
        ImportGuarded([&] { AddImportedShapeNodes(scene, shape, run.fileName, -1); }, &why);
    if (!ok) {
        LogImportFailure("nodes", why);
        std::vector<int32_t> added(scene.rootIds.begin() + rootsBefore, scene.rootIds.end());
        for (int32_t id : added) scene.DeleteNode(id);
        return false;
    }
    const wchar_t* ext = ModelSourceExt(run.format);
    for (size_t i = nodesBefore; i < scene.nodes.size(); ++i) scene.nodes[i].sourceExt = ext;
    return true;
}

// The reader process's events on the dialog: its stages and progress
// mapped into the bar, a cancel ending the reader.
GeometryReaderEvents DialogReaderEvents(LoadProgress& dlg, int32_t lo, int32_t hi,
                                        std::function<void(int)> stage) {
    GeometryReaderEvents events;
    events.stage = std::move(stage);
    events.progress = [&dlg, lo, hi](double position) {
        dlg.SetProgress(lo + static_cast<int32_t>((hi - lo) * position + 0.5));
    };
    events.keepGoing = [&dlg] { return dlg.PumpMessages() && !dlg.Cancelled(); };
    return events;
}

// Model geometry comes from the reader process; its rebuilding here runs on
// the worker while the dialog stays painted.
GeometryReadResult ReadImportGeometry(ModelImportRun& run, GeometryReaderMode mode,
                                      const GeometryReaderEvents& events) {
    return ReadModelGeometry(mode, run.utf8Path, events,
                             [&run](const std::function<void()>& rebuild) {
                                 RunImportStepOnWorker(run.dialog, rebuild);
                             });
}

// A read that one of the reader's limits ended is told as such: the model
// is too demanding to read here, not damaged, and simplifying or splitting
// it is what helps. Other refusals keep their format's message.
bool FailModelRead(ModelImportRun& run, const GeometryReadResult& read, uint32_t cannotRead) {
    if (read.limit == GeometryReadLimit::None) return FailModelImport(run, cannotRead);
    run.dialog.Close();
    const std::wstring text =
        read.limit == GeometryReadLimit::Time
            ? plat::FormatWin(LoadResString(46380), int((read.limitAmount + 59) / 60))
            : plat::FormatWin(LoadResString(46381), int(read.limitAmount));
    plat::MessageBox(text, plat::MB_OK | plat::MB_ICONERROR);
    return false;
}

// STL: size question, read, one mesh face.
bool ImportStlShape(ModelImportRun& run, TopoDS_Shape& shape) {
    LoadProgress& dlg = run.dialog;
    if (!ConfirmLargeStl(run.utf8Path)) return FailModelImport(run, 0);

    dlg.SetStatus(45254);
    dlg.SetProgress(10);
    dlg.PumpMessages();
    const GeometryReaderEvents events = DialogReaderEvents(dlg, 10, 75, [&dlg](int stage) {
        if (stage != georeader::kStageTransfer) return;
        dlg.SetProgress(75);
        dlg.SetStatus(45256);
    });
    GeometryReadResult read = ReadImportGeometry(run, GeometryReaderMode::Stl, events);
    if (read.status == GeometryReadStatus::Cancelled || dlg.Cancelled())
        return FailModelImport(run, 0);
    if (read.status != GeometryReadStatus::Done || read.shape.IsNull()) {
        LogImportFailure("stl", read.why);
        return FailModelRead(run, read, kStlCannotRead);
    }
    shape = read.shape;
    return true;
}

// The sewing offer for a compound of loose shells or faces.
void OfferSewing(ModelImportRun& run, const CadStrings& text, TopoDS_Shape& shape) {
    int32_t count = 0;
    if (!IsLooseSurfaceCompound(shape, count)) return;
    const std::wstring question = plat::FormatWin(LoadResString(text.sewQuestion), count, count);
    if (plat::MessageBox(question, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;

    run.dialog.SetStatus(45263);
    run.dialog.PumpMessages();
    TopoDS_Shape sewn;
    bool kernelFailure = false;
    bool single = false;
    RunImportStepOnWorker(
        run.dialog, [&] { single = SewFacesToShell(shape, sewn, kSewTolerance, &kernelFailure); });
    if (single) {
        shape = sewn;
    } else if (kernelFailure) {
        plat::MessageBox(plat::FormatWin(LoadResString(45265), count),
                         plat::MB_OK | plat::MB_ICONWARNING);
    } else {
        plat::MessageBox(plat::FormatWin(LoadResString(45264), count),
                         plat::MB_OK | plat::MB_ICONWARNING);
    }
}

// IGES and STEP: read, transfer, one shape, sewing offer.
bool ImportCadShape(ModelImportRun& run, TopoDS_Shape& shape) {
    LoadProgress& dlg = run.dialog;
    const bool iges = run.format == ModelFormat::Iges;
    const CadStrings& text = iges ? kIgesStrings : kStepStrings;

    dlg.SetStatus(text.reading);
    dlg.SetProgress(10);
    dlg.PumpMessages();
    const GeometryReaderEvents events = DialogReaderEvents(dlg, 60, 80, [&dlg, &text](int stage) {
        if (stage != georeader::kStageTransfer) return;
        dlg.SetProgress(60);
        dlg.SetStatus(text.converting);
    });
    GeometryReadResult read =
        ReadImportGeometry(run, iges ? GeometryReaderMode::Iges : GeometryReaderMode::Step, events);
    if (read.status == GeometryReadStatus::Cancelled || dlg.Cancelled())
        return FailModelImport(run, 0);
    if (read.status != GeometryReadStatus::Done) {
        LogImportFailure(iges ? "iges read" : "step read", read.why);
        return FailModelRead(run, read, text.cannotRead);
    }
    if (read.shape.IsNull()) return FailModelImport(run, text.noShape);
    shape = read.shape;

    dlg.SetProgress(80);
    dlg.SetStatus(45261);
    dlg.PumpMessages();
    OfferSewing(run, text, shape);
    return true;
}

// Whether every coordinate of the read shape is a finite number, checked on
// the worker (a large model takes a while) with the kernel guarded.
bool ShapeFinite(ModelImportRun& run, const TopoDS_Shape& shape) {
    bool finite = false;
    RunImportStepOnWorker(run.dialog, [&] {
        if (!ImportGuarded([&] { finite = ShapeCoordinatesFinite(shape); })) finite = false;
    });
    if (!finite) LogImportFailure("coordinates", "not finite");
    return finite;
}

// Progress 99, views, progress 100, close, the OP record.
bool FinishModelImport(ModelImportRun& run, const std::function<void()>& updateViews) {
    run.dialog.SetProgress(99);
    run.dialog.SetStatus(45250);
    run.dialog.PumpMessages();
    run.scene.lastImportPath = run.path;
    // The imported part, or its group with the parts in it, is the
    // selection, as a created shape is: the panes show it and the next
    // command (delete, transform) acts on it.
    for (SceneNode& n : run.scene.nodes) n.selected = false;
    std::vector<int32_t> added(run.scene.rootIds.begin() + run.rootsBefore,
                               run.scene.rootIds.end());
    while (!added.empty()) {
        SceneNode* n = run.scene.FindNode(added.back());
        added.pop_back();
        if (!n) continue;
        n->selected = true;
        added.insert(added.end(), n->children.begin(), n->children.end());
    }
    if (updateViews) updateViews();
    run.dialog.SetProgress(100);
    run.dialog.Close();
    const std::wstring msg = plat::FormatWin(LoadResString(41004), run.fileName.c_str());
    const std::string params = ModelImportRecordParams(run.path);
    OrvoLogService::Instance().Op("Model", "Import", true, msg.c_str(), params.c_str());
    return true;
}

}  // namespace

// --- Formats -----------------------------------------------------------------------

ModelFormat ModelFormatOfPath(const std::wstring& path) {
    const std::wstring ext = plat::ExtensionOf(path);
    if (ext == L"obj") return ModelFormat::Obj;
    if (ext == L"stl") return ModelFormat::Stl;
    if (ext == L"iges" || ext == L"igs") return ModelFormat::Iges;
    return ModelFormat::Step;
}

const wchar_t* ModelSourceExt(ModelFormat format) {
    switch (format) {
        case ModelFormat::Obj:
            return L"obj";
        case ModelFormat::Stl:
            return L"stl";
        case ModelFormat::Iges:
            return L"iges";
        case ModelFormat::Step:
            break;
    }
    return L"step";
}

std::string ModelImportRecordParams(const std::wstring& path) {
    return "{\"path\":\"" + JsonEscapeText(plat::WideToUtf8(path)) + "\",\"ext\":\"" +
           JsonEscapeText(plat::WideToUtf8(plat::ExtensionOf(path))) + "\"}";
}

// --- STL size question -------------------------------------------------------------

StlTriangleEstimate EstimateStlTriangles(const unsigned char (&header)[84], int64_t fileSize) {
    const int64_t count = int64_t(header[80]) | int64_t(header[81]) << 8 |
                          int64_t(header[82]) << 16 | int64_t(header[83]) << 24;
    StlTriangleEstimate out;
    if (84 + 50 * count == fileSize) {
        out.binary = true;
        out.triangles = count;
    } else {
        out.triangles = fileSize / 280;  // about 280 bytes per ASCII facet
    }
    return out;
}

std::wstring StlSizeQuestionText(const StlTriangleEstimate& estimate) {
    const int64_t n = estimate.triangles;
    const wchar_t* kind = LoadResString(estimate.binary ? 45252 : 45253);
    const long long gigabytes = ((n + 999999) / 1000000) * 2;
    return plat::FormatWin(LoadResString(45251), kind, double(n) / 10000.0, gigabytes);
}

bool ConfirmLargeStl(const std::string& utf8Path) {
    if (g_replaySessionRunning.load()) return true;
    FILE* file = std::fopen(utf8Path.c_str(), "rb");
    if (!file) return true;
    unsigned char header[84] = {};
    const size_t got = std::fread(header, 1, sizeof header, file);
    int64_t size = -1;
    if (got == sizeof header && std::fseek(file, 0, SEEK_END) == 0) size = ftello(file);
    std::fclose(file);
    if (got != sizeof header || size < 84) return true;
    const StlTriangleEstimate estimate = EstimateStlTriangles(header, size);
    if (estimate.triangles <= kStlQuestionTriangles) return true;
    return plat::MessageBox(StlSizeQuestionText(estimate), plat::MB_YESNO | plat::MB_ICONWARNING |
                                                               plat::MB_DEFBUTTON2) == plat::IDYES;
}

// --- Shared helpers of the import ------------------------------------------------------

ModelImportRun::ModelImportRun(SceneModel& sceneRef, const std::wstring& pathRef)
    : scene(sceneRef),
      path(pathRef),
      utf8Path(plat::WideToUtf8(pathRef)),
      fileName(plat::AsciiLower(plat::FileNameOf(std::wstring_view(pathRef)))),
      format(ModelFormatOfPath(pathRef)),
      dialog(pathRef),
      rootsBefore(sceneRef.rootIds.size()) {}

bool ImportGuarded(const std::function<void()>& fn, std::string* why) {
    try {
        OCC_CATCH_SIGNALS
        fn();
        return true;
    } catch (const Standard_Failure& failure) {
        if (why) {
            const char* text = failure.GetMessageString();
            *why = std::string(failure.DynamicType()->Name()) + ": " + (text ? text : "");
        }
    } catch (const std::bad_alloc&) {
        if (why) *why = "out of memory";
    } catch (const std::exception& e) {
        if (why) *why = e.what();
    } catch (...) {
        if (why) *why = "unknown exception";
    }
    return false;
}

void RunImportStepOnWorker(LoadProgress& dialog, const std::function<void()>& work) {
    RunWhilePumping(dialog, work);
}

void LogImportFailure(const char* step, const std::string& why) {
    const std::string params =
        "{\"step\":\"" + JsonEscapeText(step) + "\",\"reason\":\"" + JsonEscapeText(why) + "\"}";
    OrvoLogService::Instance().Debug("Model", "ImportFailed", plat::Utf8ToWide(why).c_str(),
                                     params.c_str());
}

bool FailModelImport(ModelImportRun& run, uint32_t messageId) {
    run.dialog.Close();
    if (messageId != 0)
        plat::MessageBox(LoadResString(messageId), plat::MB_OK | plat::MB_ICONERROR);
    return false;
}

// --- The pipeline ----------------------------------------------------------------------

bool ImportModelIntoScene(SceneModel& scene, const std::wstring& path,
                          const std::function<void()>& updateViews) {
    ModelImportRun run(scene, path);
    // A device or a FIFO would be read without end (or block the open), a
    // folder holds nothing: refused before a byte is read.
    if (!plat::IsRegularFile(plat::ToPath(path))) {
        LogImportFailure("open", "not a regular file");
        return FailModelImport(run, CannotReadMessage(run.format));
    }
    run.dialog.Open();
    run.dialog.SetStatus(45243);
    run.dialog.PumpMessages();

    if (run.format == ModelFormat::Obj) {
        if (!ImportObjNodes(run)) return false;
        return FinishModelImport(run, updateViews);
    }

    TopoDS_Shape shape;
    const bool read =
        run.format == ModelFormat::Stl ? ImportStlShape(run, shape) : ImportCadShape(run, shape);
    if (!read) return false;
    // A cancel confirmed during the last steps still wins: nothing is added.
    if (run.dialog.Cancelled()) return FailModelImport(run, 0);
    if (!ShapeFinite(run, shape)) return FailModelImport(run, kModelNotFiniteMessage);
    if (!AddShapeNodesOfImport(run, shape))
        return FailModelImport(run, CannotReadMessage(run.format));
    return FinishModelImport(run, updateViews);
}

// --- The document's entry points -------------------------------------------------------

bool COrvoVuvezaDoc::ImportModel(const std::wstring& path) {
    return ImportModelIntoScene(EnsureScene(), path, [this] { UpdateAllViews(); });
}

bool COrvoVuvezaDoc::OnImportModel() {
    plat::FileDialogRequest request;
    request.title = LoadResString(45822);
    request.filter = kModelImportFilter;
    // Parts are often kept beside the project; the dialog falls back on its own.
    request.defaultPath = plat::FolderOf(GetPathName());
    const std::optional<std::wstring> path = plat::ShowFileDialog(request);
    if (!path || path->empty()) return false;
    if (!ImportModel(*path)) return false;
    SetModifiedFlag(true);
    RefreshMainFramePanes();
    return true;
}
