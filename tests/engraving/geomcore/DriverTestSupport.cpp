/*
 * Builds or loads test parts, prepares run settings, and reads back what a driver run leaves
 * behind: layer files, folder contents, log records and prompts. The readers turn output into
 * plain values, so a test compares numbers and strings instead of parsing text itself. LogCapture
 * and RunObserver hook process-wide services in their constructors and unhook them in their
 * destructors, so each has to outlive the run it watches, and two of the same kind should not
 * overlap. Log records and action counts are each guarded by a mutex.
 */
#include "DriverTestSupport.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <STEPControl_Reader.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionLookAhead.h"
#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drivertest {

TopoDS_Shape MakeBoxShape(double x, double y, double z, double dx, double dy, double dz) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

TopoDS_Shape MakeSphereShape(double r) {
    return BRepPrimAPI_MakeSphere(r).Shape();
}

TopoDS_Shape LoadStepShape(const fs::path& file) {
    STEPControl_Reader reader;
    // A file that can't be read gives a null shape, so callers should test IsNull() before using
    // the result.
    if (reader.ReadFile(file.c_str()) != IFSelect_RetDone) return {};
    reader.TransferRoots();
    return reader.OneShape();
}

TopoDS_Shape LoadStlShape(const fs::path& file) {
    Handle(Poly_Triangulation) tri = RWStl::ReadFile(file.c_str());
    if (tri.IsNull()) return {};
    // The face gets a triangulation but no surface, so code that needs exact geometry finds none
    // here.
    TopoDS_Face face;
    BRep_Builder builder;
    builder.MakeFace(face, tri);
    return face;
}

// The file is read as pairs of lines, a group code and then its value. A vertex's X (code 10) is
// held until its Y (code 20) arrives, and only then is the point stored. Coordinates outside a
// VERTEX entity are ignored, which keeps a polyline header's own 10/20 pair out. Points (0,0),
// (1,0), (1,1) give two pieces; a closed flag isn't read, so no closing piece is added.
std::vector<LayerLine> ReadLayerLines(const fs::path& file) {
    std::vector<LayerLine> out;
    std::ifstream in(file);
    std::string code, value;
    std::vector<std::pair<double, double>> verts;
    double x = 0.0;
    bool inVertex = false;
    const auto flush = [&] {
        for (size_t i = 1; i < verts.size(); ++i)
            out.push_back(
                {verts[i - 1].first, verts[i - 1].second, verts[i].first, verts[i].second});
        verts.clear();
    };
    while (std::getline(in, code) && std::getline(in, value)) {
        // Files with CRLF endings leave a carriage return that would defeat the comparisons with
        // SEQEND and VERTEX. The code line needs no such trim, since stoi stops at the first
        // non-digit.
        if (!value.empty() && value.back() == '\r') value.pop_back();
        const int c = std::stoi(code);
        if (c == 0) {
            if (value == "SEQEND") flush();
            inVertex = value == "VERTEX";
        } else if (inVertex && c == 10) {
            x = std::stod(value);
        } else if (inVertex && c == 20) {
            verts.emplace_back(x, std::stod(value));
        }
    }
    // Keeps the last polyline when the file ends without a SEQEND; after a normal end the list is
    // already empty and this adds nothing.
    flush();
    return out;
}

SceneNode MakeNode(const TopoDS_Shape& shape, const std::wstring& name) {
    SceneNode node;
    node.id = 1;
    node.name = name;
    node.shape = shape;
    return node;
}

