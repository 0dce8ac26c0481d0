#pragma once
// The parts the bench programs take on their command lines (--part), one
// reading for all of them, so a part named to one bench is the same part in
// another.
//
// Parts: sphere:R, torus:R:r, box:A, cone:R:H, cylinder:R:H, block:DX:DY:DZ[:DEG] (turned DEG
// degrees about Z), bspline:SIZE:DEGREE (a free-form slab), knots:SIZE:SPANS (a cubic
// free-form slab of SPANS x SPANS knot spans), shell:N[:RADIUS] (half a cylindrical shell 3 mm
// thick drilled with N round holes), step:FILE, iges:FILE, brep:FILE[:SCALE], grid:N:R (N spheres
// of radius R and cubes by turns, in a square grid at one height), solids:N[:KIND[:SIZE[:PITCH]]]
// (N separate boxes, spheres or cylinders of SIZE mm, 10, on a cubic grid PITCH mm apart, twice the
// size), holes:N[:PITCH[:THICK[:square]]] (a flat plate with a square grid of N through-holes,
// PITCH mm apart (10), THICK mm thick (5), round holes of half the pitch across or square ones),
// fillets:N[:PITCH] (the same plate PITCH / 2 thick with round holes, every hole's top rim rounded:
// N small torus fillets).
#include <TopoDS_Shape.hxx>

#include <string>
#include <vector>

namespace benchshapes {

// `s` cut at every `sep`; an empty piece where two stand side by side.
std::vector<std::string> Split(const std::string& s, char sep);

// The part a --part value names; a null shape for an unknown kind or a file
// that cannot be read.
TopoDS_Shape MakePart(const std::string& what);

}  // namespace benchshapes
