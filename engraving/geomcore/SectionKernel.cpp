// The kernel shape of the layer sections with its pieces indexed by Z.
#include "engraving/geomcore/SectionKernel.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Tool.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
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

// The piece's Z extent from its geometry; false when it has none.
bool PieceZRange(const TopoDS_Shape& piece, double& zMin, double& zMax) {
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        BRepBndLib::Add(piece, box, Standard_False);
        if (box.IsVoid()) return false;
        double x0, y0, x1, y1;
        box.Get(x0, y0, zMin, x1, y1, zMax);
        zMin -= kPieceMargin;
        zMax += kPieceMargin;
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Bytes a kernel cut holds per knot span of a free-form face (a cubic
// slab of 200 x 200 spans, two such faces: about 190 MB a cut measured,
// costed a quarter over).
constexpr double kKernelCutBytesPerSpan = 3.0 * 1024.0;

}  // namespace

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
        if (!PieceZRange(pieces_[i], index->zMin[i], index->zMax[i])) {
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
