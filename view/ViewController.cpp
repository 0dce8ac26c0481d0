/*
 * Keeps the 3D view in step with the scene: parts become displayed objects, some with a texture
 * mesh laid over them, and the selection gets a highlight, size rulers and an arrow gizmo.
 * SyncScene rebuilds everything and RedisplayNode one part; UpdateSelectionHighlight then matches
 * the extras to the selection. The maps from node id to object and back must change together,
 * since picking leads from the detected object to the id. A gizmo drag goes through begin, steps
 * and end, and changes placements, not shapes. Context calls pass false for their update flag, so
 * changes wait for a redraw.
 */
#include "view/ViewController.h"

#include <AIS_TextLabel.hxx>
#include <Aspect_TypeOfTriedronPosition.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRep_Builder.hxx>
#include <Graphic3d_Aspects.hxx>
#include <Graphic3d_Group.hxx>
#include <Graphic3d_ZLayerId.hxx>
#include <Prs3d_ShadingAspect.hxx>
#include <PrsMgr_Presentation.hxx>
#include <Standard_Failure.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <gp.hxx>
#include <gp_Ax2.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <unordered_set>

#include "document/SceneModel.h"
#include "document/ShapeBoxCache.h"
#include "view/DimensionRuler.h"
#include "view/TextureDisplay.h"

namespace {

// Tests the form stored in the transform, not its matrix. A product that happens to equal identity
// may carry another form; it is then set like any other placement, with the same result on screen.
bool ViewIsIdentity(const gp_Trsf& t) {
    return t.Form() == gp_Identity;
}

// A shell or a single face can show its back, which culling would hide; solids and compounds do
// not count as sheets here.
bool ViewIsSheet(const TopoDS_Shape& shape) {
    return !shape.IsNull() &&
           (shape.ShapeType() == TopAbs_SHELL || shape.ShapeType() == TopAbs_FACE);
}

// Both conditions are needed: an enabled record without a picture path is drawn as a plain
// coloured part.
bool IsTextured(const SceneNode& node) {
    return node.texture.enabled && !node.texture.texturePath.empty();
}

Quantity_Color NodeColour(const SceneNode& node) {
    return Quantity_Color(node.colour.r, node.colour.g, node.colour.b, Quantity_TOC_RGB);
}

Quantity_Color AxisColour(int32_t axis) {
    // An axis outside 0..2 takes the colour of the nearest one instead of reading past the table.
    const double* c = kGizmoAxisRgb[std::clamp(axis, 0, 2)];
    return Quantity_Color(c[0], c[1], c[2], Quantity_TOC_RGB);
}

// A new part object: the node's placement as its local transformation (the
// shape itself never moves), silver, the node's colour.
Handle(CAisTexCulled) NewPartObject(const SceneNode& node, const TopoDS_Shape& shape) {
    Handle(CAisTexCulled) object = new CAisTexCulled(shape);
    if (!ViewIsIdentity(node.transform)) object->SetLocalTransformation(node.transform);
    object->SetMaterial(Graphic3d_MaterialAspect(Graphic3d_NameOfMaterial_Silver));
    object->SetColor(NodeColour(node));
    return object;
}

Handle(CAisTexCulled) NewPartObject(const SceneNode& node) {
    return NewPartObject(node, node.shape);
}

void SetOwnCulling(const Handle(CAisTexCulled) & object, Graphic3d_TypeOfBackfacingModel culling) {
    // The object needs its own shading aspect first; otherwise the culling would be written into
    // an aspect it may share with other objects.
    object->Attributes()->SetupOwnShadingAspect();
    object->Attributes()->ShadingAspect()->Aspect()->SetFaceCulling(culling);
}

}  // namespace

// Builds the object of a textured part and decides where the picture goes. If a separate mesh can
// be made, the part is drawn plainly shaded and the mesh is handed back in overlayShape for
// ShowTextureOverlay. Otherwise overlayShape stays null and the picture goes on the part itself in
// display mode 3, which is also the way out when the mesh builder of source 1, 2 or 4 yields
// nothing.
Handle(CAisTexCulled) BuildNodePresentation(const SceneNode& node, TopoDS_Shape& overlayShape) {
    overlayShape.Nullify();
    TopoDS_Shape mesh;
    switch (node.texture.mappingSource) {
        case 4:
            mesh = BuildAtlasOverlayMesh(node);
            break;
        case 2:
            mesh = BuildPlanarTexturedMesh(node.shape, node.transform, node.texture);
            break;
        case 1:
            mesh = BuildNativeUvTexturedMesh(node.shape, node.transform);
            break;
        // Source 0 lets the useNativeUV flag choose between the mesh's own UV, as source 1 does,
        // and the planar projection of source 2.
        case 0:
            mesh = node.texture.useNativeUV
                       ? TopoDS_Shape(BuildNativeUvTexturedMesh(node.shape, node.transform))
                       : TopoDS_Shape(
                             BuildPlanarTexturedMesh(node.shape, node.transform, node.texture));
            break;
        default:
            break;  // 3: the picture is wrapped on the part's own object
    }
    Handle(CAisTexCulled) object = NewPartObject(node);
    if (!mesh.IsNull()) {
        // The part beneath is shaded in mode 1 without the picture; the overlay alone carries it.
        object->SetDisplayMode(1);
        if (ViewIsSheet(node.shape))
            SetOwnCulling(object, Graphic3d_TypeOfBackfacingModel_DoubleSided);
        overlayShape = mesh;
    } else {
        SetupTexturedShape(object, node.texture, false);
        object->SetDisplayMode(3);
    }
    return object;
}

