// display_mesh_bench: the working memory and time of the view's shading
// mesh on parts of one curved face type each, from half a metre to 500 km.
//
//   display_mesh_bench                       every kind at every size
//   display_mesh_bench KIND [SCALE...]       one kind (scale 1 is 500 mm)
//   display_mesh_bench --save-step DIR       every part written as STEP
//                                            (DIR/KIND-SCALE.step), no mesh
//
// Each case runs in a process of its own, limited to 4 GiB of address space
// and 300 s: the part is made, the view's budget applied and the shading
// mesh made as the shaded display makes it. Printed per case: the kind, the
// part's size, the triangles, the seconds of the meshing and the process's
// peak resident size (MB), or why the case did not end.
//
// Not a test: nothing is asserted, the figures are printed.
#include <Prs3d_Drawer.hxx>
#include <STEPControl_Writer.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engraving/geomcore/bench/PeakResident.h"
#include "view/DisplayMeshBudget.h"
#include "view/bench/CurvedParts.h"

namespace {

constexpr rlim_t kRoom = rlim_t(4) << 30;
constexpr unsigned kSeconds = 300;

int MeshOne(const std::string& kind, double scale) {
    const rlimit limit{kRoom, kRoom};
    setrlimit(RLIMIT_AS, &limit);
    alarm(kSeconds);
    const TopoDS_Shape part = curvedparts::Part(kind, scale);
    if (part.IsNull()) return 2;
    const auto start = std::chrono::steady_clock::now();
    const Handle(Prs3d_Drawer) drawer = new Prs3d_Drawer();
    FitDisplayMeshBudget(part, drawer);
    StdPrs_ToolTriangulatedShape::Tessellate(part, drawer);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-12s %12.0f mm %9lld triangles %8.2f s %8.1f MB\n", kind.c_str(), 500.0 * scale,
                static_cast<long long>(ShapeTriangles(part)), seconds,
                PeakResidentBytes() / (1 << 20));
    std::fflush(stdout);
    return 0;
}

void RunOne(const std::string& kind, double scale) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int rc = 1;
        try {
            rc = MeshOne(kind, scale);
        } catch (...) {
            std::printf("%-12s %12.0f mm  ran out of its %llu MB\n", kind.c_str(), 500.0 * scale,
                        static_cast<unsigned long long>(kRoom >> 20));
        }
        std::fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        std::printf("%-12s %12.0f mm  ended on signal %d (%s)\n", kind.c_str(), 500.0 * scale,
                    WTERMSIG(status), WTERMSIG(status) == SIGALRM ? "past its time" : "failed");
}

int SaveSteps(const std::string& dir) {
    for (const std::string& kind : curvedparts::Kinds())
        for (const double scale : {1.0, 1e2, 1e4, 1e6}) {
            STEPControl_Writer writer;
            writer.Transfer(curvedparts::Part(kind, scale), STEPControl_AsIs);
            char name[64];
            std::snprintf(name, sizeof name, "/%s-%g.step", kind.c_str(), scale);
            if (writer.Write((dir + name).c_str()) != IFSelect_RetDone) {
                std::fprintf(stderr, "display_mesh_bench: cannot write %s%s\n", dir.c_str(), name);
                return 1;
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--save-step") == 0) return SaveSteps(argv[2]);
    const std::vector<double> sizes = {1.0, 10.0, 1e2, 1e3, 1e4, 1e5, 1e6};
    if (argc >= 2) {
        std::vector<double> scales;
        for (int i = 2; i < argc; ++i) scales.push_back(std::atof(argv[i]));
        for (const double scale : scales.empty() ? sizes : scales) RunOne(argv[1], scale);
        return 0;
    }
    for (const std::string& kind : curvedparts::Kinds())
        for (const double scale : sizes) RunOne(kind, scale);
    return 0;
}
