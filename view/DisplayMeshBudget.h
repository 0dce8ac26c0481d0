#pragma once
// The shading mesh of a part whose free-form faces have many knot spans.
//
// The view shades a part with the kernel's mesh at a deflection taken from
// the part's box. On a face of tens of thousands of knot spans that mesh
// follows every ripple the spans can hold: a 1 m slab of 200 x 200 cubic
// spans took 512,000 triangles, three minutes and about 700 MB of the
// mesher's working memory to show. Such a part is meshed coarse to fine
// instead, each round four times finer, and stops at the round whose next
// would pass the display's triangle budget; the mesh is never finer than the
// drawer asks for. Other parts keep the drawer's mesh as it is.
//
// A torus face, and an offset face, is meshed with a search grid that
// widens with the face's size in millimetres, every triangle's circle filed
// in each cell it covers: the same 2,592 triangles at the drawer's
// deflection took 27 MB on a torus 500 mm across, 218 MB at 5 km, and a
// torus of 500 km went past 2.6 GB for minutes without an end. Such a face
// past a metre (a torus's radii added up, the widest side of an offset
// face's box) is meshed on a copy shrunk to a metre, at the
// deflection shrunk alike, and its mesh grown back: the same triangles at
// the working memory of a small part. Smaller faces, and every other type
// of face (its grid follows the deflection, which follows the part's
// size), are meshed where they are, as before.
//
// UI thread only (the mesh is written onto the shape's faces).
#include <Prs3d_Drawer.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdint>

// Knot spans in one free-form face from which its part is meshed within
// the budget.
inline constexpr int64_t kDisplayManySpans = 10000;
// Triangles the shading mesh of such a part is kept within.
inline constexpr double kDisplayTriangleBudget = 200000.0;

// The most knot spans of one B-spline or Bezier face of `shape` (a Bezier
// patch is one span).
int64_t LargestFaceSpans(const TopoDS_Shape& shape);

// The deflection (mm) the view shades `shape` with. For a part with a face
// of kDisplayManySpans or more, meshes it within kDisplayTriangleBudget as
// above and sets `drawer` to that deflection (absolute), so the shading
// keeps that mesh; such a part meshed already on every face keeps its mesh
// (the drawer set to the coarser of its deflection and the drawer's own).
// Any other part is left alone and the drawer's own deflection returned.
// Either way the part's large torus and offset faces are meshed first,
// as above.
double FitDisplayMeshBudget(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer);

// Meshes the torus and offset faces of `shape` past a metre, as above,
// that have no mesh as fine as `deflection` (mm) on a shrunk copy, as above,
// so the shading keeps their mesh; returns how many it meshed.
// FitDisplayMeshBudget does this first for every part (and again after each
// of its rounds cleans the part's mesh).
int MeshLargeFacesShrunk(const TopoDS_Shape& shape, const Handle(Prs3d_Drawer) & drawer,
                         double deflection);

// The triangles on the faces of `shape` (faces without a mesh count none).
int64_t ShapeTriangles(const TopoDS_Shape& shape);
