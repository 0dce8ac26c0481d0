#pragma once
// The parameters of the run dialog's opening record (OP Engraving/
// PreviewOpen): {"folder":"...","layers":n,"hatches":n,"source":"folder"}.
// Any folder gives valid JSON, however long and whatever it holds.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>

// source is "folder" for a folder, "slcx" (with an empty folder) for a package.
std::string PreviewOpenParams(const std::wstring& folder, int32_t layers, int32_t hatches);
