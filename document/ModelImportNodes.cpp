// Model import: B-Rep shapes into scene nodes, and the sewing of loose
// surfaces.
#include <BRepBuilderAPI_Sewing.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Iterator.hxx>

#include <new>
#include <vector>

#include "document/ModelImport.h"
#include "document/PrimitiveShapes.h"
#include "document/PropertyEdits.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {

// Children of a compound this many or more, all of one plain kind, become
// one part instead of a group of parts.
constexpr size_t kManyChildren = 300;

std::vector<TopoDS_Shape> DirectChildrenOfImport(const TopoDS_Shape& shape) {
    std::vector<TopoDS_Shape> out;
    // The two True flags fold the parent's orientation and location into each child, so a child
    // stored as a node of its own stays where it sat inside the compound.
    for (TopoDS_Iterator it(shape, Standard_True, Standard_True); it.More(); it.Next())
        out.push_back(it.Value());
    return out;
}

bool IsCompoundKindOfImport(TopAbs_ShapeEnum kind) {
    return kind == TopAbs_COMPOUND || kind == TopAbs_COMPSOLID;
}

// "實體", "面", ...: the word for a kind in "name  [xN 個<kind>]".
uint32_t KindWordIdOfImport(TopAbs_ShapeEnum kind) {
    // Compounds, and a kind without a word of its own, are counted as items.
    if (IsCompoundKindOfImport(kind) || kind == TopAbs_SHAPE) return 45281;
    return ShapeKindStringId(kind);
}

// "實體 %d", "面 %d", ...: the name format of a numbered child.
uint32_t ChildNameIdOfImport(TopAbs_ShapeEnum kind) {
    // The caller fills in the number: a face that comes third among its siblings takes format
    // 45286 with 3.
    switch (kind) {
        case TopAbs_COMPOUND:
            return 45287;
        case TopAbs_COMPSOLID:
            return 45288;
        case TopAbs_SOLID:
            return 45284;
        case TopAbs_SHELL:
            return 45285;
        case TopAbs_FACE:
            return 45286;
        case TopAbs_WIRE:
            return 45289;
        case TopAbs_EDGE:
            return 45290;
        // A vertex child ends up here.
        default:
            return 45291;
    }
}

}  // namespace

bool IsLooseSurfaceCompound(const TopoDS_Shape& shape, int32_t& count) {
    count = 0;
    if (shape.IsNull() || shape.ShapeType() != TopAbs_COMPOUND) return false;
    for (TopoDS_Iterator it(shape, Standard_True, Standard_True); it.More(); it.Next()) {
        const TopAbs_ShapeEnum kind = it.Value().ShapeType();
        // count keeps the children passed before the mismatch: face, shell, solid returns false
        // with count at 2, so count alone does not prove a loose surface compound.
        if (kind != TopAbs_SHELL && kind != TopAbs_FACE) return false;
        ++count;
    }
    return count >= 2;
}

bool SewFacesToShell(const TopoDS_Shape& shape, TopoDS_Shape& result, double tolerance,
                     bool* kernelFailure) {
    if (kernelFailure) *kernelFailure = false;
    // Cleared before the input is read, so result must not be the same object as shape.
    result.Nullify();
    try {
        // Lets a signal raised inside the kernel arrive as a Standard_Failure where the library is
        // built to convert signals, so the catch below can handle it.
        OCC_CATCH_SIGNALS
        BRepBuilderAPI_Sewing sewing(tolerance, Standard_True, Standard_True, Standard_True,
                                     Standard_False);
        for (TopoDS_Iterator it(shape, Standard_True, Standard_True); it.More(); it.Next())
            sewing.Add(it.Value());
        sewing.Perform();
        result = sewing.SewedShape();
        if (result.IsNull()) return false;
        int shells = 0;
        // The third argument skips shells that belong to a solid. Surfaces that sew into two
        // separate patches count as 2 and return false, yet result keeps the sewn shape and
        // kernelFailure stays false.
        for (TopExp_Explorer ex(result, TopAbs_SHELL, TopAbs_SOLID); ex.More(); ex.Next()) ++shells;
        return shells == 1;
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    // Only the two catch blocks lead here, since each normal path has returned inside the try. A
    // half-made result is dropped.
    if (kernelFailure) *kernelFailure = true;
    result.Nullify();
    return false;
}

std::wstring FaceCountName(const std::wstring& name, const TopoDS_Shape& shape) {
    // The explorer visits a face once per occurrence, so a face shared by two solids counts twice.
    int faces = 0;
    if (!shape.IsNull())
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) ++faces;
    if (faces == 0) return name;
    return plat::FormatWin(LoadResString(45280), name.c_str(), faces);
}

void AddImportedShapeNodes(SceneModel& scene, const TopoDS_Shape& shape, const std::wstring& name,
                           int32_t parentId) {
    if (shape.IsNull()) return;
    const SceneColour colour = PartColorPalette[0];
    if (!IsCompoundKindOfImport(shape.ShapeType())) {
        scene.AddPartNode(shape, FaceCountName(name, shape), colour, parentId);
        return;
    }
    const std::vector<TopoDS_Shape> children = DirectChildrenOfImport(shape);
    if (children.empty()) {
        scene.AddPartNode(shape, name + LoadResString(45282), colour, parentId);
        return;
    }
    // A lone plain child replaces its compound, which avoids a group with a single part in it. A
    // lone compound child does not qualify and goes on to become a nested group.
    if (children.size() == 1 && !IsCompoundKindOfImport(children[0].ShapeType())) {
        scene.AddPartNode(children[0], FaceCountName(name, children[0]), colour, parentId);
        return;
    }
    if (children.size() >= kManyChildren) {
        const TopAbs_ShapeEnum kind = children[0].ShapeType();
        // Starting at false for compounds skips the scan, so they are never merged by this rule.
        // 300 solids become one part; 299 solids, or 299 solids and a face, become a group.
        bool oneKind = !IsCompoundKindOfImport(kind);
        for (size_t i = 1; oneKind && i < children.size(); ++i)
            oneKind = children[i].ShapeType() == kind;
        if (oneKind) {
            const std::wstring partName =
                plat::FormatWin(LoadResString(45283), name.c_str(), int(children.size()),
                                LoadResString(KindWordIdOfImport(kind)));
            scene.AddPartNode(shape, partName, colour, parentId);
            return;
        }
    }
    // A group whose parts would lie deeper than the scene holds stays one
    // part: the shape keeps every child, only the tree stops there.
    if (scene.DepthOf(parentId) + 2 > kMaxSceneDepth) {
        // The test counts two levels because the group would lie one below the parent and its
        // parts two below.
        scene.AddPartNode(shape, FaceCountName(name, shape), colour, parentId);
        return;
    }
    // A nested compound comes back through this function with this group as its parent, so the
    // depth test is repeated at each level and limits the recursion.
    const int32_t group = scene.AddGroupNode(name, parentId);
    int k = 1;
    for (const TopoDS_Shape& child : children) {
        const TopAbs_ShapeEnum kind = child.ShapeType();
        const std::wstring childName = plat::FormatWin(LoadResString(ChildNameIdOfImport(kind)), k);
        if (IsCompoundKindOfImport(kind))
            AddImportedShapeNodes(scene, child, childName, group);
        else
            scene.AddPartNode(child, FaceCountName(childName, child), colour, group);
        // One counter serves all kinds: a solid, a face and a solid are numbered 1, 2 and 3, each
        // with the word for its own kind.
        ++k;
    }
}
