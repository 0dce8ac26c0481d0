#pragma once
// One row of a settings property grid, held without any window: its label,
// description, value (a text, or a boolean for true/false rows), the option
// texts of a choice row, the last accepted value, and the marked (bold name),
// enabled and read-only states. The panes' windows only show these rows.
//
// The value functions below are the only place where a grid text becomes a
// number. A text counts as a number only when it is one as a whole (blanks
// around it allowed) and finite: "nan", "inf" and texts beyond the double or
// the 32-bit range are no numbers.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

enum class RowKind {
    Group,   // a category row with sub-rows; no value
    Text,    // an editable (or read-only) text
    Choice,  // one of `options`; list-only, never typed
    Bool,    // true / false
    File,    // a path text with a browse button
};

struct GridValue {
    bool isBool = false;
    bool boolValue = false;
    std::wstring text;  // when !isBool

    static GridValue Text(std::wstring t) { return GridValue{false, false, std::move(t)}; }
    static GridValue Bool(bool b) { return GridValue{true, b, {}}; }
    bool operator==(const GridValue& o) const {
        return isBool == o.isBool && (isBool ? boolValue == o.boolValue : text == o.text);
    }
};

struct GridRow {
    int id = 0;  // the owner's row key
    RowKind kind = RowKind::Text;
    std::wstring label;
    std::wstring description;
    GridValue value;
    GridValue accepted;                 // last accepted value
    std::vector<std::wstring> options;  // Choice rows, in order
    bool marked = false;                // an edit was accepted: bold name
    bool enabled = true;
    bool readOnly = false;
    bool picked = false;  // File rows: a file was chosen with the browse button
    std::wstring filter;  // File rows: dialog filter, Windows form
    int parent = -1;      // id of the group row; -1 for groups

    // A value the operator types (not a boolean, not a choice, editable).
    bool IsTextEdit() const {
        return !value.isBool && !readOnly && (kind == RowKind::Text || kind == RowKind::File);
    }
};

// The whole trimmed text as a finite double; false otherwise.
bool ParseWholeDouble(std::wstring_view text, double& out);
// The whole trimmed text as a base-10 integer within the 32-bit range.
bool ParseWholeInt(std::wstring_view text, int32_t& out);
// The number at the start of the text (leading blanks skipped, anything may
// follow); false when none is read or it is not finite.
bool ParseLeadingDouble(std::wstring_view text, double& out);

// Position of the row's text among its options (exact, case matters);
// 0 for a null row, a boolean value or no match.
int GetPropOptionIndex(const GridRow* row);
double GetPropDouble(const GridRow* row, double def);
int GetPropInt(const GridRow* row, int def);
// "%.*f" / "%d" of the value; nothing for a null row.
void SetPropDouble(GridRow* row, double value, int decimals);
void SetPropInt(GridRow* row, int value);

// "%.*f" in the "C" locale, as a wide text.
std::wstring FormatFixed(double value, int decimals);
// A stored value as its row shows it: "%.*f" with at least `decimals`, more
// where the value has more (a value held as a 32-bit float to that float's
// digits), so that the text reads back as the number stored; values beyond
// twelve decimals' reach in the shortest "%g" form that does.
std::wstring FormatStored(double value, int decimals);

// ceil(range / step) as an int without undefined behaviour: 0 when step is
// not above 1e-9 or the quotient is not finite, clamped to 0..INT32_MAX.
int32_t CeilLayerCount(double range, double step);
// A layer count as the operator reads it: every digit, however large (never
// a clamped figure).
std::wstring LayerCountDigits(double layers);
// The estimated-layers row: the layers a 3D-forming run cuts with the layer
// count row's `layers` over `range` mm at `step` mm (FormingRunLayers).
std::wstring EstimatedLayersText(int32_t layers, double range, double step);

}  // namespace settings
