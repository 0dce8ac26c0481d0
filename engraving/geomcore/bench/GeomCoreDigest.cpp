// geomcore_digest: a regression check of the 3D-forming driver's output.
// Runs RunGeomCore on the sample head (STL), the sample screw (STEP) and a
// box, in whole-layer, Voronoi and band mode, additive and subtractive, with
// clean, dot and polish layers on, and prints one line per output file:
//
//   <case>/<file> <sha256>
//
// plus a line "<case>/log.records <sha256>" over the run's OP and DBG records
// (times masked) and "<case> result=<layers>". The meta's "generated_at"
// line is masked before hashing. Two builds give the same listing when the
// driver's output did not change:
//
//   geomcore_digest [--out FOLDER] [--keep] [--records] [--threads N] [--full]
//       > before.txt
//   ... change, rebuild ...
//   geomcore_digest > after.txt && diff before.txt after.txt
//
// --records prints the masked records themselves (to see what differs).
// --threads sets the OpenMP thread count (3 by default): the listing must
// not depend on it. --full runs instead three long cases over the whole Z
// range (the head in whole-layer mode and in Voronoi mode with 60 mm fields,
// subtractive; the screw with 40 mm Voronoi fields), as the timing program
// runs them.
// Build with `cmake --build <dir> --target geomcore_digest`; not a test.
#include <BRepBndLib.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>
#include <omp.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/geomcore/bench/SampleModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

TopoDS_Shape DigestLoad(const std::string& model) {
    if (model == "box") return BRepPrimAPI_MakeBox(gp_Pnt(3.0, -2.0, 0.0), 10.0, 8.0, 2.0).Shape();
    return LoadSampleModel(model);
}

std::string DigestSha256(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// The OP and DBG records of the session log, with the run's times masked.
class DigestRecords : public plat::IMessageSink {
public:
    DigestRecords() {
        handle_ = plat::RegisterWindow(this);
        OrvoLogService::Instance().SetOutputWindow(handle_);
    }
    ~DigestRecords() override {
        OrvoLogService::Instance().SetOutputWindow(0);
        plat::UnregisterWindow(handle_);
    }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || text == nullptr) return;
        const std::string line = plat::WideToUtf8(text->text);
        size_t at = line.find("[OP |");
        if (at == std::string::npos) at = line.find("[DBG|");
        if (at == std::string::npos) return;
        std::string rec = line.substr(at);
        // Record time and sequence number.
        static const std::regex stamp(R"x(^\[(OP |DBG)\|[^|]*\|seq=\d+)x");
        rec = std::regex_replace(rec, stamp, "[$1|T|seq");
        // Timing figures in parameters; the whole message of the timing records.
        static const std::regex timing(R"x("(\w*Ms|elapsed_s)":[0-9.]+)x");
        rec = std::regex_replace(rec, timing, "\"$1\":T");
        static const std::regex timed(
            R"x(\|act=(GeomCore\.Perf|GeomCore\.PerfSample|GeomCore\.Done)\|(.*)\|msg=.*\|p=)x");
        rec = std::regex_replace(rec, timed, "|act=$1|$2|msg=T|p=");
        text_ += rec;
        text_ += '\n';
    }
    const std::string& Text() const { return text_; }

private:
    plat::WindowHandle handle_ = 0;
    std::string text_;
};

struct DigestCase {
    std::string name;
    std::string model;  // relative to the OCCT data folder, or "box"
    int mode;           // 0 whole layer, 1 Voronoi, 2 band
    int machineMode;    // 0 additive, 1 subtractive
    bool variant;       // bidirectional, two passes, real Z, contour offset, jitter in polish
    bool full = false;  // a long run: 0.1 mm layers (head) or the record's defaults (screw)
};

// The long cases: every layer of the part, few side passes.
EngravingParams DigestFullParams(const DigestCase& c, const Bnd_Box& box, const fs::path& folder) {
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    EngravingParams p;
    p.folder = plat::FromPath(folder);
    p.layers = 0;
    p.zTop = z1;
    p.zBottom = z0;
    p.machineMode = c.machineMode;
    p.voronoiSeed = 42;
    if (c.model == "stl/head.stl") {
        p.layerH = 0.1f;
        p.hatchSpacing = 0.45;
    }
    if (c.mode == 1) {
        p.voronoiEnabled = true;
        p.bandScanW = p.bandScanH = c.model == "stl/head.stl" ? 60.0 : 40.0;
    } else {
        p.bandScanW = p.bandScanH = 0.0;
    }
    p.source.geom_hash = "0123456789abcdef";
    p.source.params_hash = p.MakeKey();
    return p;
}

