#pragma once
// The boundary provider of the 3D-forming pipeline. It holds a part's
// world-space shape, works out at construction the layer count of the Z
// range, the world extent and the stock outline, and on request cuts the shape
// in the middle of a layer and turns the cut into the layer's BoundarySet.
//
// In:  the part's world shape (the analysis' own copy: BuildAnalysisWorldShape),
//      an optional stock body, the Z range, layer height and tolerances.
// Out: LayerCount / LayerZ, the world extent, and per layer a BoundarySet
//      (subtractive: stock outline then section contours, even-odd; additive:
//      the section contours, counter-clockwise).
//
// One provider belongs to one analysis and its thread; it takes no lock. The
// section meshes the shape when it needs triangles, so the shape must never be
// the scene's own (the UI thread draws and meshes that one).
//
// The work is split over GeomVuvezaProvider.cpp (construction, layer
// arithmetic), SectionAtZ.cpp (B-Rep and mesh sections), ContourOffset.cpp
// (the per-layer boundary) and StockOutline.cpp (stock outline, part hull).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engraving/geomcore/BoundaryProvider.h"
#include "engraving/geomcore/SectionKernel.h"
#include "engraving/geomcore/SectionPlane.h"
#include "engraving/geomcore/ShapeTolerance.h"

struct SceneNode;
struct MeshZIndex;
class SectionFaceMesh;
struct SectionFaceMeshWatch;

// How a provider's set-up (most of it the face mesh) is followed: its
// progress (0..1, called on the constructing thread while it waits, every
// tenth of a second once the set-up has taken a second) and a cancel flag
// that stops it early. The provider keeps the flag, which stops the meshes
// a layer may need later too: it must outlive the provider.
struct ProviderSetUpWatch {
    SectionProgressFn progress;
    const std::atomic<bool>* cancel = nullptr;
};

// The part of one layer's section that may run on any thread (the kernel's
// cut, or the triangle cut of a mesh part), before the steps that must run
// in layer order on the provider's thread (meshing, the mesh fallback, the
// guard cuts, the contour offset).
struct SectionDraft {
    double asked = 0.0;                  // mm, the plane asked for
    double z = 0.0;                      // mm, the plane cut (below a level feature asked on)
    std::vector<Polygon2D> contours;     // as cut
    int32_t openWires = 0;               // B-Rep wires left open by the join and dropped
    std::vector<Polygon2D> openChains;   // their points, in wire order
    int32_t looseEdges = 0;              // section edges the kernel places only loosely
    double looseTolerance = 0.0;         // mm, the largest tolerance among them
    std::vector<std::wstring> warnings;  // the provider's messages while drafting, in order
};

// The part's shape in world coordinates as a copy the analysis owns: no face,
// triangulation or geometry is shared with the node's shape, so meshing or
// cutting it on the analysis thread never touches what the UI thread shows.
// Null for a node without shape or when the copy fails.
TopoDS_Shape BuildAnalysisWorldShape(const SceneNode& node);

// A copy of a shape that shares nothing with it: CAD shapes with copied
// geometry and triangulations, mesh shapes as a compound of new
// triangulation-only faces in world coordinates. Null on failure.
TopoDS_Shape CopyShapeForAnalysis(const TopoDS_Shape& shape);

class GeomVuvezaProvider final : public IBoundaryProvider {
public:
    // machineMode: 0 additive (layers bottom-up), any other value top-down;
    // mode 1 also takes the stock outline as the world extent.
    // stockBody may be null; it is only read here (Z clamp, stock outline).
    // Clamps: requestedLayerCount < 0 -> 0, sectionTolerance <= 1e-6 -> 0.1,
    // joinTolerance <= 0 -> 5.0, stockPad < 0 -> 5.0.
    GeomVuvezaProvider(const TopoDS_Shape& shape, const TopoDS_Shape& stockBody,
                       int32_t machineMode, double zTop, double zBottom, float layerHeight,
                       int32_t requestedLayerCount, double stockPad, double contourOffset,
                       double sectionTolerance, double joinTolerance,
                       BoundaryWarningSink warningSink,
                       const ProviderSetUpWatch& setUp = ProviderSetUpWatch());
    ~GeomVuvezaProvider() override;
    // The working memory (bytes) the set-up's face mesh of `shape` is
    // planned to take at this section tolerance, with `room` bytes left
    // under its ceiling (SectionFaceMesh::PlanMesher, as the set-up plans
    // it); negative when no mesh would be made. `triangles` (may be null)
    // receives the plan's estimated triangles, `largeRoundFaceTriangles` (may
    // be null) those of its large sphere, torus and cone faces
    // (SectionFaceMesh::MesherPlan). A raised `cancel` stops the plan
    // (negative).
    static double FaceMeshSetUpBytes(const TopoDS_Shape& shape, double sectionTolerance,
                                     double room, double* triangles = nullptr,
                                     const std::atomic<bool>* cancel = nullptr,
                                     double* largeRoundFaceTriangles = nullptr);
    GeomVuvezaProvider(const GeomVuvezaProvider&) = delete;
    GeomVuvezaProvider& operator=(const GeomVuvezaProvider&) = delete;

