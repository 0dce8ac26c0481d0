#pragma once
// A layer's cut of the part as the output-size estimate sees it: how much of
// the layer lies inside the part, and how often the hatch lines of a pass
// cross the cut's outline. The hatch writers write one stretch per interval
// a line keeps, so these two decide how many stretches a pass writes: every
// pair of outline crossings adds one, and every region border a kept
// stretch crosses adds one more.
//
// In:  the part placed in the world (mm) and the heights of the run's layers.
// Out: per height, the cut's area and its outline as open XY polylines (the
//      kernel's section edges, unchained: the even-odd rule needs no order).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <vector>

#include "engraving/geomcore/SectionKernel.h"
#include "engraving/toolkit/Polygon2D.h"

#include <TopoDS_Face.hxx>

class TopoDS_Shape;

struct EstimateLayerCut {
    bool known = false;  // false: the cut was not worked out (too many faces, kernel failure)
    double area = 0.0;   // mm², inside the part by the even-odd rule
    std::vector<Polygon2D> chains;  // open polylines (the last point does not join the first)

    // Σ |segment · n| over the chains, n the normal of lines at `angle`
    // (radians, lines along (cos, sin)): lines `spacing` apart cross the
    // outline about this ÷ spacing times.
    double Across(double angle) const;
};

// The kernel's cut of one part at any height, for the estimate. Only the
// faces whose extent in Z holds the plane are cut, all in one section.
inline constexpr int64_t kFreeFormCutWork = 150;

class EstimateCutter {
public:
    // `shape` in world millimetres; null or empty: every cut unknown. A
    // raised `cancel` (may be null) stops boxing its faces (thousands take
    // a second or more): every cut is then unknown.
    explicit EstimateCutter(const TopoDS_Shape& shape, const std::atomic<bool>* cancel = nullptr);
    ~EstimateCutter();
    EstimateCutter(const EstimateCutter&) = delete;
    EstimateCutter& operator=(const EstimateCutter&) = delete;

    // The cut at z. A raised `cancel` (may be null) stops the kernel at its
    // next break, between its steps and the pairs of faces it intersects:
    // the cut is then unknown.
    EstimateLayerCut At(double z, const std::atomic<bool>* cancel = nullptr) const;
    // The faces a cut at z hands the kernel.
    int FacesAt(double z) const;
    // The kernel's work for them, in faces of a simple kind: a free-form
    // face costs it about kFreeFormCutWork of those (a degree-25 patch
    // takes a second or more), a face of many knot spans more by its spans
    // (one of 200 x 200 spans takes seconds, a minute on a busy machine
    // where the plane crosses most of them).
    int64_t WorkAt(double z) const;
    // At least what At(z).Across(angle) is, from the boxes of the faces the
    // plane meets without cutting them: a plane's cut is straight, no longer
    // than its box; a cylinder's, cone's or sphere's a conic in its box,
    // crossed at most twice by a line; a torus' at most two such curves.
    // < 0 when a face met is of another kind (its cut has no such bound).
    double AcrossBound(double z, double angle) const;

private:
    // The part's faces with their extents in Z: a cut hands the kernel only
    // those its plane meets, all in one section.
    std::vector<TopoDS_Face> faces_;
    std::vector<double> faceZMin_, faceZMax_;
    // Per face: its box in XY, and how many times a line may cross its cut
    // per crossing of the box (0: no bound).
    std::vector<double> faceW_, faceH_, faceTimes_;
    // Per face: one of many knot spans, costed by spans_ instead.
    std::vector<char> faceDense_;
    KernelSpanHeights spans_;
    bool usable_ = false;
    double xMin_ = 0.0, xMax_ = 0.0, yMin_ = 0.0, yMax_ = 0.0, zMin_ = 0.0, zMax_ = 0.0;
    double deflection_ = 0.0;
};

// The kernel sections At has started in this process so far.
uint64_t EstimateCutsStarted();

// The area inside `chains` by the even-odd rule, from `lines` horizontal
// scan lines across their extent (mm²).
double EstimateCutArea(const std::vector<Polygon2D>& chains, int lines);