// Lengths scale with the larger of the X and Y extents, so parts of any size get similar work: a
// 30 mm part has 1 mm hatch spacing. The layer height is the Z extent over `layers`, so 10 mm in 4
// layers gives 2.5 mm. `layers` and the XY extent must not be zero, as both are divided by.
EngravingParams SmallParams(const SceneNode& node, const fs::path& folder, int layers) {
    EngravingParams p;
    const Bnd_Box box = PartBoundingBox(node);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const double size = std::max(x1 - x0, y1 - y0);
    p.folder = plat::FromPath(folder);
    p.layers = 0;  // the count follows the Z range
    p.layerH = static_cast<float>((z1 - z0) / layers);
    p.zTop = z1;
    p.zBottom = z0;
    p.machineMode = 0;
    p.zByLayer = true;
    p.hatchCount = 1;
    p.hatchSpacing = size / 30.0;
    p.hatchMinLen = 0.0;
    p.hatchStep = 0.5;
    p.hatchIncAng = 33.0;
    p.bandScanW = 0.0;  // one field: whole-layer mode
    p.bandScanH = 0.0;
    p.bandJitter = size / 20.0;
    p.stockPadMm = size / 5.0;
    p.voronoiSeed = 42;
    p.voronoiNRegions = 4;
    p.voronoiLloydIter = 5;
    p.dotLayers = 1;
    p.dotDensity = 150.0 / (size * size);
    p.polishPasses = 1;
    p.polishSpacing = size / 30.0;
    p.polishStep = size / 20.0;
    p.source.geom_hash = "0123456789abcdef";
    // The key is taken last, once the settings above have their final values.
    p.source.params_hash = p.MakeKey();
    return p;
}

// Unlike SmallParams, nothing is derived here: the caller has to pass a layer count and height
// that agree with the Z range.
EngravingParams LevelHatchParams(const fs::path& folder, double zBottom, double zTop,
                                 int32_t layers, float layerH, int32_t machineMode,
                                 double spacing) {
    EngravingParams p;
    p.folder = plat::FromPath(folder);
    p.layerH = layerH;
    p.layers = layers;
    p.zBottom = zBottom;
    p.zTop = zTop;
    p.machineMode = machineMode;
    p.hatchSpacing = spacing;
    p.hatchAngle = 0.0;
    p.hatchIncAng = 0.0;
    p.hatchCount = 1;
    p.hatchMinLen = 0.0;
    p.bandScanW = p.bandScanH = 0.0;
    p.voronoiSeed = 7;
    return p;
}

std::vector<Polygon2D> DriverLayer(GeomVuvezaProvider& provider, SectionLookAhead& ahead,
                                   int32_t li) {
    BoundarySet set;
    SectionDraft draft;
    // The draft is moved into the provider, so it is spent after this call. Both branches fill the
    // same set.
    if (ahead.Take(li, 0, draft))
        provider.ContourOffsetDraft(set, li, std::move(draft), {});
    else
        provider.ContourOffset(set, li, {});
    return set.polygons;
}

// The script's exit status isn't looked at; a failed start shows as `meta` false, with the reason
// in `raw` because stderr is merged into the output. Lines come in three forms: "error: " text, a
// "z=" list split at commas, and otherwise space-separated key=value items, whose values must be
// whole numbers.
FolderReport CheckFolder(const fs::path& folder) {
    FolderReport r;
    const std::string cmd =
        testsupport::Python() + " '" +
        testsupport::SourcePath("tests/engraving/geomcore/folder_check.py").string() + "' '" +
        folder.string() + "' '" + testsupport::SourcePath("tests/engraving/toolkit").string() +
        "' 2>&1";
    testsupport::RunCommand(cmd, &r.raw);
    std::istringstream in(r.raw);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("error: ", 0) == 0) {
            r.errors.push_back(line.substr(7));
        } else if (line.rfind("z=", 0) == 0) {
            std::istringstream zs(line.substr(2));
            std::string v;
            while (std::getline(zs, v, ','))
                if (!v.empty()) r.z.push_back(std::stod(v));
        } else {
            std::istringstream kv(line);
            std::string item;
            while (kv >> item) {
                const size_t eq = item.find('=');
                if (eq == std::string::npos) continue;
                r.values[item.substr(0, eq)] = std::stoll(item.substr(eq + 1));
            }
        }
    }
    r.meta = r.values["meta"] == 1;
    return r;
}

// Bytes are read in binary mode, so a change of line endings counts as a difference. Subfolders
// aren't descended into.
std::map<std::string, std::string> ReadFolder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (e.path().filename() == "engraving_meta.json") {
            const size_t at = bytes.find("\"generated_at\"");
            if (at != std::string::npos) {
                // The mask runs from the key up to the newline, which stays. Without a newline the
                // length is clamped to the end of the text.
                const size_t eol = bytes.find('\n', at);
                bytes.replace(at, eol - at, "\"generated_at\": MASKED");
            }
        }
        files[e.path().filename().string()] = std::move(bytes);
    }
    return files;
}

