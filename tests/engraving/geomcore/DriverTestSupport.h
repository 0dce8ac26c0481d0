#pragma once
// Shared pieces of the 3D-forming driver tests: parts (box, sphere, the
// sample STEP and STL models), a default analysis record, a folder checker
// that reads the output with independent readers, and folder comparison.
#include <TopoDS_Shape.hxx>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/SceneNode.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/Polygon2D.h"

class GeomVuvezaProvider;
class SectionLookAhead;

namespace drivertest {

TopoDS_Shape MakeBoxShape(double x, double y, double z, double dx, double dy, double dz);
TopoDS_Shape MakeSphereShape(double r);
TopoDS_Shape LoadStepShape(const std::filesystem::path& file);
// A mesh part: one face carrying the STL's triangulation.
TopoDS_Shape LoadStlShape(const std::filesystem::path& file);

SceneNode MakeNode(const TopoDS_Shape& shape, const std::wstring& name);

// A small, fast analysis of the node's Z extent into `folder`: about
// `layers` layers, some 30 hatch lines across, whole-layer additive mode.
EngravingParams SmallParams(const SceneNode& node, const std::filesystem::path& folder,
                            int layers = 4);

// A run of `layers` layers of `layerH` over zBottom..zTop into `folder`:
// whole-layer files, level hatch of `spacing` with one line set and no
// shortest segment, a fixed partition seed.
EngravingParams LevelHatchParams(const std::filesystem::path& folder, double zBottom, double zTop,
                                 int32_t layers, float layerH, int32_t machineMode, double spacing);

// Layer `li`'s outline set as the driver takes it: the look-ahead's draft
// finished, or, where the look-ahead left the layer, cut there and then.
std::vector<Polygon2D> DriverLayer(GeomVuvezaProvider& provider, SectionLookAhead& ahead,
                                   int32_t li);

// A piece of a polyline of a layer file: two points, mm.
struct LayerLine {
    double x1, y1, x2, y2;
};
// The pieces of every polyline of an R12 layer file (each two consecutive
// vertices, so a hatch line is one piece); none when the file is missing.
std::vector<LayerLine> ReadLayerLines(const std::filesystem::path& file);

// What folder_check.py found in an output folder.
struct FolderReport {
    bool meta = false;
    std::map<std::string, long long> values;  // named, main, clean, polish, dots, n_layers ...
    std::vector<double> z;                    // z_cut_mm of every "layers" row
    std::vector<std::string> errors;
    std::string raw;
    long long V(const std::string& key) const {  // 0 when absent
        auto it = values.find(key);
        return it == values.end() ? 0 : it->second;
    }
};
FolderReport CheckFolder(const std::filesystem::path& folder);

// Every file of the folder, name -> bytes; the meta's "generated_at" line masked.
std::map<std::string, std::string> ReadFolder(const std::filesystem::path& folder);

// Every OP and DBG record of the session log while alive (read from the
// detailed lines the log posts to its output window).
class LogCapture {
public:
    struct Record {
        bool op = false;  // OP, else DBG
        std::string cat, act, ok, msg, params;
    };
    LogCapture();
    ~LogCapture();
    std::vector<Record> Records() const;
    // Records with this action, in order.
    std::vector<Record> Find(const std::string& act) const;

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
};

// Counts message boxes and OP records of the driver while alive.
class RunObserver {
public:
    RunObserver();
    ~RunObserver();
    int boxes = 0;
    std::vector<std::wstring> boxTexts;
    static int OpCount(const std::string& act);  // OP records with this action since construction
    static void ResetOps();
};

}  // namespace drivertest
