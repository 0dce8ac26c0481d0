#pragma once
// The sample solids of geomcore_bench's "solids" case: every closed solid of
// the OCCT sample data (the .brep, .step and .iges files under the data
// folder), scaled about the origin to 40..100 mm tall (a part already in
// that range keeps its size), written as a .brep file and beside it as an
// STL of its own mesh (0.01 mm chords), for the B-Rep and the mesh route to
// form the same part.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BenchSolid {
    std::string name;       // "occ/Pump_Nut.brep #1": the file and the solid's number in it
    std::string brep;       // absolute path of the scaled solid
    std::string stl;        // absolute path of its 0.01 mm STL
    double height = 0.0;    // mm, after scaling
    double scale = 1.0;     // the factor applied
    int64_t triangles = 0;  // in the STL
};

// Writes every sample solid into `folder` and lists them, in the order of
// the files' names and of the solids in each. Solids that cannot be read,
// scaled or meshed are left out (and named on standard error).
std::vector<BenchSolid> PrepareBenchSolids(const std::filesystem::path& dataDir,
                                           const std::filesystem::path& folder);
