#pragma once
// Reads the geometry of one toolpath DXF for the run dialog's preview: the
// polylines (vertex lists with a count per polyline) and the points. Only
// the subset our region files contain is understood (ASCII R12 POLYLINE,
// VERTEX, SEQEND, POINT, plus LWPOLYLINE vertex pairs); the rest is skipped.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends to the caller's lists, so several files can be read one after the
// other into the same lists. `vertices` gets X, Y, Z per polyline vertex and
// `counts` one entry per polyline with at least one vertex; the sum of
// `counts` times 3 always equals the floats appended to `vertices`.
// X and Y get the offsets added and are rounded to 0.0001 mm; vertex Z gets
// `z` added (LWPOLYLINE vertices take `z` alone); point Z is the file's.
// `points` may be null (points are then skipped). `stride` keeps polylines
// 1, 1 + stride, 1 + 2 stride, ...; values below 1 keep every polyline.
// Nothing happens for null data or length 0.
void ParseDxfEntitiesForPreview(const char* data, size_t length, std::vector<float>& vertices,
                                std::vector<int32_t>& counts, double offsetX, double offsetY,
                                std::vector<float>* points, double z, int32_t stride);
