#include "view/NodeTextureApply.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <Prs3d_ShadingAspect.hxx>
#include <TopoDS_Face.hxx>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/TextureMapping.h"
#include "view/NodeTexture.h"
#include "view/TextureDisplay.h"
#include "view/ViewController.h"

namespace {

bool IsSheet(const TopoDS_Shape& shape) {
    return !shape.IsNull() &&
           (shape.ShapeType() == TopAbs_SHELL || shape.ShapeType() == TopAbs_FACE);
}

bool IsTextureOn(const TextureMappingParams& p) {
    return p.enabled && !p.texturePath.empty();
}

// The object shows another shape than the node's: another underlying shape
// or another location (an edit replaced the node's shape since).
bool ShowsOtherShape(const Handle(CAisTexCulled) & object, const SceneNode& node) {
    return !object->Shape().IsSame(node.shape);
}

TextureMappingParams WithMode(const TextureMappingParams& p, int32_t mode) {
    TextureMappingParams r = p;
    r.mappingSource = mode;
    return r;
}

// Shows the object again in its own display mode (it keeps no presentation
// of the mode it had).
void Redisplay(ViewController& c, const Handle(CAisTexCulled) & object) {
    c.context->Remove(object, false);
    c.context->Display(object, false);
}

void KeepHighlight(ViewController& c, const SceneNode* node, const Handle(CAisTexCulled) & object) {
    if (!node) return;
    if (node->selected) {
        c.context->HilightWithColor(object, SharedHighlightDrawer(), false);
        c.highlighted.insert(node->id);
    } else {
        c.highlighted.erase(node->id);
    }
}

}  // namespace

bool ApplyNodeTextureToView(ViewController& c, COrvoVuvezaDoc* doc, int32_t nodeId,
                            const TextureMappingParams& params) {
    if (c.context.IsNull()) return false;
    if (doc) doc->SetModifiedFlag(true);
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    SceneNode* node = scene ? scene->FindNode(nodeId) : nullptr;
    // The record is the node's before anything can refuse: a hidden part
    // (no display object) keeps the settings it was given, with its grid
    // to be built when it is next needed.
    if (node) {
        node->texture = params;
        node->texture.gridDirty = IsTextureOn(params);
    }
    const auto found = c.nodeObjects.find(nodeId);
    if (found == c.nodeObjects.end() || found->second.IsNull()) return false;
    Handle(CAisTexCulled) object = found->second;

    if (!IsTextureOn(params)) {
        c.RemoveTextureOverlay(nodeId);
        if (node && ShowsOtherShape(object, *node))
            object = c.RebuildNodeObject(*node, node->shape, true);
        object->SetTextureMapOff();
        object->Attributes()->SetAutoTriangulation(true);
        c.context->SetDisplayMode(object, 1, false);
        c.context->Redisplay(object, true);
        KeepHighlight(c, node, object);
        return true;
    }

    const TopoDS_Shape probeShape = node ? node->shape : object->Shape();
    const int32_t mode = ResolveAppliedMappingMode(params.mappingSource, probeShape,
                                                   node ? node->transform : gp_Trsf());
    const TextureMappingParams record = WithMode(params, mode);

    if (!node) {
        // Nothing of the scene to compute a grid for: the object shows the
        // picture on what it has.
        SetupTexturedShape(object, record, false);
        object->SetDisplayMode(3);
        Redisplay(c, object);
        ApplyFaceCullingToGroups(object);
        return false;
    }
    node->texture.mappingSource = mode;

    UvMesh atlas;
    bool atlasBuilt = false;
    if (mode == 4 && CountNonPlanarFaces(node->shape) > 1)
        atlasBuilt = GenerateUvAtlas(node->shape, node->transform, node->texture, atlas);
    const bool meshNode = !ProbeFirstFace(node->shape).hasSurface;

    TopoDS_Shape overlayMesh;
    if (atlasBuilt)
        overlayMesh = atlas.shape;
    else if (mode == 2)
        overlayMesh = BuildPlanarTexturedMesh(node->shape, node->transform, record);
    else if (mode == 1)
        overlayMesh = BuildNativeUvTexturedMesh(node->shape, node->transform);
    const bool useOverlay = atlasBuilt || !overlayMesh.IsNull();

    const bool ownCopy = meshNode && mode == 2 && !useOverlay;
    if ((meshNode && (mode == 1 || ownCopy)) || ShowsOtherShape(object, *node)) {
        // A planar texture on a mesh writes UV nodes into the triangulation
        // it draws: that is a copy with its own mesh, so the part's
        // triangulation (its only geometry) stays as it was.
        const TopoDS_Shape shown =
            ownCopy ? BRepBuilderAPI_Copy(node->shape, true, true).Shape() : node->shape;
        object = c.RebuildNodeObject(*node, shown, false);
    }
    c.RemoveTextureOverlay(nodeId);

    if (useOverlay) {
        object->SetTextureMapOff();
        object->Attributes()->SetAutoTriangulation(true);
        object->SetDisplayMode(1);
        if (IsSheet(node->shape)) {
            object->Attributes()->SetupOwnShadingAspect();
            object->Attributes()->ShadingAspect()->Aspect()->SetFaceCulling(
                Graphic3d_TypeOfBackfacingModel_DoubleSided);
        }
        Redisplay(c, object);
        c.ShowTextureOverlay(*node, overlayMesh, record);
    } else {
        SetupTexturedShape(object, record, false);
        object->SetDisplayMode(3);
        Redisplay(c, object);
        ApplyFaceCullingToGroups(object);
    }
    KeepHighlight(c, node, object);

    const bool ok = FillNodeDepthGridForMode(*node, mode, atlasBuilt, atlas);
    node->texture.gridDirty = !ok;
    return ok;
}