struct LogCapture::Sink : plat::IMessageSink {
    plat::WindowHandle handle = 0;
    mutable std::mutex mutex;
    std::vector<Record> records;

    // Returns the text between "|key=" and `until`, or the rest of the record when `until` is
    // missing. The 2 skips the bar and the equals sign: in "|act=Cut|ok=1", key "act" starts at 0,
    // so the value starts at 5 and is "Cut".
    static std::string Field(const std::string& rec, const std::string& key,
                             const std::string& until = "|") {
        const size_t at = rec.find("|" + key + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2;
        const size_t end = rec.find(until, from);
        return rec.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || text == nullptr) return;
        const std::string line = plat::WideToUtf8(text->text);
        size_t at = line.find("[OP |");
        const bool op = at != std::string::npos;
        if (!op) at = line.find("[DBG|");
        if (at == std::string::npos) return;
        // Whatever precedes the tag is cut off, so a bar in the line's prefix can't be mistaken
        // for a field.
        const std::string rec = line.substr(at);
        Record r;
        r.op = op;
        r.cat = Field(rec, "cat");
        r.act = Field(rec, "act");
        r.ok = op ? Field(rec, "ok") : "";
        // The message runs up to the parameters rather than to the next bar, so it may contain
        // bars itself.
        r.msg = Field(rec, "msg", "|p=");
        const size_t p = rec.rfind("|p=");
        // With a 20-character record and "|p=" at 10, this takes 6 characters from 13, leaving out
        // the last one at 19.
        if (p != std::string::npos) r.params = rec.substr(p + 3, rec.size() - p - 4);  // no "]"
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(r));
    }
};

// The sink must be registered before the log is given its handle, or lines would have no receiver.
LogCapture::LogCapture() : sink_(std::make_unique<Sink>()) {
    sink_->handle = plat::RegisterWindow(sink_.get());
    OrvoLogService::Instance().SetOutputWindow(sink_->handle);
}

// Reverse order of the constructor: the log stops posting before the handle goes, and the sink is
// freed last. The output window is set to none, not to an earlier one.
LogCapture::~LogCapture() {
    OrvoLogService::Instance().SetOutputWindow(0);
    plat::UnregisterWindow(sink_->handle);
}

std::vector<LogCapture::Record> LogCapture::Records() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->records;
}

// Records() returns a copy, so moving out of it leaves the sink's own list intact and Find can be
// called repeatedly.
std::vector<LogCapture::Record> LogCapture::Find(const std::string& act) const {
    std::vector<Record> out;
    for (Record& r : Records())
        if (r.act == act) out.push_back(std::move(r));
    return out;
}

namespace {
// The hook is a plain function with no object to reach, so the counts live at file scope. They are
// keyed by action alone: the same action in two of the counted categories adds up.
std::mutex g_opMutex;
std::map<std::string, int> g_ops;
void CountOp(const char* cat, const char* act) {
    if (std::string(cat) != "Engraving" && std::string(cat) != "Polish" &&
        std::string(cat) != "Analysis")
        return;
    std::lock_guard<std::mutex> lock(g_opMutex);
    ++g_ops[act];
}
}  // namespace

// Counts are cleared before the hook goes in, so records from earlier runs don't leak into this
// one. Answering OK at once keeps a prompt from waiting for a user during the test.
RunObserver::RunObserver() {
    ResetOps();
    OrvoLogService::Instance().SetOpHook(&CountOp);
    plat::SetPromptAnswerer([this](const plat::PromptRequest& req) {
        ++boxes;
        boxTexts.push_back(req.text);
        return plat::IDOK;
    });
}

RunObserver::~RunObserver() {
    // The answerer holds `this`, so it must be removed before the object is gone.
    plat::SetPromptAnswerer(nullptr);
    OrvoLogService::Instance().SetOpHook(nullptr);
}

int RunObserver::OpCount(const std::string& act) {
    std::lock_guard<std::mutex> lock(g_opMutex);
    auto it = g_ops.find(act);
    return it == g_ops.end() ? 0 : it->second;
}

void RunObserver::ResetOps() {
    std::lock_guard<std::mutex> lock(g_opMutex);
    g_ops.clear();
}

}  // namespace drivertest
