// The bench programs' parts, built from their --part values.
#include "engraving/geomcore/bench/BenchParts.h"

#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <IGESControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engraving/geomcore/bench/DenseParts.h"
#include "engraving/geomcore/bench/FilletedPlate.h"
#include "engraving/geomcore/bench/FreeFormSlab.h"
#include "engraving/geomcore/bench/HoledPlate.h"
#include "engraving/geomcore/bench/SolidsGrid.h"

namespace benchshapes {

// The last piece is pushed before the loop ends, so there is at least one even for an empty
// string, and MakePart can read f[0] unchecked. "a::b" gives "a", "" and "b"; a trailing separator
// adds an empty last piece.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

TopoDS_Shape MakePart(const std::string& what) {
    const std::vector<std::string> f = Split(what, ':');
    // A missing field and one that does not start with a number both read as 0, so a kind with
    // another default has to test f.size() or the value itself.
    auto num = [&](size_t i) { return i < f.size() ? std::atof(f[i].c_str()) : 0.0; };
    if (f[0] == "sphere") return BRepPrimAPI_MakeSphere(num(1)).Shape();
    if (f[0] == "torus") return BRepPrimAPI_MakeTorus(num(1), num(2)).Shape();
    if (f[0] == "box") return BRepPrimAPI_MakeBox(num(1), num(1), num(1)).Shape();
    if (f[0] == "cone") return BRepPrimAPI_MakeCone(num(1), 0.0, num(2)).Shape();
    if (f[0] == "cylinder") return BRepPrimAPI_MakeCylinder(num(1), num(2)).Shape();
    if (f[0] == "block") {
        // block:DX:DY:DZ[:DEG], turned DEG degrees about Z.
        const TopoDS_Shape block = BRepPrimAPI_MakeBox(num(1), num(2), num(3)).Shape();
        if (num(4) == 0.0) return block;
        gp_Trsf turn;
        turn.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)),
                         num(4) * std::numbers::pi / 180.0);
        // Standard_True copies the geometry, so the turn is worked into the surfaces and curves
        // themselves instead of being kept as a location on the shape.
        return BRepBuilderAPI_Transform(block, turn, Standard_True).Shape();
    }
    if (f[0] == "bspline") return FreeFormSlab(num(1), static_cast<int>(num(2)));
    if (f[0] == "knots") return KnottedSlab(num(1), static_cast<int>(num(2)));
    if (f[0] == "shell") return HoledShell(static_cast<int>(num(1)), f.size() > 2 ? num(2) : 100.0);
    if (f[0] == "solids")
        return SolidsGrid(static_cast<int>(num(1)), f.size() > 2 ? f[2] : "box",
                          f.size() > 3 ? num(3) : 10.0, f.size() > 4 ? num(4) : 2.0 * num(3));
    if (f[0] == "fillets")
        return FilletedPlate(static_cast<int>(num(1)), f.size() > 2 ? num(2) : 10.0);
    if (f[0] == "holes")
        return HoledPlate(static_cast<int>(num(1)), f.size() > 2 ? num(2) : 10.0,
                          f.size() > 3 ? num(3) : 5.0, f.size() > 4 && f[4] == "square");
    if (f[0] == "grid") {
        // grid:N:R, N solids in a square grid 3R apart, spheres of radius R
        // and cubes of side 1.5 R by turns, their middles at z = 0.
        const int n = std::max(1, static_cast<int>(num(1)));
        const double r = num(2) > 0.0 ? num(2) : 10.0;
        // Rounding up makes room for all N: for N = 5 the root is 2.24, which gives 3 columns, and
        // i = 4 lands in column 1 of row 1, at x = y = 3R. As n is at least 1, the remainder and
        // division below never see 0 columns.
        const int columns = static_cast<int>(std::ceil(std::sqrt(n)));
        BRep_Builder builder;
        TopoDS_Compound all;
        builder.MakeCompound(all);
        for (int i = 0; i < n; ++i) {
            const double x = (i % columns) * 3.0 * r, y = (i / columns) * 3.0 * r;
            // The kind follows i, not the cell: an even number of columns gives whole columns of
            // one kind, an odd number a chessboard. Neighbours do not touch, as a sphere reaches R
            // and a cube 0.75 R along each axis from middles 3R apart.
            if (i % 2 == 0)
                builder.Add(all, BRepPrimAPI_MakeSphere(gp_Pnt(x, y, 0.0), r).Shape());
            else
                builder.Add(all, BRepPrimAPI_MakeBox(gp_Pnt(x - 0.75 * r, y - 0.75 * r, -0.75 * r),
                                                     1.5 * r, 1.5 * r, 1.5 * r)
                                     .Shape());
        }
        return all;
    }
    if (f[0] == "brep" && f.size() > 1) {
        TopoDS_Shape shape;
        BRep_Builder builder;
        // The path is a single piece of the split value, so it cannot contain a colon; what
        // follows the next colon is the scale.
        if (!BRepTools::Read(shape, f[1].c_str(), builder)) return {};
        const double scale = f.size() > 2 ? num(2) : 1.0;
        // A null shape must not reach the transform, and at scale 1 the part is returned as read,
        // without a copy.
        if (shape.IsNull() || scale == 1.0) return shape;
        gp_Trsf trsf;
        trsf.SetScale(gp_Pnt(0, 0, 0), scale);
        return BRepBuilderAPI_Transform(shape, trsf, Standard_True).Shape();
    }
    if (f[0] == "iges" && f.size() > 1) {
        IGESControl_Reader reader;
        // Everything after the five characters of "iges:" is the path, so here, unlike for brep,
        // it may contain colons.
        if (reader.ReadFile(what.substr(5).c_str()) != IFSelect_RetDone) return {};
        // OneShape gathers what the transfer produced, so the roots have to be transferred before
        // it is called.
        reader.TransferRoots();
        return reader.OneShape();
    }
    if (f[0] == "step" && f.size() > 1) {
        STEPControl_Reader reader;
        // "step:" is five characters long as well, so the same cut fits.
        if (reader.ReadFile(what.substr(5).c_str()) != IFSelect_RetDone) return {};
        reader.TransferRoots();
        return reader.OneShape();
    }
    return {};
}

}  // namespace benchshapes
