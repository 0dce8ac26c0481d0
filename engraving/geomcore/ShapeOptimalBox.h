#pragma once
// The kernel's tight box of a shape's geometry, computed only from the faces
// that can reach one of its six sides.
#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>

// Adds to `box` exactly what BRepBndLib::AddOptimal(shape, box, Standard_False,
// Standard_False) adds (no triangulation, no tolerances). That call boxes each
// face on its own and takes the union; here a face whose cheap outer bound
// lies strictly inside the sides found so far is never boxed. With `parallel`
// the faces that must be boxed are spread over the OpenMP threads; the box is
// the same either way. A kernel failure on a face that is boxed propagates as
// it would from the kernel's own call; a face left out is never evaluated.
void AddShapeOptimalBox(const TopoDS_Shape& shape, Bnd_Box& box, bool parallel);