    int32_t LayerCount() override;
    double LayerZ(int32_t layer) override;
    BoundarySet& ContourOffset(BoundarySet& out, int32_t layer,
                               const SectionProgressFn& progress) override;
    double WorldWidth() override;
    double WorldHeight() override;
    double OriginX() override;
    double OriginY() override;

    bool IsMeshOnly() const { return meshOnly_; }
    const Polygon2D& StockOutline() const { return stockOutline_; }
    // The part's XY convex hull, counter-clockwise; empty when none results.
    Polygon2D PartHullXY() const;

    // mm: the plane a layer is cut at (its middle).
    double SectionZ(int32_t layer) const;
    double ZTop() const { return zTop_; }        // mm, after the construction's clamp
    double ZBottom() const { return zBottom_; }  // mm

    // The cut at z as closed XY contours (at least 3 points each): B-Rep
    // section joined into wires, or the mesh cut when that gives nothing,
    // when the join left a wire open, or when the kernel placed a section
    // edge only loosely (and the mesh cut closes every chain).
    std::vector<Polygon2D> SliceAtZ(double z, const SectionProgressFn& progress);

    // Layer sections ahead of the provider's thread. DraftLayer may run on
    // several threads at once, each with a kernel of its own from KernelCopy
    // (OCCT's boolean section is not safe on a shared shape), asked of
    // `kernel` only when the layer needs it; its
    // messages are kept in the draft. ContourOffsetDraft then finishes the
    // layer on the provider's thread, in layer order, exactly as
    // ContourOffset would have (it sends the draft's messages first). A mesh
    // part keeps no state from layer to layer: its layers may be finished on
    // any thread, each under a WarningCapture of its own.
    SectionKernel KernelCopy() const;
    // Bytes one kernel cut of the part may hold while it runs
    // (KernelCutBytes; 0 for a mesh part, which the kernel never cuts).
    double KernelCutCost() const { return meshOnly_ ? 0.0 : kernel_.CutBytes(); }
    // While one lives, the provider's messages on this thread go into `into`
    // instead of the sink.
    class WarningCapture {
    public:
        explicit WarningCapture(std::vector<std::wstring>& into);
        ~WarningCapture();
        WarningCapture(const WarningCapture&) = delete;
        WarningCapture& operator=(const WarningCapture&) = delete;

    private:
        std::vector<std::wstring>* previous_;
    };
    // Sends messages kept by a capture, in order.
    void SendWarnings(const std::vector<std::wstring>& texts) const;
    SectionDraft DraftLayer(int32_t layer, const SectionKernelSource& kernel) const;
    // Called (on the cutting thread) at each look a layer's face-mesh cut
    // takes at the cancel, with the cut's units of work so far
    // (SectionCutWatch::look): a check raises its cancel there, inside a
    // draft, and counts the looks that follow. Set before the first layer.
    void SetCutLook(std::function<void(int64_t)> look) { cutLook_ = std::move(look); }
    BoundarySet& ContourOffsetDraft(BoundarySet& out, int32_t layer, SectionDraft&& draft,
                                    const SectionProgressFn& progress);
    // The layer cut again by the kernel's section alone: no face mesh, no
    // guard cuts (the routes a wrong layer most likely came from), for a
    // layer the driver's check found wrong. The provider's state from layer
    // to layer is left as it was. A mesh part has no other route: the set
    // is cut as ContourOffset would.
    BoundarySet& ContourOffsetByKernel(BoundarySet& out, int32_t layer);
    // A B-Rep layer may be finished ahead of the driver (on the provider's
    // thread, in layer order, its messages kept) when its finish leaves no
    // trace but its messages: no mend (whose records would come early), no
    // mesh fallback (meshed and reported once). True when that holds for
    // the draft of `layer` and for the guard's cuts it would need, which
    // are then drafted here for ContourOffsetDraft to use; call it right
    // before ContourOffsetDraft of that layer. Changes nothing when false.
    bool PrepareQuietFinish(int32_t layer, const SectionDraft& draft);
    // True when finishing a layer may call the kernel's offset (a contour
    // offset is set): such finishes are never run on two threads at once.
    bool FinishUsesKernel() const { return contourOffset_ > 1e-9 || contourOffset_ < -1e-9; }
    // The cut of the shape's triangles at z; a contour ends with a copy of
    // its first point.
    std::vector<Polygon2D> SliceMeshAtZ(double z, const SectionProgressFn& progress);
    // Meshes the shape once per provider when it has no triangles.
    void EnsureTriangulation();

private:
    // The part's edge and vertex tolerances refitted to its geometry when
    // they are far too large for the cut (reported), in shape_.
    void FitPartTolerances();
    void BuildStockOutline(const TopoDS_Shape& stockBody, double xMin, double xMax, double yMin,
                           double yMax);
    // To the warning sink, or into the draft being made on this thread.
    void Warn(const std::wstring& text) const;
    void BuildMeshIndex();
    // The surface faces' mesh for faceMesh_ (B-Rep parts only), made from
    // its arguments alone so that it may run on a thread that outlives the
    // set-up; `parallel`: the mesher may use threads of its own.
    static std::unique_ptr<const SectionFaceMesh> MakeFaceMesh(const TopoDS_Shape& shape,
                                                               double sectionTolerance,
                                                               double layerHeight,
                                                               double joinTolerance, bool parallel,
                                                               const SectionFaceMeshWatch& watch);

