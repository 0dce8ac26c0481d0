#pragma once
// Diagnostics of the DXF writers: DBG records of the session log for files
// that could not be written and for records skipped because a coordinate was
// not a finite number in the format's range. Internal to the toolkit.
#include <cstddef>
#include <filesystem>

#include "engraving/toolkit/DxfTextBuffer.h"

// DBG "Engraving"/"DxfWriteFailed" {"file":...,"result":n,"errno":n}.
void LogDxfWriteFailure(const std::filesystem::path& path, DxfWriteResult result, int err);
// DBG "Engraving"/"DxfSkipInvalid" {"file":...,"skipped":n}.
void LogDxfSkippedRecords(const std::filesystem::path& path, size_t skipped);
