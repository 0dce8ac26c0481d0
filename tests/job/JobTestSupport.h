#pragma once
// Real analysis output folders for the job tests, made by the 3D-forming
// driver: a box or the sample screw, Voronoi regions, clean, dot and polish
// layers.
#include <filesystem>
#include <string>

namespace jobtest {

enum class Part { Box, Screw };

// Runs the analysis into `folder`; false when the driver failed.
bool MakeAnalysisFolder(const std::filesystem::path& folder, Part part);

// Runs a shell command and returns its standard output (trailing line
// break dropped); the exit status in *status when given.
std::string Shell(const std::string& cmd, int* status = nullptr);

// Single-quoted for a shell command line.
std::string Quote(const std::string& s);

}  // namespace jobtest
