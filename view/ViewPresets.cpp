#include "view/ViewPresets.h"

#include <algorithm>

#include "platform/Number.h"
#include "platform/Text.h"

const std::array<ViewPreset, 8>& ViewPresets() {
    static const std::array<ViewPreset, 8> presets = {{
        {32820, 42044, false, V3d_XposYnegZpos, "FitAll"},
        {32827, 42045, true, V3d_XposYnegZpos, "ISO"},
        // "Front" looks at the model from the +Y side, "Back" from -Y.
        {32821, 42046, true, V3d_Ypos, "Front"},
        {32822, 42047, true, V3d_Yneg, "Back"},
        {32823, 42048, true, V3d_Xneg, "Left"},
        {32824, 42049, true, V3d_Xpos, "Right"},
        {32825, 42050, true, V3d_Zpos, "Top"},
        {32826, 42051, true, V3d_Zneg, "Bottom"},
    }};
    return presets;
}

const ViewPreset* FindViewPreset(uint32_t command) {
    for (const ViewPreset& p : ViewPresets())
        if (p.command == command) return &p;
    return nullptr;
}

double OriginAxisLength(const Bnd_Box& partsBox) {
    if (partsBox.IsVoid()) return kMinOriginAxisLength;
    double x0, y0, z0, x1, y1, z1;
    partsBox.Get(x0, y0, z0, x1, y1, z1);
    const double largest = std::max({x1 - x0, y1 - y0, z1 - z0});
    return std::max(1.5 * largest, kMinOriginAxisLength);
}

std::wstring CoordLabelText(double x, double y, double z) {
    return plat::Utf8ToWide(plat::CFormat("X:%.2f  Y:%.2f  Z:%.2f", x, y, z));
}

LabelRect CoordLabelPlace(int cursorX, int cursorY, int textWidth, int textHeight) {
    // Below and right of the pointer, clear of the cursor's arrow, with a
    // margin for the outline.
    return {cursorX + 14, cursorY + 18, textWidth + 10, textHeight + 6};
}
