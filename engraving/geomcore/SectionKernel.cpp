// The kernel shape of the layer sections with its pieces indexed by Z.
#include "engraving/geomcore/SectionKernel.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Tool.hxx>
#include <BRep_Builder.hxx>
#include <BRepTools.hxx>
#include <Bnd_Box.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// mm, added to every piece's extent beyond its tolerance: a face whose bound
// lies in the plane is cut, as the whole shape's cut would meet it there.
constexpr double kPieceMargin = 0.01;

// Bytes a kernel cut holds per knot span of a free-form face (a cubic
// slab of 200 x 200 spans, two such faces: about 190 MB a cut measured,
// costed a quarter over).
constexpr double kKernelCutBytesPerSpan = 3.0 * 1024.0;

// The kernel's section of a face of many knot spans samples every span of
// the face to find where the plane meets it, then follows the section curve
// through the spans it crosses. Cubic slabs of 50 x 50 to 200 x 200 spans,
// 10 mm and 1 m across, 16 layers of 0.05 mm down from the top, one thread
// beside a load of 40 on 8 processors: a cut that crossed no span took
// 15-20 us a span of the face, one through the middle 0.7-1.2 ms more a
// span crossed. These are processor seconds, scaled as the layers' other
// terms by the share of a processor the run gets; whole runs of the slabs
// of 100 x 100 and 200 x 200 spans, 10 mm and 1 m across, agree (the slab of
// 200 x 200 spans is cut one layer at a time: its cuts are too large for
// the look-ahead to run them side by side).
constexpr double kKernelSecondsPerFaceSpan = 20e-6;
constexpr double kKernelSecondsPerCrossedSpan = 1.0e-3;

}  // namespace

