// import_memory_bench: what the program holds after importing a part whose
// faces are free-form patches of many knot spans, and what of it the 3D
// view's display takes.
//
//   import_memory_bench                 a table of slab sizes and span counts
//   import_memory_bench SIZE SPANS      one slab (mm across, knot spans a side)
//   import_memory_bench SIZE SPANS PNG  the same, and the view drawn into PNG
//
// Each case runs in a process of its own: the part is made (the shape the
// import hands the scene), put in a scene and shown on an off-screen view
// as the program shows an imported part. Printed per case: the resident size
// over the empty view's after the shape is made and after the view has drawn
// it (both with the freed memory handed back), what the view's drawing left
// held as the program would hold it (nothing handed back by the bench), the
// peak over the empty view's, the display's triangles, its deflection and
// the seconds the drawing took.
//
// Needs an X display with OpenGL (xvfb-run works). Not a test: nothing is
// asserted, the figures are printed.
#include <Aspect_DisplayConnection.hxx>
#include <BRep_Tool.hxx>
#include <OpenGl_GraphicDriver.hxx>
#include <Poly_Triangulation.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "document/OrvoVuvezaDoc.h"
#include "engraving/geomcore/bench/DenseParts.h"
#include "platform/ui/OcctViewHost.h"
#include "view/AisTexCulled.h"
#include "view/ViewController.h"

namespace {

double ResidentMb(bool trim = true) {
    if (trim) malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

long ShownTriangles(const TopoDS_Shape& shape) {
    long n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location where;
        const Handle(Poly_Triangulation) mesh =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), where);
        if (!mesh.IsNull()) n += mesh->NbTriangles();
    }
    return n;
}

int RunOne(double size, int spans, const char* picture) {
    Handle(Aspect_DisplayConnection) display = new Aspect_DisplayConnection();
    Handle(OpenGl_GraphicDriver) driver = new OpenGl_GraphicDriver(display, false);
    if (!driver->InitContext()) {
        std::fprintf(stderr, "import_memory_bench: no OpenGL (run under xvfb-run)\n");
        return 1;
    }
    ViewController c;
    c.viewer = plat::CreateOcctViewer(driver);
    c.view = c.viewer->CreateView();
    c.view->SetWindow(plat::CreateOffscreenWindow(driver, 1024, 768));
    c.SetUpView();
    c.view->Redraw();
    const double start = ResidentMb();

    const TopoDS_Shape shape = benchshapes::KnottedSlab(size, spans);
    COrvoVuvezaDoc doc;
    doc.OnNewDocument();
    doc.Scene()->AddPartNode(shape, L"slab", SceneColour{});
    const double made = ResidentMb();

    const auto t0 = std::chrono::steady_clock::now();
    c.SyncScene(doc.Scene());
    c.view->Redraw();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double untrimmed = ResidentMb(false);
    const double shown = ResidentMb();
    std::printf(
        "%9.0f mm %4d spans  shape %7.1f MB  shown %7.1f MB  (%+7.1f)  %9ld triangles"
        "  deflection %.3g mm  %6.1f s  held %+7.1f  peak %7.1f MB\n",
        size, spans, made - start, shown - start, shown - made, ShownTriangles(shape),
        StdPrs_ToolTriangulatedShape::GetDeflection(shape,
                                                    c.nodeObjects.begin()->second->Attributes()),
        seconds, untrimmed - made, PeakMb() - start);
    std::fflush(stdout);
    if (picture != nullptr && !c.view->Dump(picture))
        std::fprintf(stderr, "import_memory_bench: %s not written\n", picture);
    c.Release();
    return 0;
}

int RunInChild(double size, int spans, const char* picture = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) _exit(RunOne(size, spans, picture));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 || argc == 4)
        return RunInChild(std::atof(argv[1]), std::atoi(argv[2]), argc == 4 ? argv[3] : nullptr);
    struct Case {
        double size;
        int spans;
    };
    const std::vector<Case> cases{{1000, 25},  {1000, 50},    {1000, 100},
                                  {1000, 200}, {100000, 200}, {10, 200}};
    int failed = 0;
    for (const Case& k : cases) failed += RunInChild(k.size, k.spans) != 0;
    return failed == 0 ? 0 : 1;
}
