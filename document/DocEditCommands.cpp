// The document's edit commands (clear all, group, ungroup, delete, the scene
// clipboard, the booleans and the numeric transform) with their enable
// rules, messages and OP records, plus ModelBoolOp and ModelAlignBottom.
//
// Each command: check (a refusal is a message box and changes nothing),
// PushUndo, change the scene, modified, update all views, refresh the panes,
// OP record. Geometry-kernel failures are caught here, at the operation.
#include "document/DocEditCommands.h"

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <gp.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <new>

#include "document/CreateShapeLayout.h"
#include "document/DocCommand.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"
#include "document/ReplayTransforms.h"
#include "document/SceneEdit.h"
#include "document/ShapeBoxCache.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayState.h"

void ModelOp(const char* action, const std::wstring& message, const std::string& params) {
    OrvoLogService::Instance().Op("Model", action, true, message.c_str(), params.c_str());
}

void Say(uint32_t stringId) {
    plat::MessageBox(LoadResString(stringId));
}

namespace {

std::string IdsParams(const std::vector<int32_t>& ids) {
    return "{\"ids\":" + FormatIdArray(ids) + "}";
}

// --- Booleans -----------------------------------------------------------------

struct BoolInfo {
    uint32_t nameId;     // operation name (string table)
    const char* recOp;   // "op" of the BoolOp record
    uint32_t failureId;  // message when the algorithm is not done
};
constexpr BoolInfo kBoolInfo[] = {
    {42035, "Union", 45340},
    {42036, "Cut", 45341},
    {42037, "Common", 45342},
};

enum class BoolStatus { Done, Missing, NotDone, KernelFailure, Empty };

struct BoolOutcome {
    BoolStatus status = BoolStatus::Missing;
    std::string failureText;  // the kernel's message (KernelFailure)
    int32_t resultId = -1;
    std::wstring resultName;
};

// A result with no vertex at all (a Common of disjoint parts gives an empty
// compound) has nothing to show or engrave: it counts as empty.
bool IsEmptyResult(const TopoDS_Shape& shape) {
    return shape.IsNull() || !TopExp_Explorer(shape, TopAbs_VERTEX).More();
}

// True when some face has no surface (an imported mesh keeps only its
// triangles). The boolean kernel dereferences face surfaces on its worker
// threads, where no handler can catch the crash, so such parts are refused
// before it runs.
bool HasFaceWithoutSurface(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (BRep_Tool::Surface(TopoDS::Face(ex.Current()), loc).IsNull()) return true;
    }
    return false;
}

// Runs the operation on the world copies of two parts and, when it gives a
// result, replaces them by it. Any failure leaves the scene untouched.
BoolOutcome RunBoolOnNodes(SceneModel& scene, int operation, int32_t idA, int32_t idB) {
    BoolOutcome out;
    if (operation < 0 || operation > 2) return out;
    const SceneNode* a = scene.FindNode(idA);
    const SceneNode* b = scene.FindNode(idB);
    if (!a || !b) return out;
    const std::wstring nameA = a->name;
    const std::wstring nameB = b->name;

    TopoDS_Shape result;
    try {
        OCC_CATCH_SIGNALS
        out.status = BoolStatus::NotDone;
        if (a->shape.IsNull() || b->shape.IsNull()) return out;
        if (HasFaceWithoutSurface(a->shape) || HasFaceWithoutSurface(b->shape)) return out;
        const TopoDS_Shape worldA = ApplyPlacement(a->shape, a->transform, /*copyGeom=*/true);
        const TopoDS_Shape worldB = ApplyPlacement(b->shape, b->transform, /*copyGeom=*/true);
        if (worldA.IsNull() || worldB.IsNull()) return out;
        bool done = false;
        if (operation == BoolOperation::Union) {
            BRepAlgoAPI_Fuse algo(worldA, worldB);
            done = algo.IsDone();
            if (done) result = algo.Shape();
        } else if (operation == BoolOperation::Difference) {
            BRepAlgoAPI_Cut algo(worldA, worldB);
            done = algo.IsDone();
            if (done) result = algo.Shape();
        } else {
            BRepAlgoAPI_Common algo(worldA, worldB);
            done = algo.IsDone();
            if (done) result = algo.Shape();
        }
        if (!done) return out;
        if (IsEmptyResult(result)) {
            out.status = BoolStatus::Empty;
            return out;
        }
    } catch (const Standard_Failure& e) {
        out.status = BoolStatus::KernelFailure;
        out.failureText = e.GetMessageString() ? e.GetMessageString() : "";
        return out;
    } catch (const std::bad_alloc& e) {
        out.status = BoolStatus::KernelFailure;
        out.failureText = e.what();
        return out;
    }

    const std::wstring opName = LoadResString(kBoolInfo[operation].nameId);
    out.resultName = opName + L"(" + nameA + L", " + nameB + L")";
    out.resultId = scene.AddPartNode(result, out.resultName, SceneColour{0.4f, 0.7f, 1.0f}, -1);
    scene.DeleteNode(idA);
    scene.DeleteNode(idB);
    for (SceneNode& n : scene.nodes) n.selected = false;
    if (SceneNode* r = scene.FindNode(out.resultId)) r->selected = true;
    out.status = BoolStatus::Done;
    return out;
}

}  // namespace