// --- Viewer -------------------------------------------------------------------

namespace {

// The axis triad: its scale, and what that makes of it on the screen. OCCT
// draws it 500 x scale px in from the corner, its arrows 0.8 x that long;
// their letters reach a little beyond.
constexpr double kTriadScale = 0.1;
constexpr double kTriadCornerOffset = 500.0 * kTriadScale;  // px
// With the centre 50 px from the corner and arrows 40 px long, 60 px leaves 20 px for the letters.
constexpr double kTriadReach = 60.0;                        // px from its centre, letters included

}  // namespace

// Needs viewer and view to be set already; it creates the context, without which most other
// methods here do nothing.
void ViewController::SetUpView() {
    view->SetBackgroundColor(Quantity_Color(Quantity_NOC_GRAY50));
    view->TriedronDisplay(Aspect_TOTP_LEFT_LOWER, Quantity_Color(Quantity_NOC_WHITE), kTriadScale,
                          V3d_WIREFRAME);
    context = new AIS_InteractiveContext(viewer);
    // Hovering never highlights by itself: the view highlights the selection.
    context->SetAutomaticHilight(false);
    view->SetProj(V3d_XposYnegZpos);
    FitAll();
}

// The labels are fitted first, because which of them collide depends on the camera at this moment.
// Display and Remove calls made before without an update become visible here.
void ViewController::Redraw() {
    if (view.IsNull()) return;
    FitRulerLabels();
    view->Redraw();
}

void ViewController::FitAll() {
    if (view.IsNull()) return;
    // The margin of 0.01 leaves a narrow border around the content; the depth range is fitted
    // after the camera has its new place.
    view->FitAll(0.01, true);
    view->ZFitAll(1.0);
}

// Takes down from the inside out: displayed objects, context, view, viewer. The objects are
// removed while the context still exists, as it holds them too. Without a context only the
// bookkeeping is emptied.
void ViewController::Release() {
    if (!context.IsNull()) {
        RemoveGizmo();
        ClearAnnotations();
        for (Handle(AIS_InteractiveObject) & axis : originAxes) {
            if (!axis.IsNull()) context->Remove(axis, false);
            axis.Nullify();
        }
        RemoveNodeObjects();
        context->RemoveAll(false);
        context.Nullify();
    } else {
        nodeObjects.clear();
        objectNodes.clear();
        overlays.clear();
        highlighted.clear();
        annotations.clear();
        gizmoParts.clear();
    }
    if (!view.IsNull()) {
        view->Remove();
        view.Nullify();
    }
    viewer.Nullify();
}

// --- Scene display --------------------------------------------------------------

void ViewController::Record(int32_t id, const Handle(CAisTexCulled) & object) {
    // The reverse map is keyed by the bare pointer, which stays valid as long as nodeObjects holds
    // the handle. An older object of the same id has to be forgotten first, or its reverse entry
    // would stay behind.
    nodeObjects[id] = object;
    objectNodes[object.get()] = id;
}

// Removes a part's object and its entries, but not its overlay, which RemoveTextureOverlay
// handles. An unknown id does nothing.
void ViewController::Forget(int32_t id) {
    const auto it = nodeObjects.find(id);
    if (it == nodeObjects.end()) return;
    if (!context.IsNull()) context->Remove(it->second, false);
    // This has to come before the erase below, which ends the iterator the pointer is read from.
    objectNodes.erase(it->second.get());
    nodeObjects.erase(it);
    // With the id gone from the highlighted set, the next selection update highlights the part's
    // new object instead of taking it as done.
    highlighted.erase(id);
}

void ViewController::RemoveNodeObjects() {
    if (!context.IsNull()) {
        for (auto& [id, object] : nodeObjects) context->Remove(object, false);
        for (auto& [id, object] : overlays) context->Remove(object, false);
    }
    nodeObjects.clear();
    objectNodes.clear();
    overlays.clear();
    highlighted.clear();
}

// Chooses between the textured and the plain object. doubleSidedSheets matters only for untextured
// parts, since BuildNodePresentation sets the culling of textured ones itself. A non-null
// overlayShape has to be shown by the caller.
Handle(CAisTexCulled) ViewController::MakeNodeObject(const SceneNode& node, bool doubleSidedSheets,
                                                     TopoDS_Shape& overlayShape) {
    overlayShape.Nullify();
    if (IsTextured(node)) return BuildNodePresentation(node, overlayShape);
    Handle(CAisTexCulled) object = NewPartObject(node);
    if (object->AcceptDisplayMode(1)) object->SetDisplayMode(1);
    if (doubleSidedSheets && ViewIsSheet(node.shape))
        SetOwnCulling(object, Graphic3d_TypeOfBackfacingModel_DoubleSided);
    return object;
}

