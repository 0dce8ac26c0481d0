#pragma once
// One property edit of the pane, by the kind of value it carries. Tables of
// edits read as one line each without designated initialisers, which g++ 12
// warns about when they leave fields out. Header-only.
#include <string>

#include "document/PropertyEdits.h"

namespace testsupport {

inline PropertyEdit TextEdit(NodeProperty property, std::wstring text) {
    PropertyEdit e;
    e.property = property;
    e.text = std::move(text);
    return e;
}

inline PropertyEdit NumberEdit(NodeProperty property, double number) {
    PropertyEdit e;
    e.property = property;
    e.number = number;
    return e;
}

inline PropertyEdit FlagEdit(NodeProperty property, bool flag) {
    PropertyEdit e;
    e.property = property;
    e.flag = flag;
    return e;
}

inline PropertyEdit ColourEdit(SceneColour colour) {
    PropertyEdit e;
    e.property = NodeProperty::Colour;
    e.colour = colour;
    return e;
}

}  // namespace testsupport