std::string FormatIdArray(const std::vector<int32_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

// --- Enable rules ---------------------------------------------------------------

bool COrvoVuvezaDoc::CanGroup() const {
    return scene_ && scene_->SelectedSolids().size() >= 2;
}

bool COrvoVuvezaDoc::CanUngroup() const {
    if (!scene_) return false;
    for (const SceneNode& n : scene_->nodes)
        if (n.selected && n.IsGroup()) return true;
    return false;
}

bool COrvoVuvezaDoc::CanDeleteSelected() const {
    return scene_ && !scene_->SelectedSolids().empty();
}

bool COrvoVuvezaDoc::CanCopyOrCut() const {
    return scene_ && !scene_->SelectedNodes().empty();
}

bool COrvoVuvezaDoc::CanPaste() const {
    return !SceneClipboard().empty();
}

bool COrvoVuvezaDoc::CanBoolean() const {
    return scene_ && scene_->SelectedSolids().size() == 2;
}

bool COrvoVuvezaDoc::CanTransform() const {
    return CanDeleteSelected();
}

// --- Commands ---------------------------------------------------------------------

void COrvoVuvezaDoc::OnClearAll() {
    if (!g_replaySessionRunning.load()) {
        const int answer =
            plat::MessageBox(LoadResString(45330), plat::MB_YESNO | plat::MB_ICONQUESTION);
        if (answer != plat::IDYES) return;
    }
    if (scene_) {
        PushUndo();
        scene_->Clear();
    }
    ModelOp("ClearAll", LoadResString(45331), "{}");
    FinishEdit();
}

void COrvoVuvezaDoc::OnGroup() {
    if (!scene_) {
        Say(45332);
        return;
    }
    std::vector<int32_t> ids;
    for (int32_t id : scene_->rootIds) {
        const SceneNode* n = scene_->FindNode(id);
        if (n && n->selected) ids.push_back(id);
    }
    if (ids.size() < 2) {
        Say(45333);
        return;
    }
    if (!scene_->GroupingKeepsDepthLimit()) {
        plat::MessageBox(plat::FormatWin(LoadResString(45741), static_cast<int>(kMaxSceneDepth)));
        return;
    }
    PushUndo();
    scene_->GroupSelected();
    ModelOp("Group", LoadResString(42039), IdsParams(ids));
    FinishEdit();
}

void COrvoVuvezaDoc::OnUngroup() {
    if (!scene_) return;
    std::vector<int32_t> ids;
    for (const SceneNode& n : scene_->nodes)
        if (n.selected && n.IsGroup()) ids.push_back(n.id);
    if (ids.empty()) {
        Say(45334);
        return;
    }
    PushUndo();
    for (int32_t id : ids) scene_->Ungroup(id);
    ModelOp("Ungroup", LoadResString(45335), IdsParams(ids));
    FinishEdit();
}

void COrvoVuvezaDoc::OnDeleteSelected() {
    if (!scene_) return;
    std::vector<int32_t> ids;
    for (const SceneNode* n : scene_->SelectedNodes()) ids.push_back(n->id);
    if (ids.empty()) return;
    ModelOp("Delete", LoadResString(45336), IdsParams(ids));
    PushUndo();
    for (int32_t id : ids) scene_->DeleteNode(id);  // ids gone with an ancestor are skipped
    FinishEdit();
}

void COrvoVuvezaDoc::OnEditCopy() {
    if (!scene_) return;
    if (!CopySelectionToClipboard(*scene_)) Say(45337);
}

void COrvoVuvezaDoc::OnEditCut() {
    if (!scene_) return;
    if (!CopySelectionToClipboard(*scene_)) {
        Say(45338);
        return;
    }
    std::vector<int32_t> ids;
    for (const SceneNode* n : scene_->SelectedNodes()) ids.push_back(n->id);
    if (ids.empty()) return;
    PushUndo();
    for (int32_t id : ids) scene_->DeleteNode(id);
    FinishEdit();
}

void COrvoVuvezaDoc::OnEditPaste() {
    SceneModel& scene = EnsureScene();
    const std::vector<ClipboardNode>& clipboard = SceneClipboard();
    if (clipboard.empty()) return;
    PushUndo();
    for (SceneNode& n : scene.nodes) n.selected = false;
    for (const ClipboardNode& entry : clipboard) {
        const int32_t root = scene.PasteClipboardNode(entry, -1);
        if (SceneNode* n = scene.FindNode(root)) n->selected = true;
    }
    scene.RebuildIdIndex();
    FinishEdit();
}

void COrvoVuvezaDoc::OnBooleanUnion() {
    RunBoolean(BoolOperation::Union);
}
void COrvoVuvezaDoc::OnBooleanDifference() {
    RunBoolean(BoolOperation::Difference);
}
void COrvoVuvezaDoc::OnBooleanIntersection() {
    RunBoolean(BoolOperation::Intersection);
}

void COrvoVuvezaDoc::RunBoolean(int operation) {
    if (!scene_) return;
    const std::vector<SceneNode*> solids = scene_->SelectedSolids();
    if (solids.size() != 2) {
        Say(45339);
        return;
    }
    const int32_t idA = solids[0]->id;
    const int32_t idB = solids[1]->id;
    const std::wstring nameA = solids[0]->name;
    const std::wstring nameB = solids[1]->name;
    // Kept even when the operation fails: undoing it restores the same scene.
    PushUndo();

    const BoolInfo& info = kBoolInfo[operation];
    const BoolOutcome out = RunBoolOnNodes(*scene_, operation, idA, idB);
    switch (out.status) {
        case BoolStatus::Done:
            break;
        case BoolStatus::KernelFailure:
            plat::MessageBox(plat::FormatWin(LoadResString(45343), out.failureText.c_str()));
            return;
        case BoolStatus::Empty:
            Say(45344);
            return;
        default:
            Say(info.failureId);
            return;
    }
    const std::wstring opName = LoadResString(info.nameId);
    ModelOp("BoolOp",
            plat::FormatWin(LoadResString(45345), opName.c_str(), nameA.c_str(), nameB.c_str(),
                            out.resultName.c_str()),
            plat::CFormat("{\"op\":\"%s\",\"ids\":[%d,%d]}", info.recOp, idA, idB));
    FinishEdit();
}

void COrvoVuvezaDoc::OnTransform() {
    if (!scene_) return;
    std::vector<int32_t> ids;
    for (const SceneNode& n : scene_->nodes)
        if (n.selected && n.IsPart()) ids.push_back(n.id);
    if (ids.empty()) {
        Say(45346);
        return;
    }

    NumberDialogRequest request;
    request.title = LoadResString(45347);
    // Moves within the scene, turns of at most a full turn, and a scale that
    // can neither blow a part up past the scene nor shrink it to nothing (the
    // dialog then refuses a scale of 0 while the typed texts are still there).
    constexpr double kLen = plat::kMaxSceneLengthMm;
    constexpr double kTurn = 360.0, kMaxScale = 1000.0, kMinScale = 1.0 / kMaxScale;
    const NumberField fields[7] = {{L"", 0, -kLen, kLen},         {L"", 0, -kLen, kLen},
                                   {L"", 0, -kLen, kLen},         {L"", 0, -kTurn, kTurn},
                                   {L"", 0, -kTurn, kTurn},       {L"", 0, -kTurn, kTurn},
                                   {L"", 1, kMinScale, kMaxScale}};
    for (uint32_t k = 0; k < 7; ++k) {
        request.fields.push_back(fields[k]);
        request.fields.back().label = LoadResString(45348 + k);
    }
    const NumberDialogResult answer = Host().RunNumberDialog(request);
    if (!answer.Confirmed()) return;
    double v[7];
    for (size_t k = 0; k < 7; ++k) {
        v[k] = answer.Value(k);
        // Whatever dialog answered, a field that holds no number is named and
        // nothing moves (read as 0 it would apply and log a transform the
        // operator never typed). Numbers out of reach meet the checks below.
        if (!std::isfinite(v[k])) {
            plat::MessageBox(FieldValueRefusal(request.fields[k], v[k]),
                             plat::MB_OK | plat::MB_ICONWARNING);
            return;
        }
    }
    const double tx = v[0], ty = v[1], tz = v[2], rx = v[3], ry = v[4], rz = v[5], sc = v[6];
    if (sc <= gp::Resolution()) {  // the kernel refuses scales at or below its resolution
        Say(45355);
        return;
    }

    const gp_Trsf m = MakeEditTransform(tx, ty, tz, rx, ry, rz, sc);
    if (!TransformStaysWithinSceneLimit(*scene_, ids, m)) {
        plat::MessageBox(SceneLimitRefusal(), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    PushUndo();
    for (int32_t id : ids) {
        SceneNode* node = scene_->FindNode(id);
        if (!node) continue;
        node->transform.PreMultiply(m);
        // The depth grid was mapped at the old placement.
        if (!node->texture.texturePath.empty()) node->texture.gridDirty = true;
    }
    SetModifiedFlag(true);
    UpdateAllViews();
    if (Host().HasMainFrame()) Host().RefreshPropertiesPane(this);

    const int count = static_cast<int>(ids.size());
    ModelOp("Transform", plat::FormatWin(LoadResString(41012), count, tx, ty, tz, rx, ry, rz, sc),
            plat::CFormat("{\"count\":%d,\"tx\":%.2f,\"ty\":%.2f,\"tz\":%.2f,\"rx\":%.2f,"
                          "\"ry\":%.2f,\"rz\":%.2f,\"sc\":%.3f,\"ids\":",
                          count, tx, ty, tz, rx, ry, rz, sc) +
                FormatIdArray(ids) + "}");
}

// --- Operations called from outside the commands ------------------------------

bool ModelBoolOp(COrvoVuvezaDoc& doc, SceneModel* scene, int operation, int32_t firstId,
                 int32_t secondId) {
    if (!scene) return false;
    if (RunBoolOnNodes(*scene, operation, firstId, secondId).status != BoolStatus::Done)
        return false;
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    RefreshMainFramePanes();
    return true;
}

bool ModelAlignBottom(COrvoVuvezaDoc& doc, int32_t id, double* zShift) {
    if (zShift) *zShift = 0.0;
    SceneModel* scene = doc.Scene();
    const SceneNode* node = scene ? scene->FindNode(id) : nullptr;
    if (!node || node->shape.IsNull()) return false;

    // The tight box, from the cache when the part's shape was boxed before
    // (the analysis asks this right after measuring the same part).
    const Bnd_Box world = PartBoundingBox(*node);
    if (world.IsVoid()) return false;
    double x0, y0, z0, x1, y1, z1;
    world.Get(x0, y0, z0, x1, y1, z1);
    if (std::abs(z0) < 1e-6) return false;

    doc.PushUndo();
    SceneNode* moved = scene->FindNode(id);
    gp_Trsf lift;
    lift.SetTranslation(gp_Vec(0.0, 0.0, -z0));
    moved->transform.PreMultiply(lift);
    moved->zBottom = 0.0;
    moved->zTop = z1 - z0;
    if (!moved->texture.texturePath.empty()) moved->texture.gridDirty = true;
    doc.Host().RedisplayNode(doc, id);
    doc.SetModifiedFlag(true);
    if (zShift) *zShift = -z0;
    return true;
}

// --- Command table ----------------------------------------------------------------

std::span<const DocCommandEntry> EditCommandEntries() {
    using D = COrvoVuvezaDoc;
    using Ids = DocCommandIds;
    static const DocCommandEntry kEntries[] = {
        {Ids::EditUndo, [](D& d) { d.OnEditUndo(); }, [](const D& d) { return d.CanUndo(); }},
        {Ids::EditRedo, [](D& d) { d.OnEditRedo(); }, [](const D& d) { return d.CanRedo(); }},
        {Ids::ClearAll, [](D& d) { d.OnClearAll(); }, nullptr},
        {Ids::Group, [](D& d) { d.OnGroup(); }, [](const D& d) { return d.CanGroup(); }},
        {Ids::Ungroup, [](D& d) { d.OnUngroup(); }, [](const D& d) { return d.CanUngroup(); }},
        {Ids::DeleteSelected, [](D& d) { d.OnDeleteSelected(); },
         [](const D& d) { return d.CanDeleteSelected(); }},
        {Ids::EditClear, [](D& d) { d.OnDeleteSelected(); },
         [](const D& d) { return d.CanDeleteSelected(); }},
        {Ids::EditCopy, [](D& d) { d.OnEditCopy(); }, [](const D& d) { return d.CanCopyOrCut(); }},
        {Ids::EditCut, [](D& d) { d.OnEditCut(); }, [](const D& d) { return d.CanCopyOrCut(); }},
        {Ids::EditPaste, [](D& d) { d.OnEditPaste(); }, [](const D& d) { return d.CanPaste(); }},
        {Ids::BooleanUnion, [](D& d) { d.OnBooleanUnion(); },
         [](const D& d) { return d.CanBoolean(); }},
        {Ids::BooleanDifference, [](D& d) { d.OnBooleanDifference(); },
         [](const D& d) { return d.CanBoolean(); }},
        {Ids::BooleanIntersection, [](D& d) { d.OnBooleanIntersection(); },
         [](const D& d) { return d.CanBoolean(); }},
        {Ids::Transform, [](D& d) { d.OnTransform(); },
         [](const D& d) { return d.CanTransform(); }},
    };
    return kEntries;
}
