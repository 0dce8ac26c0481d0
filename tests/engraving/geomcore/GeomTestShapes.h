#pragma once
// Small shapes and readers shared by the geomcore tests: B-Rep boxes, boxes
// as bare triangle meshes (what an STL import gives), the OCCT sample models,
// a collecting warning sink and an even-odd area of a contour list.
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <string>
#include <vector>

#include "engraving/geomcore/BoundaryProvider.h"

class SceneModel;
struct SceneNode;
#include "platform/Prompt.h"

namespace geomtest {

// B-Rep box from its lower corner, mm.
TopoDS_Shape BoxSolid(double x0, double y0, double z0, double dx, double dy, double dz);

// A slab whose top and bottom are one free-form face of the given degree,
// `size` mm across and a tenth of it thick, its top waved: the part the
// budget bench runs as bspline:SIZE:DEGREE.
TopoDS_Shape FreeFormSlab(double size, int degree);

// The same box as one triangulation-only face (8 nodes, 12 outward-wound
// triangles). withoutWallXMin leaves out the wall at x = x0, so a cut gives an
// open U whose ends lie dy apart. inwardWinding turns every triangle over; a
// cut then chains the other way round (counter-clockwise instead of clockwise).
TopoDS_Face MeshBox(double x0, double y0, double z0, double dx, double dy, double dz,
                    bool withoutWallXMin = false, bool inwardWinding = false);

// A sample model under /usr/share/opencascade/data: STEP, IGES or .brep.
TopoDS_Shape ReadSampleShape(const std::string& relative);
// An STL sample as one triangulation-only face.
TopoDS_Face ReadSampleStl(const std::string& relative);

// A model file imported as an operator does (answering Yes to every
// question, sewing among them): its last part, or null when the import fails.
SceneNode* ImportModelFile(SceneModel& scene, const std::string& file);

// The sample bearing (iges/bearing.iges) imported as an operator does:
// answering Yes to sewing, placed x1000 (the file holds metres although its
// header says millimetres). Null when the sample is missing or does not import.
SceneNode* ImportScaledBearing(SceneModel& scene);

// Area of the region the contours bound by the even-odd rule (contours must
// not cross), mm².
double EvenOddArea(const std::vector<Polygon2D>& contours);
// Sum of the contours' perimeters, mm.
double TotalPerimeter(const std::vector<Polygon2D>& contours);

// Collects every text a provider sends.
struct WarningLog {
    std::vector<std::wstring> texts;
    BoundaryWarningSink Sink();
    // How many texts contain `part`.
    int Count(const std::wstring& part) const;
    // How many texts contain the string-table text of `id` (its part before
    // the first format conversion).
    int CountId(unsigned id) const;
};

// Installs a prompt answerer that counts calls (and answers OK) for its
// lifetime: the provider must never raise a message box of its own.
class PromptCounter {
public:
    PromptCounter();
    ~PromptCounter();
    int calls = 0;
};

}  // namespace geomtest
