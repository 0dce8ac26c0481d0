#pragma once
// What the operator is told about a file named to be opened (a project, a
// package, a command-line argument) that cannot be read at all: that it is
// not there, that it is a folder or a device rather than a file, or that it
// may not be read. A damaged file is a different message, said by its reader.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <string>

#include "platform/Files.h"

// The message for `problem` naming `path` (a very long path shortened in its
// middle); empty for FileProblem::None.
std::wstring FileProblemText(plat::FileProblem problem, const std::wstring& path);

// The message for the file at `path` when it cannot be read, else empty.
std::wstring UnreadableFileText(const std::wstring& path);
