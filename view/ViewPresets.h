#pragma once
// The view group's fixed tables and small rules, apart from any window:
// the eight direction presets (each fits the scene and is logged under its
// name), the length of the origin axes and the text and place of the
// coordinate label that follows the cursor.
#include <Bnd_Box.hxx>
#include <V3d_TypeOfOrientation.hxx>

#include <array>
#include <cstdint>
#include <string>

inline constexpr uint32_t kCmdViewFitAll = 32820;
inline constexpr uint32_t kCmdViewIso = 32827;
inline constexpr uint32_t kCmdOriginAxes = 32828;

struct ViewPreset {
    uint32_t command;
    uint32_t captionId;                // string table, the ribbon's caption
    bool setsProjection;               // false: only fits (the direction stays)
    V3d_TypeOfOrientation projection;  // Z up
    const char* logName;               // the View/SetView record's "view"
};

// In ribbon order: fit all, isometric, front, back, left, right, top, bottom.
const std::array<ViewPreset, 8>& ViewPresets();
// The preset of a command id, or null.
const ViewPreset* FindViewPreset(uint32_t command);

// mm. The origin axes are never shorter than this.
inline constexpr double kMinOriginAxisLength = 100.0;
// 1.5 times the largest extent of the displayed parts' box, at least
// kMinOriginAxisLength (also for a void box: an empty scene).
double OriginAxisLength(const Bnd_Box& partsBox);

// The label's text for a point of the view plane (mm, two decimals; the
// status bar shows three).
std::wstring CoordLabelText(double x, double y, double z);

// px, screen coordinates: where the label goes for a cursor and a text of
// the given size.
struct LabelRect {
    int x = 0, y = 0, width = 0, height = 0;
};
LabelRect CoordLabelPlace(int cursorX, int cursorY, int textWidth, int textHeight);
