#pragma once
// What the kill-and-resume tests, the headless run program and the resume
// timing program share: an analysis folder of one layer of small regions,
// the run values that drive it without a window, a mark run of it pumped to
// its end, and the reading of the controller's log by region.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "job/Clock.h"
#include "job/PathDataSource.h"
#include "job/RunModel.h"
#include "job/RunServices.h"
#include "platform/Number.h"
#include "UiLoop.h"

namespace jobtest {

// What a region file holds.
enum class RegionDrawing {
    Empty,  // no entity: the run still sends every command of the region
    Line,   // one 1 mm line, in a 5 mm scan field, Z by the stage
};

// `folder`, emptied first, holding one main layer of `regions` regions.
inline void MakeRegionFolder(const std::filesystem::path& folder, int regions,
                             RegionDrawing drawing = RegionDrawing::Empty) {
    const bool line = drawing == RegionDrawing::Line;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string files;
    for (int r = 1; r <= regions; ++r) {
        const std::string name = plat::CFormat("layer_001_pass_1_region_%03d.dxf", r);
        files += plat::CFormat(
            "%s    {\"filename\": \"%s\", \"layer\": 1, \"pass\": 1, \"region\": %d, "
            "\"depth_mm\": -0.1, \"cx_world_mm\": %d.0, \"cy_world_mm\": 0.0, "
            "\"eff_cx_world_mm\": %d.0, \"eff_cy_world_mm\": 0.0, %s\"pen_no\": 1}",
            r > 1 ? ",\n" : "", name.c_str(), r, r, r,
            line ? "\"scan_w_mm\": 5.0, \"scan_h_mm\": 5.0, " : "");
        std::ofstream(folder / name, std::ios::binary)
            << (line
                    ? "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n11\n1.0\n21\n1.0\n"
                      "0\nENDSEC\n0\nEOF\n"
                    : "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    }
    std::ofstream(folder / "engraving_meta.json", std::ios::binary)
        << "{\n  \"engraving\": {\n" + std::string(line ? "    \"z_mode\": \"Z_STAGE\",\n" : "") +
               "    \"layer_order\": \"top_down\",\n    \"n_layers\": 1,\n"
               "    \"hatch_count\": 1\n  },\n  \"files\": [\n" +
               files + "\n  ]\n}\n";
}

// The run of such a folder, one layer of one pass, against the controller
// that `settings` names, with the fixed pauses taken out by `sleeper`.
inline RunModelInit RegionRunInit(const std::filesystem::path& folder, IRunSettings* settings,
                                  ISleeper* sleeper, int drainWindowMs) {
    RunModelInit init;
    init.folder = WithTrailingSeparator(folder.wstring());
    init.layerCount = 1;
    init.passCount = 1;
    init.settings = settings;
    init.sleeper = sleeper;
    init.drainWindowMs = drainWindowMs;
    return init;
}

// What a mark run of such a folder left when it ended.
struct MarkRunEnd {
    bool ended = false;  // done or ended within the loop's patience
    int done = 0;        // runs completed
    std::vector<RunModel::ReplyCheckpointTiming> replyCheckpoints;
};

// Starts a mark run from `init` and pumps `ui` until it ends. The model is
// gone, its threads joined, when this returns: the sinks in `init` may use
// the caller's locals, which outlive it.
inline MarkRunEnd MarkRegionsToTheEnd(RunModelInit init, UiLoop& ui) {
    RunModel m(std::move(init));
    m.Setup();
    m.markMode = 1;
    m.OnStart();
    MarkRunEnd end;
    end.ended = ui.PumpUntil([&] { return m.RunsDone() + m.RunsEnded() > 0; });
    end.done = m.RunsDone();
    end.replyCheckpoints = m.ReplyCheckpointTimings();
    return end;
}

// END lines per region (1-based) among the controller's lines [from, to).
inline std::map<int, int> RegionMarks(const std::vector<std::string>& lines, size_t from,
                                      size_t to) {
    std::map<int, int> marks;
    int region = 0;
    for (size_t k = from; k < to && k < lines.size(); ++k) {
        const std::string& l = lines[k];
        const size_t at = l.find("_region_");
        if (l.rfind("ADD_LOGO_BYNAME[", 0) == 0 && at != std::string::npos)
            region = std::atoi(l.c_str() + at + 8);
        else if (l == "END[]")
            ++marks[region];
    }
    return marks;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

}  // namespace jobtest