void ViewController::DisplayNode(const SceneModel& scene, int32_t top, bool& anyShown) {
    // Groups through their children, in order, from a stack of our own: a
    // deep scene costs heap, not the window thread's stack. Each node once.
    std::vector<int32_t> stack{top};
    std::unordered_set<int32_t> seen;
    while (!stack.empty() && !context.IsNull()) {
        const int32_t id = stack.back();
        stack.pop_back();
        const SceneNode* node = scene.FindNode(id);
        // A hidden group hides everything below it, because its children are never pushed. The
        // seen set also ends the walk if a group contains itself through its children.
        if (!node || !node->visible || !seen.insert(id).second) continue;
        // Children are pushed in reverse so that they are popped in order: 4, 5, 6 go on as 6, 5,
        // 4, and 4 comes off first.
        if (node->IsGroup())
            stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
        else if (!node->shape.IsNull())
            DisplayPart(*node, anyShown);
    }
}

void ViewController::DisplayPart(const SceneNode& part, bool& anyShown) {
    TopoDS_Shape overlayShape;
    Handle(CAisTexCulled) object = MakeNodeObject(part, true, overlayShape);
    context->Display(object, false);
    // The culling is written into the groups of the presentation, which exist only once the object
    // has been displayed. With an overlay the part is plainly shaded and has no mode 3 groups to
    // change.
    if (IsTextured(part) && overlayShape.IsNull()) ApplyFaceCullingToGroups(object);
    Record(part.id, object);
    if (!overlayShape.IsNull()) ShowTextureOverlay(part, overlayShape, part.texture);
    anyShown = true;
}

// Rebuilds the whole display from the root nodes; a null scene leaves the view empty. The
// highlighted set is emptied on the way, so UpdateSelectionHighlight has to follow to show a
// selection again.
void ViewController::SyncScene(const SceneModel* scene) {
    if (context.IsNull()) return;
    ClearAnnotations();
    RemoveGizmo();
    RemoveNodeObjects();
    bool anyShown = false;
    if (scene)
        for (int32_t id : scene->rootIds) DisplayNode(*scene, id, anyShown);
    // The camera moves only if something is shown; an empty scene keeps the current view.
    if (anyShown) FitAll();
    Redraw();
}

// Replaces one part's object and overlay, leaving the camera, rulers and gizmo alone. A part that
// is hidden or has no shape just loses its objects.
void ViewController::RedisplayNode(const SceneModel* scene, int32_t id) {
    if (context.IsNull() || !scene) return;
    const SceneNode* node = scene->FindNode(id);
    if (!node) return;
    Forget(id);
    RemoveTextureOverlay(id);
    if (node->visible && node->IsPart() && !node->shape.IsNull()) {
        TopoDS_Shape overlayShape;
        Handle(CAisTexCulled) object = MakeNodeObject(*node, false, overlayShape);
        context->Display(object, false);
        if (IsTextured(*node) && overlayShape.IsNull()) ApplyFaceCullingToGroups(object);
        Record(id, object);
        if (!overlayShape.IsNull()) ShowTextureOverlay(*node, overlayShape, node->texture);
        // The new object starts without a highlight and Forget dropped the id, so a selected part
        // is highlighted and noted again.
        if (node->selected) {
            context->HilightWithColor(object, SharedHighlightDrawer(), false);
            highlighted.insert(id);
        }
    }
    Redraw();
}

// Compares the selection with what is highlighted and touches only the differences. With 1 and 2
// highlighted and 2 and 3 now selected, 1 loses the highlight, 3 gets it and 2 stays as it is.
// Rulers and gizmo are then renewed, as they depend on the same selection.
void ViewController::UpdateSelectionHighlight(const SceneModel* scene) {
    if (context.IsNull() || nodeObjects.empty()) return;
    std::set<int32_t> now;
    if (scene) {
        for (const auto& [id, object] : nodeObjects) {
            const SceneNode* node = scene->FindNode(id);
            if (node && node->selected) now.insert(id);
        }
    }
    // An id without an object is skipped; looking it up with the index operator would add an empty
    // entry to nodeObjects.
    for (int32_t id : highlighted)
        if (!now.count(id) && nodeObjects.count(id)) context->Unhilight(nodeObjects[id], false);
    for (int32_t id : now)
        if (!highlighted.count(id))
            context->HilightWithColor(nodeObjects[id], SharedHighlightDrawer(), false);
    highlighted = std::move(now);
    if (scene) {
        ShowSelectionRulers(scene);
        UpdateGizmo(scene);
    } else {
        ClearAnnotations();
        RemoveGizmo();
    }
    Redraw();
}

