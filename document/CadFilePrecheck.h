#pragma once
// Checks of a STEP or IGES file's text before the kernel reads it, for the
// damage that would make the kernel's reader recurse without end (a stack
// overflow, which no exception handler can catch). The path forms read the
// whole file, so they run in the geometry reader process (document/reader/),
// under its limits and the import's cancel, never in the program's thread.
//
// In:  the file path (UTF-8).
// Out (STEP): false when an ORIENTED_EDGE's edge element names no instance of the
//      file (damaged files of that kind make the reader bind references so
//      that they recurse) or leads, through other oriented edges, back to
//      itself; true otherwise, also when the file cannot be read (the reader
//      then reports that itself).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <string>
#include <string_view>

bool StepOrientedEdgesSound(const std::string& utf8Path);
// The same on the text of a file (the exchange structure).
bool StepTextOrientedEdgesSound(std::string_view text);

// Out (IGES): false when composite curves (type 102) and curves on a surface
// (type 142, their boundary and model-space curves) refer to each other in a
// cycle; true otherwise, also when the file cannot be read.
bool IgesCurveReferencesAcyclic(const std::string& utf8Path);
// The same on the text of a file.
bool IgesTextCurveReferencesAcyclic(std::string_view text);
