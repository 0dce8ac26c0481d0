#pragma once
// POINT files of dot layers: one DXF R12 file of single laser points.
// In: the dots in world millimetres and an x/y offset; out: one file whose
// points are (x - xOffset, y - yOffset, z), three decimals each.
#include <string>
#include <vector>

#include "engraving/toolkit/DxfTextBuffer.h"

// One dot of a dot layer, world coordinates.
struct DotPoint {
    double x = 0;  // mm
    double y = 0;  // mm
    double z = 0;  // mm, surface height under the dot
};

// Writes one complete POINT file at `path` through `buffer`. An empty list
// creates no file (NothingToWrite) and leaves an existing one alone. A dot
// with a coordinate that the number format cannot hold is skipped (and
// logged). On a failure to create or write the file, the partial file is
// removed and the failure returned.
DxfWriteResult WriteDotsDxf(const std::vector<DotPoint>& points, const std::wstring& path,
                            DxfTextBuffer& buffer, double xOffset, double yOffset);