bool PieceBox(const TopoDS_Shape& piece, Bnd_Box& box) {
    box.SetVoid();
    try {
        OCC_CATCH_SIGNALS
        BRepBndLib::Add(piece, box, Standard_False);
        // The kernel boxes a face on a plane by its parameter range, which
        // it takes from its edges' curves on the face: on a degree-9 slab's
        // side wall that falls short of the edge's peak by 0.016 mm at
        // 250 mm across and 0.16 mm at 2.5 m. Each edge's own box (a spline
        // bounded by its poles) is added: a face lies within its surface's
        // box or, on a plane or a surface swept along a line, within the
        // span of its edges.
        if (piece.ShapeType() == TopAbs_FACE)
            for (TopExp_Explorer ex(piece, TopAbs_EDGE); ex.More(); ex.Next())
                if (!BRep_Tool::Degenerated(TopoDS::Edge(ex.Current())))
                    BRepBndLib::Add(ex.Current(), box, Standard_False);
        return !box.IsVoid();
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    box.SetVoid();
    return false;
}

bool PieceZExtent(const TopoDS_Shape& piece, double& zMin, double& zMax) {
    Bnd_Box box;
    if (!PieceBox(piece, box)) return false;
    double x0, y0, x1, y1;
    box.Get(x0, y0, zMin, x1, y1, zMax);
    return true;
}

double KernelCutBytes(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 0.0;
    double spans = 0.0;
    try {
        TopTools_IndexedMapOfShape faces;
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
        for (Standard_Integer i = 1; i <= faces.Extent(); ++i) {
            Handle(Geom_Surface) surface = BRep_Tool::Surface(TopoDS::Face(faces(i)));
            if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
                surface = trimmed->BasisSurface();
            if (auto spline = Handle(Geom_BSplineSurface)::DownCast(surface))
                spans += std::max(1, spline->NbUKnots() - 1) *
                         static_cast<double>(std::max(1, spline->NbVKnots() - 1));
        }
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return spans * kKernelCutBytesPerSpan;
}

KernelSpanHeights::KernelSpanHeights(const TopoDS_Shape& shape, double fewestSpans,
                                     const std::atomic<bool>* cancel) {
    if (shape.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        TopTools_IndexedMapOfShape faces;
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
        for (Standard_Integer f = 1; f <= faces.Extent(); ++f) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
                faces_.clear();
                return;
            }
            const TopoDS_Face& face = TopoDS::Face(faces(f));
            TopLoc_Location loc;
            Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
            if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
                surface = trimmed->BasisSurface();
            const auto spline = Handle(Geom_BSplineSurface)::DownCast(surface);
            if (spline.IsNull()) continue;
            const gp_Trsf t = loc.Transformation();
            const int nu = spline->NbUKnots(), nv = spline->NbVKnots();
            const int pu = spline->UDegree(), pv = spline->VDegree();
            const int np = spline->NbUPoles(), nq = spline->NbVPoles();
            if ((nu - 1.0) * (nv - 1.0) < fewestSpans) continue;
            // The spans the face's own parameter box covers.
            Standard_Real u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
            BRepTools::UVBounds(face, u0, u1, v0, v1);
            auto covered = [](const Handle(Geom_BSplineSurface) & s, bool u, int a, double lo,
                              double hi) {
                const double k0 = u ? s->UKnot(a) : s->VKnot(a);
                const double k1 = u ? s->UKnot(a + 1) : s->VKnot(a + 1);
                return !(k1 <= lo || k0 >= hi) || !(hi > lo);
            };
            Face out;
            out.zMin = 1e300;
            out.zMax = -1e300;
            auto poleHeights = [&](int i0, int i1, int j0, int j1, double& lo, double& hi) {
                lo = 1e300;
                hi = -1e300;
                for (int i = std::max(1, i0); i <= std::min(np, i1); ++i)
                    for (int j = std::max(1, j0); j <= std::min(nq, j1); ++j) {
                        const double z = spline->Pole(i, j).Transformed(t).Z();
                        lo = std::min(lo, z);
                        hi = std::max(hi, z);
                    }
            };
            // A periodic face's spans wrap its poles: all are taken wherever
            // its poles reach.
            const bool periodic = spline->IsUPeriodic() || spline->IsVPeriodic();
            if (periodic) poleHeights(1, np, 1, nq, out.zMin, out.zMax);
            // The flat index of each knot's last copy: span (a, b) is moved
            // by the poles su[a] - degree .. su[a] in U, likewise in V.
            std::vector<int> su(static_cast<size_t>(nu)), sv(static_cast<size_t>(nv));
            for (int a = 1, flat = 0; a <= nu; ++a)
                su[static_cast<size_t>(a - 1)] = flat += spline->UMultiplicity(a);
            for (int b = 1, flat = 0; b <= nv; ++b)
                sv[static_cast<size_t>(b - 1)] = flat += spline->VMultiplicity(b);
            for (int a = 1; a < nu; ++a) {
                if (!covered(spline, true, a, u0, u1)) continue;
                for (int b = 1; b < nv; ++b) {
                    if (!covered(spline, false, b, v0, v1)) continue;
                    out.spans += 1.0;
                    if (periodic) continue;
                    const int iu = su[static_cast<size_t>(a - 1)];
                    const int iv = sv[static_cast<size_t>(b - 1)];
                    double lo = 0.0, hi = 0.0;
                    poleHeights(iu - pu, iu, iv - pv, iv, lo, hi);
                    out.lo.push_back(lo);
                    out.hi.push_back(hi);
                    out.zMin = std::min(out.zMin, lo);
                    out.zMax = std::max(out.zMax, hi);
                }
            }
            if (out.spans > 0.0) faces_.push_back(std::move(out));
        }
    } catch (const Standard_Failure&) {
        faces_.clear();
    } catch (const std::bad_alloc&) {
        faces_.clear();
    }
}

void KernelSpanHeights::At(double z, double& faceSpans, double& crossedSpans) const {
    faceSpans = crossedSpans = 0.0;
    for (const Face& f : faces_) {
        // As the pieces' index meets them.
        if (z < f.zMin - kPieceMargin || z > f.zMax + kPieceMargin) continue;
        faceSpans += f.spans;
        if (f.lo.empty()) {
            crossedSpans += f.spans;
            continue;
        }
        for (size_t k = 0; k < f.lo.size(); ++k)
            if (f.lo[k] <= z && z <= f.hi[k]) crossedSpans += 1.0;
    }
}

double KernelSpanHeights::SecondsAt(double z) const {
    double faceSpans = 0.0, crossed = 0.0;
    At(z, faceSpans, crossed);
    return kKernelSecondsPerFaceSpan * faceSpans + kKernelSecondsPerCrossedSpan * crossed;
}

double KernelSpanHeights::Spans() const {
    double spans = 0.0;
    for (const Face& f : faces_) spans += f.spans;
    return spans;
}

int KernelCutsSideBySide(double cutBytes, int workers, double room) {
    workers = std::max(1, workers);
    if (!(cutBytes > 0.0)) return workers;
    const double fit = std::floor(std::max(0.0, room) / cutBytes);
    return fit >= workers ? workers : std::max(1, static_cast<int>(fit));
}

