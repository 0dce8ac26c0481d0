// view_bench: times the 3D view's scene display and selection set-up.
//
//   view_bench [--repeat N]
//
// Cases (each the best of N runs, default 3):
//   sync      ViewController::SyncScene of a scene holding step/screw.step and
//             stl/head.stl, on an off-screen view, until the frame is drawn;
//   select    selection set-up (mode 0) of a compound of 110001 one-triangle
//             faces: per-face entities (AIS_Shape) against the one box of
//             CAisTexCulled (BoxPick), with the ratio of the two.
//
// Needs an X display with OpenGL (xvfb-run works). Not a test: nothing is
// asserted, the figures are printed.
#include <AIS_Shape.hxx>
#include <Aspect_DisplayConnection.hxx>
#include <BRep_Builder.hxx>
#include <OpenGl_GraphicDriver.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <SelectMgr_Selection.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "document/OrvoVuvezaDoc.h"
#include "document/ShapeBoxCache.h"
#include "platform/ui/OcctViewHost.h"
#include "view/AisTexCulled.h"
#include "view/ViewController.h"

namespace {

// Ends in a slash because RunSync appends relative names such as "step/screw.step" straight onto
// it.
const char* kData = "/usr/share/opencascade/data/";
using Clock = std::chrono::steady_clock;

// Keeps the smallest time, so a run slowed by other load on the machine does not raise the figure.
// What `run` creates locally is also destroyed inside the timed span. `repeat` must be at least 1:
// with 0 the loop is skipped and 1e300 comes back.
double BestMs(int repeat, const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// A null shape stands for a file that could not be read; RunSync tests for it. OneShape joins
// several transferred roots into one compound, so the caller gets a single shape to add as one
// node.
TopoDS_Shape ReadStep(const std::string& file) {
    STEPControl_Reader reader;
    if (reader.ReadFile(file.c_str()) != IFSelect_RetDone) return TopoDS_Shape();
    reader.TransferRoots();
    return reader.OneShape();
}

// The face carries only the triangulation and no surface, so code given this shape must not expect
// geometry behind it. A failed read gives a null shape, as in ReadStep.
TopoDS_Shape ReadStl(const std::string& file) {
    Handle(Poly_Triangulation) mesh = RWStl::ReadFile(file.c_str());
    if (mesh.IsNull()) return TopoDS_Shape();
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, mesh);
    return face;
}

// Lays unit right triangles on a grid in z = 0, 400 to a row: i = 401 lands at x = 1, y = 1. Each
// face has a triangulation of its own and shares no nodes or edges with its neighbours.
TopoDS_Shape ManyFaces(int n) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (int i = 0; i < n; ++i) {
        // Three nodes, one triangle, no UV nodes; node and triangle indices start at 1.
        Handle(Poly_Triangulation) tri = new Poly_Triangulation(3, 1, false);
        const double x = (i % 400) * 1.0, y = (i / 400) * 1.0;
        tri->SetNode(1, gp_Pnt(x, y, 0));
        tri->SetNode(2, gp_Pnt(x + 1, y, 0));
        tri->SetNode(3, gp_Pnt(x, y + 1, 0));
        tri->SetTriangle(1, Poly_Triangle(1, 2, 3));
        TopoDS_Face f;
        b.MakeFace(f, tri);
        b.Add(c, f);
    }
    return c;
}

// Returns the process's exit code: 1 when OpenGL or a sample model is missing, otherwise 0. Files
// are read and the scene filled before the clock starts, so only SyncScene and Redraw are timed.
int RunSync(int repeat) {
    Handle(Aspect_DisplayConnection) display = new Aspect_DisplayConnection();
    Handle(OpenGl_GraphicDriver) driver = new OpenGl_GraphicDriver(display, false);
    if (!driver->InitContext()) {
        std::fprintf(stderr, "view_bench: OpenGL could not be initialised (run under xvfb-run)\n");
        return 1;
    }
    const TopoDS_Shape screw = ReadStep(std::string(kData) + "step/screw.step");
    const TopoDS_Shape head = ReadStl(std::string(kData) + "stl/head.stl");
    if (screw.IsNull() || head.IsNull()) {
        std::fprintf(stderr, "view_bench: sample models missing (occt-misc)\n");
        return 1;
    }
    COrvoVuvezaDoc doc;
    doc.OnNewDocument();
    doc.Scene()->AddPartNode(screw, L"screw", SceneColour{});
    doc.Scene()->AddPartNode(head, L"head", SceneColour{});

    ViewController c;
    c.viewer = plat::CreateOcctViewer(driver);
    c.view = c.viewer->CreateView();
    // The view needs its window before Redraw can draw into it.
    c.view->SetWindow(plat::CreateOffscreenWindow(driver, 1024, 768));
    c.SetUpView();
    const double ms = BestMs(repeat, [&] {
        c.SyncScene(doc.Scene());
        c.view->Redraw();
    });
    std::printf("sync    screw.step + head.stl     %9.1f ms  (%zu objects)\n", ms,
                c.nodeObjects.size());
    // Called while the driver and display connection, locals of this function, are still alive.
    c.Release();
    return 0;
}

// Calls ComputeSelection directly on the objects, so this case needs no viewer or OpenGL context.
void RunSelect(int repeat) {
    // Derived from the class's own limit, one face past it, so the case follows if that limit
    // changes.
    const int faces = CAisTexCulled::kBoxPickFaceLimit + 1;
    const TopoDS_Shape shape = ManyFaces(faces);
    Bnd_Box warm;
    ShapeBoundingBoxCached(shape, warm);  // the box cache is warm in the view as well
    size_t perFaceEntities = 0, boxEntities = 0;
    // A new object and selection in each run keep entities from piling up between runs; the count
    // kept is the last run's.
    const double perFace = BestMs(repeat, [&] {
        Handle(SelectMgr_SelectableObject) object = new AIS_Shape(shape);
        Handle(SelectMgr_Selection) selection = new SelectMgr_Selection(0);
        object->ComputeSelection(selection, 0);
        perFaceEntities = size_t(selection->Entities().Size());
    });
    const double boxPick = BestMs(repeat, [&] {
        Handle(CAisTexCulled) object = new CAisTexCulled(shape);
        Handle(SelectMgr_Selection) selection = new SelectMgr_Selection(0);
        object->ComputeSelection(selection, 0);
        boxEntities = size_t(selection->Entities().Size());
    });
    std::printf("select  %d faces, per face       %9.1f ms  (%zu entities)\n", faces, perFace,
                perFaceEntities);
    std::printf(
        "select  %d faces, BoxPick        %9.1f ms  (%zu entity; object creation included)\n",
        faces, boxPick, boxEntities);
    // A box time of zero prints a ratio of 0.0 instead of dividing by it. With 500 ms against 20
    // ms it prints 25.0; the target is only text and does not affect the exit code.
    std::printf("select  ratio per face / BoxPick  %9.1f x  (target >= 10)\n",
                boxPick > 0 ? perFace / boxPick : 0.0);
}

}  // namespace

// Unknown arguments are skipped, as is a trailing --repeat without a number. Zero, negative or
// non-numeric counts become 1, which BestMs relies on.
int main(int argc, char** argv) {
    int repeat = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
    // Goes first, so its figures are printed even where RunSync stops for want of a display or the
    // models.
    RunSelect(repeat);
    return RunSync(repeat);
}