    // The section of the layer at SectionZ, with the guard cuts below and
    // above when a B-Rep section lost most of its islands.
    std::vector<Polygon2D> GuardedSection(int32_t layer, SectionDraft&& first,
                                          const SectionProgressFn& progress);
    // True when a section of this inner area (mm²) lost so much of the last
    // one's that the guard cuts below and above.
    bool GuardCutsNeeded(double innerArea) const;
    // Which of the guard's cuts may be taken for a layer cut at zc: a cut
    // that crosses a level feature (or leaves the one the layer's plane lies
    // on) reads other material, not what a grazing cut lost.
    struct GuardSides {
        bool below = false, above = false;
        bool Any() const { return below || above; }
    };
    GuardSides GuardSidesAt(double zc) const;
    // The guard's cuts of the layer at zc (those `sides` allows), side by
    // side when threads allow, each with its messages kept in its draft.
    void DraftGuardCuts(double zc, GuardSides sides, SectionDraft& below, SectionDraft& above);
    // FinishSection returns such a draft's contours as they are.
    static bool FinishesQuietly(const SectionDraft& draft) {
        return !draft.contours.empty() && draft.openWires == 0 && draft.looseEdges == 0;
    }
    // The thread-safe part of SliceAtZ; `kernel` gives what the kernel cuts.
    SectionDraft DraftSection(double z, const SectionProgressFn& progress,
                              const SectionKernelSource& kernel) const;
    // The provider's own kernel, for cuts on its thread.
    SectionKernelSource OwnKernel() const {
        return [this]() -> const SectionKernel& { return kernel_; };
    }
    // The rest of SliceAtZ on the provider's thread: the mesh fallback of an
    // empty cut, of a cut whose join dropped open wires, and of a cut with
    // loose edges.
    std::vector<Polygon2D> FinishSection(SectionDraft&& draft, const SectionProgressFn& progress);
    std::vector<Polygon2D> FinishBRepSection(SectionDraft& draft,
                                             const SectionProgressFn& progress);
    void MendOpenSection(SectionDraft& draft);
    // Closes the draft's open chains by the faces' intersection curves with
    // the plane and adds the loops to its contours (told as mended); false,
    // the draft unchanged, when some chain stays open.
    bool BridgeOpenSection(SectionDraft& draft) const;
    void MendLooseSection(SectionDraft& draft);
    // Meshes a copy of the surface faces finely for the mends, once; false
    // when that fails.
    bool EnsureLooseMesh();
    // Meshes `shape` (no triangles yet) in place for a cut of its triangles,
    // at chords of `deflection` (mm) turning by `angle` (rad), or coarser
    // (`coarser` set) on a part too large for those within the face mesh's
    // bounds (SectionFaceMesh::MeshWithinBounds); false, reported and the
    // shape left without triangles, when given up.
    bool MeshForCut(const TopoDS_Shape& shape, double deflection, double angle, bool& coarser);
    // Fills the set from the section's contours in the provider's mode.
    // False when the set is final (no contour, or only the stock outline).
    bool FillFromContours(BoundarySet& set, std::vector<Polygon2D>& contours);
    void OffsetSubtractive(BoundarySet& set, int32_t layer);
    void LogSubtractiveOffsetStart(const std::vector<Polygon2D>& polys, int32_t outer) const;
    void OffsetAdditive(BoundarySet& set, int32_t layer);
    std::vector<Polygon2D> SliceBRepAtZ(double z, const SectionProgressFn& progress,
                                        const SectionKernelSource& kernelSource,
                                        SectionDraft& draft) const;
    // The triangle cut of one shape's triangulations, chained into contours;
    // openChains (may be null) receives the chains dropped as open.
    std::vector<Polygon2D> SliceTrianglesAtZ(const TopoDS_Shape& shape, double z,
                                             const SectionProgressFn& progress,
                                             int32_t* openChains = nullptr) const;
    // The loose fine mesh cut at z, with the triangle-only faces of a mixed
    // part cut beside it; openChains receives the chains dropped as open.
    std::vector<Polygon2D> SliceLooseMeshAtZ(double z, int32_t* openChains) const;

