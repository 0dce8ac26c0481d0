#pragma once
// The record behind one 3D view: the OCCT viewer, view and interactive
// context, which display object shows which scene node, and the aids the
// view draws over the scene: texture overlays, the move/rotate/scale gizmo,
// the dimension rulers of the selection and the origin axes. The window
// (OrvoVuvezaView) feeds it input; everything here works on any V3d_View,
// also an off-screen one, so tests and the benchmark drive it without a
// window.
//
// UI thread only.
#include <AIS_InteractiveContext.hxx>
#include <AIS_Shape.hxx>
#include <Bnd_Box.hxx>
#include <Quantity_Color.hxx>
#include <V3d_View.hxx>
#include <V3d_Viewer.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "view/AisTexCulled.h"
#include "view/Gizmo.h"

class SceneModel;
struct SceneNode;
struct TextureMappingParams;

// Values of ViewController::navMode.
enum NavMode : int32_t {
    kNavNone = 0,
    kNavLeft = 1,  // rotation, or a click when the pointer does not move
    kNavPan = 2,
    kNavRight = 3,  // a right click cycles the view, a right drag opens the menu
};

// The textured presentation of a textured node: the part itself, and in
// `overlayShape` the mesh of its texture overlay (null when the picture is
// drawn on the part's own object).
Handle(CAisTexCulled) BuildNodePresentation(const SceneNode& node, TopoDS_Shape& overlayShape);

// The overlay mesh of surface mode (4) for a part with several curved
// faces: a UV atlas of the part. Null when no atlas can be made.
TopoDS_Shape BuildAtlasOverlayMesh(const SceneNode& node);

class ViewController {
public:
    ViewController() = default;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    Handle(V3d_Viewer) viewer;
    Handle(V3d_View) view;
    Handle(AIS_InteractiveContext) context;

    std::unordered_map<int32_t, Handle(CAisTexCulled)> nodeObjects;         // displayed parts
    std::unordered_map<const AIS_InteractiveObject*, int32_t> objectNodes;  // picked object -> node
    std::unordered_map<int32_t, Handle(CAisTexCulled)> overlays;            // texture overlays
    std::set<int32_t> highlighted;  // ids whose objects are highlighted as selected

    int32_t navMode = kNavNone;
    int lastX = 0, lastY = 0;  // px, client coordinates of the last mouse position
    bool moved = false;        // the pointer moved enough while a button was down
    int32_t viewCycle = 0;     // next entry of the right-click cycle

    Handle(AIS_InteractiveObject) originAxes[3];
    bool axesShown = false;
    std::vector<Handle(AIS_InteractiveObject)> annotations;  // ruler lines and labels
    // The tick labels of each shown ruler, in tick order; a label without
    // room on the screen is erased (it stays in `annotations`).
    struct RulerLabelSlot {
        Handle(AIS_InteractiveObject) label;
        gp_Pnt anchor;  // world, mm
        size_t chars = 0;
        bool shown = true;
    };
    std::vector<std::vector<RulerLabelSlot>> rulerLabels;

    int32_t gizmoMode = kGizmoNone;
    Handle(AIS_Shape) gizmoShafts[3];
    Handle(AIS_Shape) gizmoHeads[3];
    std::unordered_map<const AIS_InteractiveObject*, int32_t> gizmoParts;  // part -> axis
    int32_t hoverAxis = -1;
    bool dragging = false;
    bool dragMoved = false;
    int32_t dragAxis = -1;
    int32_t dragMode = kGizmoNone;  // the mode of the press; a drag keeps it to the release
    int pressX = 0, pressY = 0;     // px, where the drag started
    std::vector<int32_t> dragNodeIds;
    std::unordered_map<int32_t, gp_Trsf> dragStart;
    gp_Pnt gizmoCentre;

