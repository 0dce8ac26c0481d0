#include "view/NodeTextureApply.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <Prs3d_ShadingAspect.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Face.hxx>

#include <exception>
#include <utility>

#include "document/LoadProgress.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/TextureMapping.h"
#include "document/TexturePicture.h"
#include "log/ResString.h"
#include "platform/Paths.h"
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

// The picture's file name for the load dialog's title.
std::wstring PictureFileName(const std::wstring& path) {
    return plat::FromPath(plat::ToPath(path).filename());
}

// The display's picture, loaded on a worker while the window answers. Null
// when it cannot be loaded or the load was cancelled.
Handle(Image_PixMap) LoadShownPicture(LoadProgress& progress, const std::wstring& path) {
    Handle(Image_PixMap) pixmap;
    progress.SetStatus(45720);
    RunWhilePumping(progress, [&] {
        try {
            TexturePictureWatch watch(progress, 0, 40);
            pixmap = LoadTexturePixMap(path);
        } catch (...) {
            pixmap.Nullify();
        }
    });
    return pixmap;
}

// The node's depth grid for `mode`, filled on a worker from copies of what
// the mapping reads (the node may not be touched from another thread), then
// handed back. The earlier grid's layers are let go first: the new grid is
// built beside nothing but the picture. False when the mapping failed, was
// cancelled or the node is gone.
bool FillGridWhilePumping(LoadProgress& progress, SceneModel& scene, int32_t nodeId, int32_t mode,
                          bool atlasBuilt, const UvMesh& atlas) {
    SceneNode* node = scene.FindNode(nodeId);
    if (!node) return false;
    SceneNode job;
    job.id = node->id;
    job.shape = node->shape;
    job.transform = node->transform;
    job.texture = node->texture;
    job.depthGrid = std::move(node->depthGrid);
    DepthGrid& g = job.depthGrid;
    g.grey = {};
    g.heights = {};
    g.posX = {};
    g.posY = {};
    node->depthGrid = DepthGrid{};
    bool ok = false;
    progress.SetStatus(45721);
    progress.SetProgress(45);
    RunWhilePumping(progress, [&] {
        try {
            OCC_CATCH_SIGNALS
            TexturePictureWatch watch(progress, 45, 95);
            ok = FillNodeDepthGridForMode(job, mode, atlasBuilt, atlas);
        } catch (const Standard_Failure&) {
            ok = false;
        } catch (...) {
            ok = false;
        }
    });
    node = scene.FindNode(nodeId);
    if (!node) return false;
    node->depthGrid = std::move(job.depthGrid);
    node->texture = std::move(job.texture);
    return ok && !progress.Cancelled();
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
    const TextureMappingParams previous = node ? node->texture : TextureMappingParams{};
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

    // The picture is read off the window's thread, behind the load dialog
    // (its Cancel leaves the part as it was).
    LoadProgress progress(PictureFileName(params.texturePath));
    progress.Open();
    const Handle(Image_PixMap) shown = LoadShownPicture(progress, params.texturePath);
    if (progress.Cancelled()) {
        if (node) node->texture = previous;
        return false;
    }
    struct ForgetPrimed {
        ~ForgetPrimed() { PrimeTexturePixMap({}, {}); }
    } forgetPrimed;
    PrimeTexturePixMap(params.texturePath, shown);
    progress.SetProgress(40);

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

    const bool ok = FillGridWhilePumping(progress, *scene, nodeId, mode, atlasBuilt, atlas);
    node = scene->FindNode(nodeId);
    if (node) node->texture.gridDirty = !ok;
    progress.SetProgress(100);
    return ok && node;
}
