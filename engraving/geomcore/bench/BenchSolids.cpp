// The closed solids of the OCCT sample data, scaled and meshed for the
// "solids" case of geomcore_bench.
#include "engraving/geomcore/bench/BenchSolids.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IGESControl_Reader.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StlAPI_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr double kMinHeight = 40.0;      // mm
constexpr double kMaxHeight = 100.0;     // mm
constexpr double kStlDeflection = 0.01;  // mm
constexpr double kStlAngle = 0.5;        // rad

// The extension picks the reader and is compared exactly, so ".STEP" matches none. An unknown
// extension or a STEP or IGES file that fails to read leaves the shape null, which
// PrepareBenchSolids skips. A new format has to be added to its file filter too.
TopoDS_Shape BenchReadAny(const fs::path& file) {
    const std::string ext = file.extension().string();
    TopoDS_Shape shape;
    if (ext == ".brep") {
        BRep_Builder builder;
        BRepTools::Read(shape, file.c_str(), builder);
    } else if (ext == ".step" || ext == ".stp") {
        STEPControl_Reader reader;
        if (reader.ReadFile(file.c_str()) == IFSelect_RetDone) {
            reader.TransferRoots();
            shape = reader.OneShape();
        }
    } else if (ext == ".iges" || ext == ".igs") {
        IGESControl_Reader reader;
        if (reader.ReadFile(file.c_str()) == IFSelect_RetDone) {
            reader.TransferRoots();
            shape = reader.OneShape();
        }
    }
    return shape;
}

// Every shell of the solid closed (no free edge), and the solid has height.
bool BenchClosedSolid(const TopoDS_Shape& solid, double& height) {
    bool any = false;
    for (TopExp_Explorer ex(solid, TopAbs_SHELL); ex.More(); ex.Next()) {
        if (!BRep_Tool::IsClosed(ex.Current())) return false;
        any = true;
    }
    // Without a shell the loop above has tested nothing, so the solid cannot count as closed.
    if (!any) return false;
    Bnd_Box box;
    // The two false flags keep stored triangulations and shape tolerances out of the box, so the
    // height the scale is derived from is that of the geometry.
    BRepBndLib::AddOptimal(solid, box, Standard_False, Standard_False);
    // Bnd_Box::Get throws on a void box, so this test comes first.
    if (box.IsVoid()) return false;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    height = z1 - z0;
    // The lower limit on the height also keeps BenchPrepareSolid from dividing by zero.
    return height > 1e-6 && x1 > x0 && y1 > y0;
}

// Counts the triangulations stored on the faces, so the shape must be meshed first; a face without
// one adds nothing.
int64_t BenchTriangles(const TopoDS_Shape& shape) {
    int64_t n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation)& tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull()) n += tri->NbTriangles();
    }
    return n;
}

// Scales, writes and meshes one solid; false (named) on a failure.
bool BenchPrepareSolid(const TopoDS_Shape& solid, double height, BenchSolid& out) {
    // A height of 20 is clamped to 40 and gives scale 2, 250 is clamped to 100 and gives 0.4, and
    // 60 stays 60 with scale 1.
    out.scale = std::clamp(height, kMinHeight, kMaxHeight) / height;
    out.height = height * out.scale;
    try {
        // Lets a signal trapped by OCCT's handler, where one is installed, arrive as a
        // Standard_Failure in the catch below, so one bad solid does not end the whole
        // preparation.
        OCC_CATCH_SIGNALS
        gp_Trsf t;
        t.SetScaleFactor(out.scale);
        BRepBuilderAPI_Transform scaled(solid, t, Standard_True);
        if (!scaled.IsDone()) return false;
        const TopoDS_Shape shape = scaled.Shape();
        // The B-Rep is written before it is meshed: its run meshes it itself.
        if (!BRepTools::Write(shape, out.brep.c_str())) return false;
        // The mesher stores its triangles on the shape itself, where BenchTriangles and the STL
        // writer find them. Standard_False makes the deflection absolute; as the shape is already
        // scaled, 0.01 mm holds at the final size.
        BRepMesh_IncrementalMesh mesh(shape, kStlDeflection, Standard_False, kStlAngle,
                                      Standard_True);
        out.triangles = BenchTriangles(shape);
        StlAPI_Writer writer;
        writer.ASCIIMode() = Standard_False;
        return out.triangles > 0 && writer.Write(shape, out.stl.c_str());
    } catch (const Standard_Failure& f) {
        std::fprintf(stderr, "solids: %s: %s\n", out.name.c_str(), f.GetMessageString());
        return false;
    }
}

}  // namespace

std::vector<BenchSolid> PrepareBenchSolids(const fs::path& dataDir, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With ec given, a data folder that cannot be opened yields no entries instead of an exception
    // from the constructor.
    for (const auto& e : fs::recursive_directory_iterator(dataDir, ec)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() &&
            (ext == ".brep" || ext == ".step" || ext == ".stp" || ext == ".iges" || ext == ".igs"))
            files.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the solids' order and file numbers the same
    // from run to run over the same data.
    std::sort(files.begin(), files.end());
    std::vector<BenchSolid> solids;
    for (const fs::path& file : files) {
        const TopoDS_Shape shape = BenchReadAny(file);
        if (shape.IsNull()) continue;
        int number = 0;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) {
            // Counted before the closed test, so the number in the name is the solid's place in
            // its file, whether or not earlier ones were kept.
            ++number;
            double height = 0.0;
            if (!BenchClosedSolid(ex.Current(), height)) continue;
            BenchSolid s;
            s.name = fs::relative(file, dataDir).string() + " #" + std::to_string(number);
            // Numbered by solids kept so far: after a solid is left out, the next one takes the
            // same stem and overwrites whatever files it had written. The folder is not created
            // here and must already exist.
            const std::string stem = "solid_" + std::to_string(solids.size() + 1);
            s.brep = (folder / (stem + ".brep")).string();
            s.stl = (folder / (stem + ".stl")).string();
            if (BenchPrepareSolid(ex.Current(), height, s))
                solids.push_back(s);
            else
                std::fprintf(stderr, "solids: %s left out\n", s.name.c_str());
        }
    }
    return solids;
}
