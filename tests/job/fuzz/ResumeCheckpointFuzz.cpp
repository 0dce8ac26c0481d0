// mfg_resume.json is read back from a folder or a package's resume file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/ResumeCheckpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ResumeCheckpoint r;
    if (ParseResumeCheckpoint(text, r)) {
        // What was read writes out and reads back to the same positions.
        const std::string again = WriteResumeCheckpoint(
            r.slotType, r.layer1, r.pass1, r.polishPi, r.nextRegion, r.machineStartJson, r.docPath);
        ResumeCheckpoint back;
        if (r.slotType.find_first_of("\"\\\n") == std::string::npos &&
            (!ParseResumeCheckpoint(again, back) || back.nextRegion != r.nextRegion ||
             back.docPath != r.docPath))
            __builtin_trap();
    }
    return 0;
}