// Returns the node under a window pixel, or -1 when there is nothing or the detected object is no
// part, such as a gizmo arrow. Overlays, ruler parts and origin axes are deactivated and so cannot
// get in the way.
int32_t ViewController::PickNode(int x, int y) {
    if (context.IsNull() || view.IsNull()) return -1;
    context->MoveTo(x, y, view, false);
    if (!context->HasDetected() || context->DetectedOwner().IsNull()) return -1;
    const Handle(AIS_InteractiveObject) picked = context->DetectedInteractive();
    const auto it = objectNodes.find(picked.get());
    return it == objectNodes.end() ? -1 : it->second;
}

Bnd_Box ViewController::NodeWorldBox(int32_t id) const {
    Bnd_Box box;
    const auto it = nodeObjects.find(id);
    if (it == nodeObjects.end()) return box;
    // The cached box is in the shape's own coordinates; the placement is applied afterwards, so
    // moving a part needs no new measurement. The object's placement is used, that is, where the
    // part is drawn now. An id without an object gives a void box.
    ShapeBoundingBoxCached(it->second->Shape(), box);
    if (box.IsVoid()) return box;
    return TransformBox(box, it->second->LocalTransformation());
}

// --- Texture overlays --------------------------------------------------------------

void ViewController::ShowTextureOverlay(const SceneNode& node, const TopoDS_Shape& mesh,
                                        const TextureMappingParams& record) {
    // An older overlay goes first, so a null mesh leaves the part with none.
    RemoveTextureOverlay(node.id);
    if (mesh.IsNull() || context.IsNull()) return;
    Handle(CAisTexCulled) overlay = new CAisTexCulled(mesh);
    if (!ViewIsIdentity(node.transform)) overlay->SetLocalTransformation(node.transform);
    TextureMappingParams meshRecord = record;
    meshRecord.mappingSource = 4;  // the mesh carries its own UV
    // The choice to repeat comes from the original record, as the copy's source is 4 in every
    // case.
    SetupTexturedShape(overlay, meshRecord, record.mappingSource == 4);
    // Drawn just in front of the part it covers, from above only.
    overlay->Attributes()->SetupOwnShadingAspect();
    const Handle(Graphic3d_AspectFillArea3d)& aspect =
        overlay->Attributes()->ShadingAspect()->Aspect();
    // The overlay's triangles coincide with the part's. The negative offset pulls them towards the
    // viewer in depth, without which the two surfaces would flicker through each other.
    aspect->SetPolygonOffsets(Aspect_POM_Fill, -1.0f, -1.0f);
    // This must follow SetupTexturedShape, which makes a single face double-sided; the picture
    // would then show from below as well.
    aspect->SetFaceCulling(Graphic3d_TypeOfBackfacingModel_BackCulled);
    if (overlay->AcceptDisplayMode(3)) overlay->SetDisplayMode(3);
    context->Display(overlay, false);
    // The presentation's groups hold aspects of their own, so culling is set on them again after
    // display. The mesh is an open surface, hence not closed, and the groups must be synchronised
    // for the change to reach the graphics.
    for (const Handle(PrsMgr_Presentation) & prs : overlay->Presentations()) {
        if (prs.IsNull() || prs->Mode() != 3) continue;
        for (const Handle(Graphic3d_Group) & group : prs->Groups()) {
            if (const Handle(Graphic3d_Aspects) a = group->Aspects(); !a.IsNull())
                a->SetFaceCulling(Graphic3d_TypeOfBackfacingModel_BackCulled);
            group->SetClosed(false);
            group->SynchronizeAspects();
        }
    }
    context->Deactivate(overlay);  // a click goes to the part beneath
    overlays[node.id] = overlay;
}

// Gives a part a fresh plain object for the given shape, which may differ from the node's own. The
// object is recorded even when it is not displayed. Texture, highlight, overlay and redraw are
// left to the caller.
Handle(CAisTexCulled) ViewController::RebuildNodeObject(const SceneNode& node,
                                                        const TopoDS_Shape& shape, bool display) {
    Forget(node.id);
    Handle(CAisTexCulled) object = NewPartObject(node, shape);
    Record(node.id, object);
    if (display && !context.IsNull()) context->Display(object, false);
    return object;
}

void ViewController::RemoveTextureOverlay(int32_t id) {
    const auto it = overlays.find(id);
    if (it == overlays.end()) return;
    if (!context.IsNull()) context->Remove(it->second, false);
    overlays.erase(it);
}

// --- Gizmo ---------------------------------------------------------------------------

namespace {

// Both arrays are indexed by axis number, 0 to 2.
struct GizmoGeometry {
    TopoDS_Shape shaft[3];
    TopoDS_Shape head[3];  // null when the cone could not be built
};

// Builds the arrows in world coordinates: each shaft runs from the centre along its axis, and the
// cone stands on its end and narrows to a point. With a shaft of 10 and a head of 3 the tip lies
// 13 from the centre.
GizmoGeometry MakeGizmoGeometry(const gp_Pnt& centre, const GizmoSize& size) {
    GizmoGeometry g;
    for (int a = 0; a < 3; ++a) {
        const gp_Dir d = GizmoAxisDir(a);
        const gp_Pnt end = centre.Translated(gp_Vec(d) * size.shaftLength);
        g.shaft[a] = BRepBuilderAPI_MakeEdge(centre, end).Edge();
        // A head that fails is left null and the shaft is still used. A failing shaft is not
        // caught here; it goes up to UpdateGizmo, which then shows no gizmo.
        try {
            OCC_CATCH_SIGNALS
            BRepPrimAPI_MakeCone cone(gp_Ax2(end, d), size.headRadius, 0.0, size.headLength);
            g.head[a] = cone.Shape();
        } catch (const Standard_Failure&) {
            g.head[a].Nullify();
        }
    }
    return g;
}

}  // namespace

