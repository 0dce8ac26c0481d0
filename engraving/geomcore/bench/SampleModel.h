#pragma once
// The sample models the timing and digest programs run on: a path below the
// OCCT sample data (or an absolute path), read as an STL (one triangulated
// face), a .brep or a STEP file.
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <string>

inline const char* kSampleDataDir = "/usr/share/opencascade/data/";

// An empty shape when the file cannot be read.
inline TopoDS_Shape LoadSampleModel(const std::string& relative) {
    const std::string path = relative.rfind('/', 0) == 0 ? relative : kSampleDataDir + relative;
    auto endsWith = [&relative](const char* tail) {
        const size_t n = std::char_traits<char>::length(tail);
        return relative.size() > n && relative.compare(relative.size() - n, n, tail) == 0;
    };
    if (endsWith(".brep")) {
        TopoDS_Shape shape;
        BRep_Builder builder;
        if (!BRepTools::Read(shape, path.c_str(), builder)) return {};
        return shape;
    }
    if (endsWith(".stl")) {
        Handle(Poly_Triangulation) tri = RWStl::ReadFile(path.c_str());
        if (tri.IsNull()) return {};
        TopoDS_Face face;
        BRep_Builder().MakeFace(face, tri);
        return face;
    }
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) return {};
    reader.TransferRoots();
    return reader.OneShape();
}