EngravingParams DigestParams(const DigestCase& c, const Bnd_Box& box, const fs::path& folder) {
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const double size = std::max(x1 - x0, y1 - y0);
    const int layers = c.model == "box" ? 4 : 8;
    EngravingParams p;
    p.folder = plat::FromPath(folder);
    p.layers = 0;
    p.layerH = static_cast<float>((z1 - z0) / layers);
    p.zTop = z1;
    p.zBottom = z0;
    p.machineMode = c.machineMode;
    p.zByLayer = !c.variant;
    p.hatchCount = c.variant ? 2 : 1;
    p.hatchDir = c.variant ? 1 : 0;
    p.hatchSpacing = size / 40.0;
    p.hatchMinLen = c.variant ? size / 200.0 : 0.0;
    p.hatchStep = 0.5;
    p.hatchIncAng = 33.0;
    p.bandScanW = p.bandScanH = 0.0;
    if (c.mode == 1) {
        p.voronoiEnabled = true;
        p.bandScanW = p.bandScanH = size / 3.0;
    } else if (c.mode == 2) {
        p.bandScanW = p.bandScanH = size / 3.5;
    }
    p.bandJitter = size / 20.0;
    p.stockPadMm = size / 5.0;
    p.contourOffsetMm = c.variant ? size / 150.0 : 0.0;
    p.voronoiSeed = 42;
    p.voronoiNRegions = 4;
    p.voronoiLloydIter = 5;
    p.cleanEnabled = true;
    p.cleanInterval = 2;
    p.cleanLastLayer = c.variant;
    p.dotEnabled = true;
    p.dotLayers = c.variant ? 2 : 1;
    p.dotDensity = 150.0 / (size * size);
    p.polishEnabled = true;
    p.polishPasses = c.variant ? 2 : 1;
    p.polishJitter = c.variant ? 0.3 : 0.0;
    p.polishSpacing = size / 30.0;
    p.polishStep = size / 20.0;
    p.source.geom_hash = "0123456789abcdef";
    p.source.params_hash = p.MakeKey();
    return p;
}

// Runs one case into out/<name>; prints its lines.
int DigestRun(const DigestCase& c, const fs::path& out, bool printRecords) {
    const fs::path folder = out / c.name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    SceneNode node;
    node.id = 1;
    node.name = std::wstring(c.name.begin(), c.name.end());
    node.shape = DigestLoad(c.model);
    if (node.shape.IsNull()) {
        std::printf("%s cannot load %s\n", c.name.c_str(), c.model.c_str());
        return 1;
    }
    Bnd_Box box;
    BRepBndLib::AddOptimal(node.shape, box, true, false);
    const EngravingParams p =
        c.full ? DigestFullParams(c, box, folder) : DigestParams(c, box, folder);

    DxfTextBuffer buffer;
    std::atomic<bool> cancel{false};
    int32_t stop = -2;
    int32_t result = 0;
    std::string records;
    {
        DigestRecords sink;
        result = RunGeomCore(&node, p, &buffer, {}, &cancel, &stop);
        records = sink.Text();
    }
    std::printf("%s result=%d stop=%d\n", c.name.c_str(), result, stop);

    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (e.path().filename() == "engraving_meta.json") {
            const size_t at = bytes.find("\"generated_at\"");
            if (at != std::string::npos)
                bytes.replace(at, bytes.find('\n', at) - at, "\"generated_at\": MASKED");
        }
        files[fs::relative(e.path(), folder).string()] = DigestSha256(bytes);
    }
    for (const auto& [name, sha] : files)
        std::printf("%s/%s %s\n", c.name.c_str(), name.c_str(), sha.c_str());
    std::printf("%s/log.records %s\n", c.name.c_str(), DigestSha256(records).c_str());
    if (printRecords) std::printf("%s", records.c_str());
    return result < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out = fs::temp_directory_path() / "geomcore_digest";
    bool keep = false, printRecords = false, full = false;
    int threads = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else if (!std::strcmp(argv[i], "--records")) {
            printRecords = true;
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--full")) {
            full = true;
        } else {
            std::fprintf(stderr,
                         "usage: geomcore_digest [--out FOLDER] [--keep] [--records] "
                         "[--threads N] [--full]\n");
            return 2;
        }
    }
    // A small fixed thread count keeps the run light on a shared machine;
    // the output does not depend on it.
    omp_set_num_threads(threads);
    // Message boxes (a write failure) are answered at once.
    plat::SetPromptAnswerer([](const plat::PromptRequest&) { return plat::IDOK; });

    const char* modeNames[] = {"Whole", "Voronoi", "Band"};
    const std::pair<const char*, const char*> models[] = {
        {"head", "stl/head.stl"}, {"screw", "step/screw.step"}, {"box", "box"}};
    int failures = 0;
    if (full) {
        const DigestCase longCases[] = {{"headWholeFull", "stl/head.stl", 0, 0, false, true},
                                        {"headVoronoiSubFull", "stl/head.stl", 1, 1, false, true},
                                        {"screwVoronoiFull", "step/screw.step", 1, 0, false, true}};
        for (const DigestCase& c : longCases) failures += DigestRun(c, out, printRecords);
        if (!keep) fs::remove_all(out);
        return failures == 0 ? 0 : 1;
    }
    for (const auto& [part, model] : models)
        for (int mode = 0; mode < 3; ++mode)
            for (int machine = 0; machine < 2; ++machine)
                for (bool variant : {false, true}) {
                    DigestCase c;
                    c.name = std::string(part) + modeNames[mode] + (machine ? "Sub" : "Add") +
                             (variant ? "Var" : "");
                    c.model = model;
                    c.mode = mode;
                    c.machineMode = machine;
                    c.variant = variant;
                    failures += DigestRun(c, out, printRecords);
                }
    if (!keep) fs::remove_all(out);
    return failures == 0 ? 0 : 1;
}
