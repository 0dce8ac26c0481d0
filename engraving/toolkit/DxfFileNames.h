#pragma once
// Names of the files of an output folder, and the removal of stale region
// files. Every name is the folder path (a wide string that ends with a path
// separator) followed by the file's own name:
//
//   layer_%03d_pass_%d.dxf                 whole hatch of an unpartitioned layer pass
//   layer_%03d_pass_%d_region_%03d.dxf     one region of a layer pass
//   layer_%03d_clean_region_%03d.dxf       one region of a clean layer
//   layer_%03d_pass_1.dxf                  whole dot layer (a dot layer is pass 1)
//   layer_%03d_pass_1_region_%03d.dxf      one region of a dot layer
//   polish_pass_%02d.dxf                   whole polish pass (0-based)
//   polish_pass_%02d_region_%03d.dxf       one region of a polish pass
//
// Layers and regions are 1-based with at least three digits, hatch passes
// 1-based without padding. An unpartitioned file is also copied to its
// "_region_001" name so the readers see one region.
#include <cstdint>
#include <string>

std::wstring DxfLayerPassFileName(const std::wstring& folder, int32_t layer, int32_t pass);
std::wstring DxfLayerPassRegionFileName(const std::wstring& folder, int32_t layer, int32_t pass,
                                        int32_t region);
std::wstring DxfCleanRegionFileName(const std::wstring& folder, int32_t layer, int32_t region);
std::wstring DxfDotLayerFileName(const std::wstring& folder, int32_t layer);
std::wstring DxfDotRegionFileName(const std::wstring& folder, int32_t layer, int32_t region);
std::wstring DxfPolishFileName(const std::wstring& folder, int32_t polishPass);
std::wstring DxfPolishRegionFileName(const std::wstring& folder, int32_t polishPass,
                                     int32_t region);

// Deletes the region files of one layer pass ("layer_%03d_pass_%d_region_*.dxf",
// names compared without case). With keepRegion001 a file whose name ends in
// "_region_001.dxf" (any case) stays. Failures are ignored; returns the number
// of files deleted.
int DeleteStaleRegionFiles(const std::wstring& folder, int32_t layer, int32_t pass,
                           bool keepRegion001);
// The same for one polish pass ("polish_pass_%02d_region_*.dxf"); keeps none.
int DeleteStalePolishRegionFiles(const std::wstring& folder, int32_t polishPass);