// Puts the gizmo at the middle of all selected parts, or removes it when there is nothing to move
// or a drag is running.
void ViewController::UpdateGizmo(const SceneModel* scene) {
    if (gizmoMode == kGizmoNone || dragging || !scene || context.IsNull()) {
        RemoveGizmo();
        return;
    }
    Bnd_Box all;
    for (const auto& [id, object] : nodeObjects) {
        const SceneNode* node = scene->FindNode(id);
        if (!node || !node->selected) continue;
        const Bnd_Box box = NodeWorldBox(id);
        if (!box.IsVoid()) all.Add(box);
    }
    if (all.IsVoid()) {
        RemoveGizmo();
        return;
    }
    double x0, y0, z0, x1, y1, z1;
    all.Get(x0, y0, z0, x1, y1, z1);
    // The centre is that of the common box, not the mean of the parts: x ranges 0..10 and 20..40
    // give 20. The drag also uses this point as its pivot.
    gizmoCentre = gp_Pnt((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
    const GizmoSize size = ComputeGizmoSize(std::max({x1 - x0, y1 - y0, z1 - z0}));
    GizmoGeometry geometry;
    try {
        OCC_CATCH_SIGNALS
        geometry = MakeGizmoGeometry(gizmoCentre, size);
    } catch (const Standard_Failure&) {
        RemoveGizmo();
        return;
    }

    // When all six arrow pieces exist and all new heads were built, the objects get new shapes in
    // place, which keeps their entries in gizmoParts. Otherwise the gizmo is built anew.
    bool complete = true;
    for (int a = 0; a < 3; ++a)
        complete = complete && !gizmoShafts[a].IsNull() && !gizmoHeads[a].IsNull();
    if (complete) {
        bool headsBuilt = true;
        for (int a = 0; a < 3; ++a) headsBuilt = headsBuilt && !geometry.head[a].IsNull();
        if (headsBuilt) {
            for (int a = 0; a < 3; ++a) {
                gizmoShafts[a]->SetShape(geometry.shaft[a]);
                // The new shape already lies at its world position, so a transformation left from
                // a drag would move it a second time.
                gizmoShafts[a]->SetLocalTransformation(gp_Trsf());
                context->Redisplay(gizmoShafts[a], false);
                gizmoHeads[a]->SetShape(geometry.head[a]);
                gizmoHeads[a]->SetLocalTransformation(gp_Trsf());
                context->Redisplay(gizmoHeads[a], false);
            }
            Redraw();
            return;
        }
    }
    RemoveGizmo();
    for (int a = 0; a < 3; ++a) {
        Handle(AIS_Shape) shaft = new AIS_Shape(geometry.shaft[a]);
        shaft->SetColor(AxisColour(a));
        shaft->SetWidth(3.0);
        shaft->SetZLayer(Graphic3d_ZLayerId_Topmost);
        context->Display(shaft, false);  // default selection: the arrow can be grabbed
        gizmoShafts[a] = shaft;
        // Both pieces of an arrow lead to the same axis number, so either can be grabbed. The bare
        // pointer is valid while the member handle holds the object.
        gizmoParts[shaft.get()] = a;
        // An axis without a head is usable by its shaft; the next update finds the gizmo
        // incomplete and builds it again.
        if (geometry.head[a].IsNull()) continue;
        Handle(AIS_Shape) head = new AIS_Shape(geometry.head[a]);
        head->SetColor(AxisColour(a));
        head->SetZLayer(Graphic3d_ZLayerId_Topmost);
        context->Display(head, AIS_Shaded, 0, false);
        gizmoHeads[a] = head;
        gizmoParts[head.get()] = a;
    }
}

void ViewController::RemoveGizmo() {
    // The hovered arrow is about to go, so nothing may try to restore its look later.
    hoverAxis = -1;
    for (int a = 0; a < 3; ++a) {
        // The loop goes over pointers to the member handles, so that Nullify empties the members
        // and not copies.
        for (Handle(AIS_Shape) * part : {&gizmoShafts[a], &gizmoHeads[a]}) {
            if (!part->IsNull() && !context.IsNull()) context->Remove(*part, false);
            part->Nullify();
        }
    }
    gizmoParts.clear();
}

void ViewController::SetAxisLook(int32_t axis, bool hover) {
    // An axis of -1 means no arrow and is simply ignored, which lets UpdateGizmoHover call this
    // without checking.
    if (axis < 0 || axis > 2 || context.IsNull()) return;
    const Quantity_Color colour = hover ? Quantity_Color(kGizmoHoverRgb[0], kGizmoHoverRgb[1],
                                                         kGizmoHoverRgb[2], Quantity_TOC_RGB)
                                        : AxisColour(axis);
    if (!gizmoShafts[axis].IsNull()) {
        gizmoShafts[axis]->SetColor(colour);
        // The resting width of 3 must match the one UpdateGizmo gives a new shaft.
        gizmoShafts[axis]->SetWidth(hover ? 5.0 : 3.0);
        context->Redisplay(gizmoShafts[axis], false);
    }
    if (!gizmoHeads[axis].IsNull()) {
        gizmoHeads[axis]->SetColor(colour);
        context->Redisplay(gizmoHeads[axis], false);
    }
}

void ViewController::ClearGizmoHover() {
    if (hoverAxis < 0) return;
    const int32_t axis = hoverAxis;
    hoverAxis = -1;
    SetAxisLook(axis, false);
    Redraw();
}

// Reads the context's last detection and does no detecting itself, so the caller has to have moved
// the pointer in the context before. Returns the axis under the pointer, or -1.
int32_t ViewController::UpdateGizmoHover() {
    int32_t axis = -1;
    if (!context.IsNull() && context->HasDetected() && !context->DetectedOwner().IsNull()) {
        const auto it = gizmoParts.find(context->DetectedInteractive().get());
        if (it != gizmoParts.end()) axis = it->second;
    }
    // Looks are changed and the view redrawn only when the pointer passes to another arrow, not on
    // each mouse move.
    if (axis != hoverAxis) {
        SetAxisLook(hoverAxis, false);
        hoverAxis = axis;
        SetAxisLook(hoverAxis, true);
        Redraw();
    }
    return axis;
}

// Starts a drag if an arrow lies under the pixel and at least one part is selected. It detects
// anew at the press point instead of relying on the last hover.
bool ViewController::BeginGizmoDrag(const SceneModel* scene, int x, int y) {
    if (!scene || context.IsNull() || view.IsNull()) return false;
    context->MoveTo(x, y, view, false);
    if (!context->HasDetected() || context->DetectedOwner().IsNull()) return false;
    const auto part = gizmoParts.find(context->DetectedInteractive().get());
    if (part == gizmoParts.end()) return false;
    dragNodeIds.clear();
    dragStart.clear();
    for (const SceneNode& node : scene->nodes) {
        if (!node.selected || !node.IsPart()) continue;  // groups are not expanded
        dragNodeIds.push_back(node.id);
        // The start placements are kept because each drag step is worked out from them.
        dragStart[node.id] = node.transform;
    }
    if (dragNodeIds.empty()) return false;
    ClearGizmoHover();
    // The iterator is still valid, as clearing the hover changes looks but not gizmoParts.
    dragAxis = part->second;
    // The mode is fixed for the whole drag, so a change of gizmoMode meanwhile has no effect on
    // it.
    dragMode = gizmoMode;
    pressX = x;
    pressY = y;
    dragging = true;
    dragMoved = false;
    ClearAnnotations();  // the rulers would show the old place during the drag
    return true;
}

// Works out the whole movement from the press point on each step and applies it to the start
// placements, so rounding errors do not add up. Nodes, objects, overlays and arrows move together;
// the redraw is left to the caller.
void ViewController::DragGizmo(SceneModel* scene, int x, int y) {
    if (!dragging || dragAxis < 0 || !scene || view.IsNull()) return;
    GizmoDragInput in;
    in.mode = dragMode;
    in.axis = dragAxis;
    in.centre = gizmoCentre;
    in.pressX = pressX;
    in.pointX = x;
    // Moving needs the two pixels as points in space; the other modes are given the horizontal
    // pixel positions alone.
    if (dragMode == kGizmoMove) {
        double px, py, pz;
        view->Convert(pressX, pressY, px, py, pz);
        in.pressPlane = gp_Pnt(px, py, pz);
        view->Convert(x, y, px, py, pz);
        in.pointPlane = gp_Pnt(px, py, pz);
    }
    bool changed = false;
    const gp_Trsf t = GizmoDragTransform(in, changed);
    // Once set, this stays set for the rest of the drag, even if the pointer returns to where it
    // was pressed.
    if (changed) dragMoved = true;
    for (int32_t id : dragNodeIds) {
        const auto start = dragStart.find(id);
        SceneNode* node = scene->FindNode(id);
        if (start == dragStart.end() || !node) continue;
        gp_Trsf placed = t;
        // The order matters: the start placement acts on the shape first and the drag then acts in
        // world coordinates. A start shift of 10 in x and a drag of 5 give 15, but a rotation the
        // other way round would turn about the wrong point.
        placed.Multiply(start->second);  // t after the start placement
        node->transform = placed;
        if (const auto it = nodeObjects.find(id); it != nodeObjects.end())
            it->second->SetLocalTransformation(placed);
        if (const auto it = overlays.find(id); it != overlays.end())
            it->second->SetLocalTransformation(placed);
    }
    // The arrows were built in world coordinates with an identity placement, so the drag
    // transformation alone puts them in place.
    for (int a = 0; a < 3; ++a) {
        if (!gizmoShafts[a].IsNull()) gizmoShafts[a]->SetLocalTransformation(t);
        if (!gizmoHeads[a].IsNull()) gizmoHeads[a]->SetLocalTransformation(t);
    }
}

// Puts the arrows back to where they were built, at gizmoCentre; the placements of the nodes are
// not touched.
void ViewController::ResetGizmoParts() {
    for (int a = 0; a < 3; ++a) {
        if (!gizmoShafts[a].IsNull()) gizmoShafts[a]->SetLocalTransformation(gp_Trsf());
        if (!gizmoHeads[a].IsNull()) gizmoHeads[a]->SetLocalTransformation(gp_Trsf());
    }
}

// Ends the drag and hands back what it did: mode, axis, pivot, parts and their start placements.
// All of it is copied before the members are cleared. dragMoved is kept, so the caller can still
// ask whether anything moved.
GizmoDrag ViewController::EndGizmoDrag() {
    GizmoDrag drag;
    drag.mode = dragMode;
    drag.axis = dragAxis;
    drag.pivot = gizmoCentre;
    drag.ids = dragNodeIds;
    drag.startTrsf.insert(dragStart.begin(), dragStart.end());
    dragging = false;
    dragAxis = -1;
    dragMode = kGizmoNone;
    dragNodeIds.clear();
    dragStart.clear();
    return drag;
}

// --- Rulers ---------------------------------------------------------------------------

void ViewController::ShowSelectionRulers(const SceneModel* scene) {
    ClearAnnotations();
    if (!scene) return;
    for (const auto& [id, object] : nodeObjects) {
        const SceneNode* node = scene->FindNode(id);
        if (!node || !node->selected) continue;
        const Bnd_Box box = NodeWorldBox(id);
        if (box.IsVoid()) continue;
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        double dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
        // A flat part has no extent in one direction; it gets a length of 1 there, since
        // AddDimensionRuler draws nothing for zero.
        for (double* e : {&dx, &dy, &dz})
            if (*e < 1e-6) *e = 1.0;
        const double m = std::max({dx, dy, dz});
        // Distance from the part and tick length grow with the longest side: 100 mm gives an
        // offset of 9 and ticks of 2.8. The constants keep both visible on tiny parts.
        const double o = 0.08 * m + 1.0;
        const double t = 0.025 * m + 0.3;
        // The X ruler lies in front of the box, the Y ruler to its right and the Z ruler to its
        // left. Each starts counting at the box's world coordinate, so the labels show positions,
        // not just lengths.
        AddDimensionRuler(gp_Pnt(x0, y0 - o, z0), gp_Pnt(1, 0, 0), gp_Pnt(0, -1, 0), dx, x0, t,
                          AxisColour(0));
        AddDimensionRuler(gp_Pnt(x1 + o, y0, z0), gp_Pnt(0, 1, 0), gp_Pnt(1, 0, 0), dy, y0, t,
                          AxisColour(1));
        AddDimensionRuler(gp_Pnt(x0 - o, y0, z0), gp_Pnt(0, 0, 1), gp_Pnt(-1, 0, 0), dz, z0, t,
                          AxisColour(2));
    }
}

void ViewController::ClearAnnotations() {
    if (!context.IsNull())
        for (const Handle(AIS_InteractiveObject) & object : annotations)
            context->Remove(object, false);
    // The labels are listed here and in rulerLabels, so both lists must be emptied together, or
    // FitRulerLabels would display removed labels again.
    annotations.clear();
    rulerLabels.clear();
}

// Draws one ruler: a base line, ticks and their labels, with all lines gathered in one compound
// shown as a single object. direction and perpendicular are used as vectors and must have length
// 1, or the lengths would be scaled.
void ViewController::AddDimensionRuler(const gp_Pnt& origin, const gp_Pnt& direction,
                                       const gp_Pnt& perpendicular, double length,
                                       double startValue, double tickLength,
                                       const Quantity_Color& colour) {
    if (length <= 0.0 || context.IsNull()) return;
    const gp_Vec dir(direction.XYZ()), perp(perpendicular.XYZ());
    std::vector<RulerLabelSlot> labels;
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    try {
        OCC_CATCH_SIGNALS
        builder.Add(compound,
                    BRepBuilderAPI_MakeEdge(origin, origin.Translated(dir * length)).Edge());
        for (const RulerTick& tick : RulerTicks(length, startValue)) {
            const gp_Pnt b = origin.Translated(dir * tick.offset);
            const gp_Pnt end = b.Translated(perp * tickLength);
            builder.Add(compound, BRepBuilderAPI_MakeEdge(b, end).Edge());
            Handle(AIS_TextLabel) label = new AIS_TextLabel();
            label->SetText(TCollection_ExtendedString(tick.label.c_str()));
            // The label sits 0.8 tick lengths beyond the end of the tick: with ticks of 2.8 that
            // is 5.04 from the base line.
            const gp_Pnt anchor = end.Translated(perp * (0.8 * tickLength));
            label->SetPosition(anchor);
            label->SetColor(colour);
            label->SetHeight(14);
            label->SetZLayer(Graphic3d_ZLayerId_Topmost);
            // A selection mode of -1 and the deactivation below keep labels from being picked in
            // place of a part.
            context->Display(label, 0, -1, false);
            context->Deactivate(label);
            annotations.push_back(label);
            labels.push_back({label, anchor, tick.label.size(), true});
        }
    } catch (const Standard_Failure&) {
        // Labels displayed up to this point are already in annotations, so ClearAnnotations still
        // removes them.
        return;
    }
    rulerLabels.push_back(std::move(labels));
    Handle(AIS_Shape) lines = new AIS_Shape(compound);
    lines->SetColor(colour);
    lines->SetWidth(1.5);
    lines->SetZLayer(Graphic3d_ZLayerId_Topmost);
    context->Display(lines, 0, -1, false);
    context->Deactivate(lines);
    annotations.push_back(lines);
}

// Hides labels that would run into each other or into the axis triad at the current camera, and
// shows them again when there is room. It changes the display without redrawing, which is why
// Redraw calls it first.
void ViewController::FitRulerLabels() {
    if (rulerLabels.empty() || view.IsNull() || context.IsNull() || view->Window().IsNull()) return;
    int width = 0, height = 0;
    view->Window()->Size(width, height);
    // Window y runs downwards, so the lower left triad is measured from the height: at 800 px its
    // centre is (50, 750) and its box reaches from 690 to 810.
    const double centreX = kTriadCornerOffset, centreY = height - kTriadCornerOffset;
    const std::vector<LabelBox> triad{{centreX - kTriadReach, centreY - kTriadReach,
                                       centreX + kTriadReach, centreY + kTriadReach}};
    // Each ruler is judged by itself; labels of different rulers are not compared with each other.
    for (std::vector<RulerLabelSlot>& ruler : rulerLabels) {
        std::vector<LabelBox> boxes;
        for (const RulerLabelSlot& slot : ruler) {
            int x = 0, y = 0;
            view->Convert(slot.anchor.X(), slot.anchor.Y(), slot.anchor.Z(), x, y);
            boxes.push_back(TickLabelBox(x, y, slot.chars));
        }
        const std::vector<bool> shown = RulerLabelsShown(boxes, triad);
        for (size_t i = 0; i < ruler.size(); ++i) {
            RulerLabelSlot& slot = ruler[i];
            // The slot remembers the state on screen, so only labels that change cost a context
            // call. Erasing keeps the label in the context, ready to be displayed again.
            if (shown[i] == slot.shown) continue;
            slot.shown = shown[i];
            if (slot.shown)
                context->Display(slot.label, 0, -1, false);
            else
                context->Erase(slot.label, false);
        }
    }
}

// --- Origin axes -----------------------------------------------------------------------

void ViewController::ShowOriginAxes(double length) {
    // Draws the three axes from the origin, replacing any from an earlier call, so it can be
    // called again with another length. The redraw is left to the caller.
    if (context.IsNull()) return;
    static const gp_Dir kDirs[3] = {gp_Dir(1, 0, 0), gp_Dir(0, 1, 0), gp_Dir(0, 0, 1)};
    static const Quantity_Color kColours[3] = {Quantity_Color(1.0, 0.2, 0.2, Quantity_TOC_RGB),
                                               Quantity_Color(0.2, 0.9, 0.2, Quantity_TOC_RGB),
                                               Quantity_Color(0.3, 0.5, 1.0, Quantity_TOC_RGB)};
    for (int axis = 0; axis < 3; ++axis) {
        if (!originAxes[axis].IsNull()) context->Remove(originAxes[axis], false);
        originAxes[axis].Nullify();
        TopoDS_Edge edge;
        try {
            OCC_CATCH_SIGNALS
            edge = BRepBuilderAPI_MakeEdge(gp::Origin(),
                                           gp::Origin().Translated(gp_Vec(kDirs[axis]) * length))
                       .Edge();
        } catch (const Standard_Failure&) {
            // An edge that cannot be built, as with length 0, leaves this axis out and the loop
            // goes on with the next.
            continue;
        }
        Handle(AIS_Shape) line = new AIS_Shape(edge);
        line->SetColor(kColours[axis]);
        line->SetWidth(2.5);
        context->Display(line, 0, -1, false);
        context->Deactivate(line);
        originAxes[axis] = line;
    }
}

// The handles are emptied even without a context, so a later ShowOriginAxes starts afresh.
void ViewController::HideOriginAxes() {
    for (Handle(AIS_InteractiveObject) & axis : originAxes) {
        if (!axis.IsNull() && !context.IsNull()) context->Remove(axis, false);
        axis.Nullify();
    }
}

// Joins the world boxes of the recorded part objects; the result is void when there are none.
// Overlays, rulers and gizmo do not count.
Bnd_Box ViewController::DisplayedPartsBox() const {
    Bnd_Box all;
    for (const auto& [id, object] : nodeObjects) {
        const Bnd_Box box = NodeWorldBox(id);
        if (!box.IsVoid()) all.Add(box);
    }
    return all;
}
