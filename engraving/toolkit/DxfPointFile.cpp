/*
 * Streams a list of dots into one DXF file through a reusable text buffer that the caller owns.
 */
#include "engraving/toolkit/DxfPointFile.h"

#include "platform/Paths.h"

DxfWriteResult WriteDotsDxf(const std::vector<DotPoint>& points, const std::wstring& path,
                            DxfTextBuffer& buffer, double xOffset, double yOffset) {
    // Tested before Open, because opening would already truncate an existing file.
    if (points.empty()) return DxfWriteResult::NothingToWrite;
    DxfWriteResult opened = buffer.Open(plat::ToPath(path));
    if (opened != DxfWriteResult::Ok) return opened;
    buffer.Clear();
    AppendDxfHeader(buffer.text());
    buffer.FlushIfFull();
    for (const DotPoint& d : points) buffer.AppendPoint(d.x - xOffset, d.y - yOffset, d.z);
    AppendDxfEnd(buffer.text());
    buffer.FlushIfFull();
    return buffer.Finish();
}