    TopoDS_Shape shape_;  // world-space shape, the analysis' own copy
    // A part mixing surface faces with triangulation-only faces: the kernel
    // cuts kernelShape_ (the surface faces, the part's structure kept) and the
    // triangles of meshFaces_ are cut beside it. Otherwise kernelShape_ is
    // shape_ and meshFaces_ null.
    TopoDS_Shape kernelShape_;
    TopoDS_Shape meshFaces_;
    // kernelShape_ with its pieces indexed by Z, made once per provider; the
    // provider's own thread cuts it, the look-ahead's workers copies of it.
    SectionKernel kernel_;
    // Where a layer asked on a level feature of the part is cut (B-Rep parts).
    SectionPlaneRule planeRule_;
    int32_t machineMode_ = 1;   // 0 additive; else top-down
    double zTop_ = 0.0;         // mm
    double zBottom_ = 0.0;      // mm
    float layerHeight_ = 0.0f;  // mm
    int32_t layerCount_ = 0;    //
    int32_t requestedLayerCount_ = 0;
    double sectionTolerance_ = 0.1;  // mm, deflection of section edges into points
    double joinTolerance_ = 5.0;     // mm, largest gap bridged when joining a section
    double worldWidth_ = 0.0;        // mm
    double worldHeight_ = 0.0;       // mm
    double originX_ = 0.0;           // mm
    double originY_ = 0.0;           // mm
    double stockPad_ = 5.0;          // mm, stock outline margin around the part
    double contourOffset_ = 0.0;     // mm, offset of section islands / contours
    bool meshOnly_ = false;
    bool meshingTried_ = false;
    bool meshFallbackReported_ = false;
    // The part's surface faces meshed finely for layers with loose section
    // edges, made on the provider's thread at the first such layer.
    TopoDS_Shape looseMesh_;
    bool looseMeshTried_ = false;
    // The loose mesh's, or the part's own fallback mesh's, chords are longer
    // than asked: the part is too large for those within the mesh's bounds.
    bool looseMeshCoarse_ = false;
    bool fallbackMeshCoarse_ = false;
    double lastInnerArea_ = -1.0;  // mm², inner area of the last accepted B-Rep section
    // The guard's cuts drafted by PrepareQuietFinish, for its layer.
    struct GuardDrafts {
        int32_t layer = -1;
        GuardSides sides;
        SectionDraft below, above;
    };
    std::unique_ptr<GuardDrafts> guardAhead_;
    Polygon2D stockOutline_;  // counter-clockwise; empty when none results
    // The surface faces meshed finely once per provider, cut per layer in
    // place of the kernel's section where that cut can vouch for the layer;
    // null for mesh parts or when the mesh fails.
    std::unique_ptr<const SectionFaceMesh> faceMesh_;
    // A mesh part's triangles by Z, so a cut visits only the triangles that
    // span its plane; null for other parts.
    std::unique_ptr<const MeshZIndex> meshIndex_;
    // The Z ranges of the part's solids (B-Rep parts), where a layer must
    // find material; boxed at the first empty layer (boxing a part's
    // free-form faces exactly takes seconds).
    std::vector<SolidZRange> solidRanges_;
    bool solidRangesMade_ = false;
    // True when z lies inside a solid's Z range (provider's thread).
    bool PlaneInsidePartSolid(double z);
    // True when the face mesh shows that no face of the part reaches z (a
    // B-Rep part with a face mesh only): an empty section there is sound,
    // with no mesh or exact box of the part made to confirm it.
    bool PlaneBeyondPart(double z) const;
    // Set while ContourOffsetByKernel cuts (provider's thread; no draft is
    // made on another thread meanwhile).
    bool kernelOnly_ = false;
    // A mend of the layer being finished left its outline as the kernel cut
    // it (provider's thread, B-Rep parts only).
    bool mendFailed_ = false;
    // The part has faces a mesher cannot follow (FitPartTolerances): no
    // face mesh is made and every layer goes to the kernel.
    bool faceMeshRefused_ = false;
    // The run's cancel flag (ProviderSetUpWatch::cancel): the fallback
    // meshes made at a layer stop at it too. May be null.
    const std::atomic<bool>* cancel_ = nullptr;
    std::function<void(int64_t)> cutLook_;  // SetCutLook
    BoundaryWarningSink warningSink_;
};
