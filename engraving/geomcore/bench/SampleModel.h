#pragma once
// The sample models the timing and digest programs run on: a path below the
// OCCT sample data, read as an STL (one triangulated face) or a STEP file.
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
    const std::string path = kSampleDataDir + relative;
    if (relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".stl") == 0) {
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