    // --- Viewer -------------------------------------------------------------
    // Background, trihedron and a context without automatic highlight.
    void SetUpView();
    // Fits the ruler labels to the camera, then draws.
    void Redraw();
    // Fit the whole scene (margin 0.01) and the depth range.
    void FitAll();
    // Removes everything and releases the context, view and viewer.
    void Release();

    // --- Scene display --------------------------------------------------------
    // Displays one node (groups through their children); sets anyShown when
    // something was displayed.
    void DisplayNode(const SceneModel& scene, int32_t id, bool& anyShown);
    // Displays one part that has a shape; sets anyShown.
    void DisplayPart(const SceneNode& part, bool& anyShown);
    // Removes every presentation and displays the scene again; refits the
    // camera when something is shown.
    void SyncScene(const SceneModel* scene);
    // Replaces the presentation of one node; the camera stays.
    void RedisplayNode(const SceneModel* scene, int32_t id);
    // Highlight, rulers and gizmo in line with the nodes' selected flags.
    void UpdateSelectionHighlight(const SceneModel* scene);
    // The node under the pixel (texture overlays and aids are never picked),
    // or -1.
    int32_t PickNode(int x, int y);

    // --- Texture overlays -----------------------------------------------------
    void ShowTextureOverlay(const SceneNode& node, const TopoDS_Shape& mesh,
                            const TextureMappingParams& record);
    void RemoveTextureOverlay(int32_t id);
    // Replaces the node's display object by a new one over `shape` (the
    // node's placement, silver, its colour), displayed at once when
    // `display`; the old object leaves the context and the maps.
    Handle(CAisTexCulled)
        RebuildNodeObject(const SceneNode& node, const TopoDS_Shape& shape, bool display);

    // --- Gizmo ---------------------------------------------------------------
    void UpdateGizmo(const SceneModel* scene);
    void RemoveGizmo();
    void ClearGizmoHover();
    // Hover highlight after the context was moved to the pointer; returns
    // the axis under it or -1.
    int32_t UpdateGizmoHover();
    // True when the press grabbed an arrow and a drag of the selected parts
    // started.
    bool BeginGizmoDrag(const SceneModel* scene, int x, int y);
    // Applies the drag to the pointer position.
    void DragGizmo(SceneModel* scene, int x, int y);
    // The arrows back to where they were (a press that moved nothing).
    void ResetGizmoParts();
    // Ends the drag: what to commit (mode, axis, pivot, parts, their start
    // placements); the drag state is reset.
    GizmoDrag EndGizmoDrag();

    // --- Rulers --------------------------------------------------------------
    void ShowSelectionRulers(const SceneModel* scene);
    void ClearAnnotations();
    void AddDimensionRuler(const gp_Pnt& origin, const gp_Pnt& direction,
                           const gp_Pnt& perpendicular, double length, double startValue,
                           double tickLength, const Quantity_Color& colour);
    // Shows the ruler labels that have room at the current camera and window
    // size: thinned where they would overlap, none over the axis triad in
    // the lower left corner. No redraw.
    void FitRulerLabels();

    // --- Origin axes ------------------------------------------------------------
    // Three unpickable lines of `length` mm from the origin along +X (red),
    // +Y (green) and +Z (blue), replacing any shown before; no redraw.
    void ShowOriginAxes(double length);
    // Removes them (no redraw).
    void HideOriginAxes();
    // The union of the world boxes of every displayed part (void when none).
    Bnd_Box DisplayedPartsBox() const;

    // World box of a displayed part (its shape's box carried by the object's
    // placement); void when the node has no object or no box.
    Bnd_Box NodeWorldBox(int32_t id) const;

private:
    void RemoveNodeObjects();
    Handle(CAisTexCulled)
        MakeNodeObject(const SceneNode& node, bool doubleSidedSheets, TopoDS_Shape& overlayShape);
    void Record(int32_t id, const Handle(CAisTexCulled) & object);
    void Forget(int32_t id);
    void SetAxisLook(int32_t axis, bool hover);
};
