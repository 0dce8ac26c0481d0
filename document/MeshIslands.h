#pragma once
// Island split of an imported, textured triangle mesh.
//
// In:  one triangulation (1-based triangles, optional UV nodes).
// Out: the same handle alone when nothing needs splitting, otherwise one new
//      triangulation per cluster of pieces.
//
// A mesh made of disconnected pieces (connected through shared nodes or nodes
// at the same position within 1e-6 mm) is cut apart only where two pieces use
// overlapping regions of the texture picture (at least 30 % of the smaller UV
// box) while lying more than 2 mm apart in XY: each such piece needs its own
// texture mapping. Pieces that do not collide stay together, largest first.
// Meshes without UV nodes are never split.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Poly_Triangulation.hxx>

#include <vector>

// The pieces of `triangulation` in cluster order (the cluster of the largest
// piece first); each new mesh has UV nodes and no normals, its nodes numbered
// in order of first use by its triangles, which keep their input order.
// A geometry-kernel failure or exhausted memory sets *ok to false (DBG record)
// and returns the input alone; the import then treats the file as unreadable.
std::vector<opencascade::handle<Poly_Triangulation>> SplitMeshIslands(
    const opencascade::handle<Poly_Triangulation>& triangulation, bool* ok = nullptr);