SectionKernel::SectionKernel(const TopoDS_Shape& shape, int childLimit)
    : shape_(shape), childLimit_(childLimit) {
    if (shape_.IsNull()) return;
    ListPieces();
    auto index = std::make_shared<SectionPieceIndex>();
    index->zMin.resize(pieces_.size());
    index->zMax.resize(pieces_.size());
    for (size_t i = 0; i < pieces_.size(); ++i)
        // A piece without bounds is always cut, as before.
        if (PieceZExtent(pieces_[i], index->zMin[i], index->zMax[i])) {
            index->zMin[i] -= kPieceMargin;
            index->zMax[i] += kPieceMargin;
        } else {
            index->zMin[i] = -1e300;
            index->zMax[i] = 1e300;
        }
    index_ = std::move(index);
    cutBytes_ = KernelCutBytes(shape_);
}

void SectionKernel::ListPieces() {
    pieces_.clear();
    all_.clear();
    children_.clear();
    childPieces_.clear();
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape_, TopAbs_FACE, faces);
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(shape_, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    TopTools_IndexedMapOfShape pieces;
    for (Standard_Integer i = 1; i <= faces.Extent(); ++i) pieces.Add(faces(i));
    for (Standard_Integer i = 1; i <= edgeFaces.Extent(); ++i)
        if (edgeFaces(i).IsEmpty()) pieces.Add(edgeFaces.FindKey(i));
    for (Standard_Integer i = 1; i <= pieces.Extent(); ++i) {
        pieces_.push_back(pieces(i));
        all_.push_back(i - 1);
    }

    int children = 0;
    if (shape_.ShapeType() == TopAbs_COMPOUND || shape_.ShapeType() == TopAbs_COMPSOLID)
        for (TopoDS_Iterator it(shape_); it.More(); it.Next()) ++children;
    if (children < childLimit_) return;
    // The children come with the parent's location composed in, as the
    // pieces of the whole shape do, so each finds its own pieces there.
    for (TopoDS_Iterator it(shape_); it.More(); it.Next()) {
        children_.push_back(it.Value());
        std::vector<int32_t> mine;
        TopTools_IndexedMapOfShape own;
        TopExp::MapShapes(it.Value(), TopAbs_FACE, own);
        TopExp::MapShapes(it.Value(), TopAbs_EDGE, own);
        for (Standard_Integer i = 1; i <= own.Extent(); ++i) {
            const Standard_Integer at = pieces.FindIndex(own(i));
            if (at > 0) mine.push_back(at - 1);
        }
        childPieces_.push_back(std::move(mine));
    }
}

SectionKernel SectionKernel::Copy() const {
    SectionKernel copy;
    if (shape_.IsNull()) return copy;
    try {
        OCC_CATCH_SIGNALS
        BRepBuilderAPI_Copy made(shape_, Standard_True, Standard_False);
        if (!made.IsDone()) return copy;
        copy.shape_ = made.Shape();
    } catch (const Standard_Failure&) {
        return SectionKernel();
    } catch (const std::bad_alloc&) {
        return SectionKernel();
    }
    copy.childLimit_ = childLimit_;
    copy.ListPieces();
    // The copy repeats the structure, so its pieces come in the same order;
    // anything else and the index would not fit.
    if (copy.pieces_.size() != pieces_.size() || copy.children_.size() != children_.size())
        return SectionKernel();
    for (size_t i = 0; i < pieces_.size(); ++i)
        if (copy.pieces_[i].ShapeType() != pieces_[i].ShapeType()) return SectionKernel();
    copy.index_ = index_;
    copy.cutBytes_ = cutBytes_;
    return copy;
}

TopoDS_Shape SectionKernel::Meeting(const std::vector<int32_t>& among, const TopoDS_Shape& whole,
                                    double z) const {
    std::vector<int32_t> met;
    for (int32_t p : among)
        if (index_->Meets(static_cast<size_t>(p), z)) met.push_back(p);
    if (met.empty()) return TopoDS_Shape();
    if (met.size() == among.size()) return whole;
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (int32_t p : met) builder.Add(compound, pieces_[static_cast<size_t>(p)]);
    return compound;
}

std::vector<TopoDS_Shape> SectionKernel::ShapesAt(double z) const {
    std::vector<TopoDS_Shape> out;
    if (shape_.IsNull()) return out;
    if (children_.empty()) {
        if (pieces_.empty() || index_ == nullptr) {
            out.push_back(shape_);
            return out;
        }
        TopoDS_Shape met = Meeting(all_, shape_, z);
        if (!met.IsNull()) out.push_back(std::move(met));
        return out;
    }
    for (size_t c = 0; c < children_.size(); ++c) {
        if (childPieces_[c].empty() || index_ == nullptr) {
            out.push_back(children_[c]);
            continue;
        }
        TopoDS_Shape met = Meeting(childPieces_[c], children_[c], z);
        if (!met.IsNull()) out.push_back(std::move(met));
    }
    return out;
}
