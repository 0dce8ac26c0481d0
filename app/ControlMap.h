#pragma once
// A map of the program's screen for automation: every shown window, tab,
// button, field and grid row by the name the operator reads, with its place
// on the screen, and the message box that is up with its text. The ribbon,
// the pane tabs and the property grids draw their items themselves, so
// neither the window system nor the toolkit's accessibility knows them;
// this map names them, the way accessibility names native controls. A
// program test reads it to drive the running program from outside with real
// clicks and keys. Written only when ORVO_CONTROL_MAP names a file.
#include <string>

// The map as UTF-8 text, one item a line, fields split by tabs:
//   kind  window-title  name  value  x  y  width  height
// kinds: window, tab (ribbon page, pane tab; value "active" for the one
// shown), button (value "on" or "off" as it is enabled; toggles
// "on checked"), field (a text, choice or combo field named by its group
// and the label left of it; value its text), row (a property grid row:
// the value cell, which lies outside the grid's own line, kind grid, while
// the row is scrolled out of sight), item (a tree row in sight: name its
// text, value "selected" for the selected one), status (a status bar
// field), box (a message box: name its text, value its button set: ok,
// okcancel, yesno, yesnocancel), chooser (a file or folder chooser: name
// its title). Boxes and choosers are the toolkit's own windows: the map
// names them without a place.
// Places are on the screen, in pixels. Tabs and line feeds inside a text
// are written as "\t" and "\n".
std::string DescribeControls();

// Rewrites the file `path` (by a rename, so a reader never sees half of it)
// whenever the map changes, looking four times a second for the rest of the
// program's life.
void StartControlMap(const std::string& path);
