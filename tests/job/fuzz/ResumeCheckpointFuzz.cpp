// mfg_resume.json is read back from a folder or a package's resume file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "job/ResumeCheckpoint.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

// A folder of this process for the file the folder reader reads, removed
// when the process ends.
const std::filesystem::path& Folder() {
    static const testsupport::TempDir folder;
    return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ResumeCheckpoint r;
    const bool parsed = ParseResumeCheckpoint(text, r);
    if (parsed) {
        // What was read writes out and reads back to the same positions.
        const std::string again = WriteResumeCheckpoint(
            r.slotType, r.layer1, r.pass1, r.polishPi, r.nextRegion, r.machineStartJson, r.docPath,
            r.modelHash, r.modelName, r.analysisKey, r.partKey);
        ResumeCheckpoint back;
        // The model lines are written only with a hash.
        const std::string name = r.modelHash.empty() ? std::string() : r.modelName;
        if (r.slotType.find_first_of("\"\\\n") == std::string::npos &&
            (!ParseResumeCheckpoint(again, back) || back.nextRegion != r.nextRegion ||
             back.docPath != r.docPath || back.modelHash != r.modelHash || back.modelName != name ||
             back.machineStartJson != r.machineStartJson || back.analysisKey != r.analysisKey ||
             back.partKey != r.partKey))
            __builtin_trap();
    }
    // The same bytes as a folder's file: a text without CR reads as it
    // parses, and nothing is ever taken for a valid checkpoint that does not
    // parse as one.
    if (Folder().empty()) return 0;
    {
        std::ofstream out(Folder() / "mfg_resume.json", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    ResumeCheckpoint fromFile;
    const CheckpointRead read = ReadResumeCheckpointFile(plat::FromPath(Folder()), fromFile);
    if (read != CheckpointRead::Ok && read != CheckpointRead::Invalid) __builtin_trap();
    if (text.find('\r') == std::string_view::npos && (read == CheckpointRead::Ok) != parsed)
        __builtin_trap();
    if (read == CheckpointRead::Ok && fromFile.slotType.empty()) __builtin_trap();
    return 0;
}
