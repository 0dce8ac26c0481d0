/*
 * Builds the shapes that the geomcore tests cut, either as solids or as faces that carry nothing
 * but a triangulation, and reads sample models from disk. The readers report a failed read through
 * a null shape, face or pointer, so a test has to check the result before using it. Model import
 * and the prompt counter both install a prompt answerer and clear it afterwards without putting
 * back an earlier one, so an import inside a counter's lifetime ends its counting. The remaining
 * helpers measure contour lists and search collected warnings.
 */
#include "GeomTestShapes.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Vec.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <IGESControl_Reader.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>

#include <cmath>
#include <filesystem>

#include "document/ModelImport.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/PolygonOffset.h"
#include "engraving/geomcore/bench/FreeFormSlab.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace geomtest {

TopoDS_Shape FreeFormSlab(double size, int degree) {
    return benchshapes::FreeFormSlab(size, degree);
}

TopoDS_Shape BoxSolid(double x0, double y0, double z0, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x0, y0, z0), dx, dy, dz).Shape();
}

TopoDS_Face MeshBox(double x0, double y0, double z0, double dx, double dy, double dz,
                    bool withoutWallXMin, bool inwardWinding) {
    const double x1 = x0 + dx, y1 = y0 + dy, z1 = z0 + dz;
    // 1..4 bottom (counter-clockwise from above), 5..8 top.
    const gp_Pnt nodes[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                             {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Corners are 1-based node numbers, ordered so that the right-hand rule gives the outward
    // normal: 1, 3, 2 runs (x0,y0), (x1,y1), (x1,y0), clockwise from above, hence -Z.
    std::vector<Poly_Triangle> tris = {
        {1, 3, 2}, {1, 4, 3},  // bottom, normal -Z
        {5, 6, 7}, {5, 7, 8},  // top, +Z
        {1, 2, 6}, {1, 6, 5},  // y = y0, -Y
        {2, 3, 7}, {2, 7, 6},  // x = x1, +X
        {3, 4, 8}, {3, 8, 7},  // y = y1, +Y
    };
    if (!withoutWallXMin) {
        tris.push_back({4, 1, 5});  // x = x0, -X
        tris.push_back({4, 5, 8});
    }
    // The triangle count is fixed here, 12 or 10 without the wall, so the list must be complete by
    // now.
    Handle(Poly_Triangulation) tri =
        new Poly_Triangulation(8, static_cast<int>(tris.size()), Standard_False);
    for (int i = 0; i < 8; ++i) tri->SetNode(i + 1, nodes[i]);
    for (size_t i = 0; i < tris.size(); ++i) {
        int a, b, c;
        tris[i].Get(a, b, c);
        // Swapping the last two corners reverses the normal: 1, 3, 2 becomes 1, 2, 3 and faces +Z.
        tri->SetTriangle(static_cast<int>(i) + 1,
                         inwardWinding ? Poly_Triangle(a, c, b) : Poly_Triangle(a, b, c));
    }
    TopoDS_Face face;
    // The face gets no surface, so code under test has only the triangles to work from.
    BRep_Builder().MakeFace(face, tri);
    return face;
}

TopoDS_Shape ReadSampleShape(const std::string& relative) {
    const std::string path = testsupport::OcctDataPath(relative).string();
    TopoDS_Shape shape;
    // The match is case-sensitive and looks anywhere in the relative path; a name that matches
    // neither format is read as BREP.
    if (relative.find(".step") != std::string::npos) {
        STEPControl_Reader reader;
        if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return shape;
        // The roots must be transferred first, since OneShape only gathers what has been
        // transferred.
        reader.TransferRoots();
        shape = reader.OneShape();
    } else if (relative.find(".iges") != std::string::npos) {
        IGESControl_Reader reader;
        if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return shape;
        reader.TransferRoots();
        shape = reader.OneShape();
    } else {
        BRep_Builder builder;
        BRepTools::Read(shape, path.c_str(), builder);
    }
    return shape;
}

SceneNode* ImportModelFile(SceneModel& scene, const std::string& file) {
    // The answerer must be in place before the import starts, because questions come up while it
    // runs.
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDYES; });
    const bool imported = ImportModelIntoScene(scene, plat::FromPath(fs::path(file)));
    plat::SetPromptAnswerer({});
    SceneNode* part = nullptr;
    // There is no early exit, so the last part wins; parts the scene held before the import are
    // searched too.
    for (SceneNode& n : scene.nodes)
        if (n.IsPart()) part = &n;
    return imported ? part : nullptr;
}

SceneNode* ImportScaledBearing(SceneModel& scene) {
    const fs::path model = testsupport::OcctDataPath("iges/bearing.iges");
    if (!fs::exists(model)) return nullptr;
    SceneNode* part = ImportModelFile(scene, model.string());
    // The scale sits on the node's transform, so a length read as 0.05 counts as 50 only once that
    // transform is applied.
    if (part != nullptr) part->transform.SetScaleFactor(1000.0);
    return part;
}

TopoDS_Face ReadSampleStl(const std::string& relative) {
    const std::string path = testsupport::OcctDataPath(relative).string();
    Handle(Poly_Triangulation) tri = RWStl::ReadFile(path.c_str());
    TopoDS_Face face;
    if (!tri.IsNull()) BRep_Builder().MakeFace(face, tri);
    return face;
}

// Contours at even depth add their area and those at odd depth subtract it, whatever their
// winding. A 10 x 10 square with a 4 x 4 hole holding a 2 x 2 island gives 100 - 16 + 4 = 88.
double EvenOddArea(const std::vector<Polygon2D>& contours) {
    double total = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].empty()) continue;
        // Depth: how many other contours hold this one's first point.
        int depth = 0;
        // One point is enough to place the whole contour, because contours do not cross.
        const Point2D& p = contours[i].front();
        for (size_t j = 0; j < contours.size(); ++j)
            if (j != i && PointInPolygon(p.x, p.y, contours[j])) ++depth;
        const double a = std::abs(PolygonSignedArea(contours[i]));
        total += depth % 2 == 0 ? a : -a;
    }
    return total;
}

double TotalPerimeter(const std::vector<Polygon2D>& contours) {
    double sum = 0.0;
    for (const Polygon2D& c : contours) sum += PolygonPerimeter(c);
    return sum;
}

BoundaryWarningSink WarningLog::Sink() {
    // The sink holds a pointer to this log, so the log must stay in place and outlive whatever
    // keeps the sink.
    return [this](const std::wstring& text) { texts.push_back(text); };
}

int WarningLog::Count(const std::wstring& part) const {
    int n = 0;
    for (const std::wstring& t : texts)
        if (t.find(part) != std::wstring::npos) ++n;
    return n;
}

int WarningLog::CountId(unsigned id) const {
    std::wstring text = LoadResString(id);
    const size_t pct = text.find(L'%');
    // Sent texts have their conversions filled in, so only the part before the first one can
    // match. A text that began with a conversion would leave an empty part, which every collected
    // text contains.
    if (pct != std::wstring::npos) text.resize(pct);
    return Count(text);
}

PromptCounter::PromptCounter() {
    plat::SetPromptAnswerer([this](const plat::PromptRequest&) {
        ++calls;
        return plat::IDOK;
    });
}

PromptCounter::~PromptCounter() {
    // The installed answerer points at this object and must not remain after it is gone.
    plat::SetPromptAnswerer(nullptr);
}

}  // namespace geomtest
