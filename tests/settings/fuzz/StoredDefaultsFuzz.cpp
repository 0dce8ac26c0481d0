// The engraving pane's stored defaults come from a profile anyone can edit:
// any bytes load, and what a load writes back loads again to the same
// counts with nothing to name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "document/RecipeRecord.h"
#include "job/SystemSettings.h"
#include "platform/Profile.h"
#include "settings/EngravingDefaults.h"

namespace {

// A folder of its own for the profile, removed when the process ends.
struct FuzzProfileDir {
    std::filesystem::path dir;
    FuzzProfileDir() {
        // Memory-backed where there is one: every profile write syncs the file.
        char shm[] = "/dev/shm/orvo_fuzz_defaults_XXXXXX";
        char tmp[] = "/tmp/orvo_fuzz_defaults_XXXXXX";
        const char* name = mkdtemp(shm);
        if (!name) name = mkdtemp(tmp);
        if (!name) std::abort();
        dir = name;
    }
    ~FuzzProfileDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::filesystem::path FuzzProfilePath() {
    static const FuzzProfileDir folder;
    return folder.dir / "profile.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = FuzzProfilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    plat::Profile::Instance().SetPath(path);
    int32_t mode = 0;
    const SlicingParams s = settings::LoadSlicingDefaults(mode);
    const PlanParams p = settings::LoadPlanDefaults();
    (void)syscfg::StoredProblemsNotice(settings::StoredDefaultsProblems());

    int32_t again = 0;
    const SlicingParams s2 = settings::LoadSlicingDefaults(again);
    const PlanParams p2 = settings::LoadPlanDefaults();
    if (!settings::StoredDefaultsProblems().empty()) __builtin_trap();
    // Counts are written in full; other numbers with fewer digits.
    if (s2.layers != s.layers || s2.hatchCount != s.hatchCount ||
        p2.cleanInterval != p.cleanInterval || p2.finishCount != p.finishCount || again != mode)
        __builtin_trap();
    return 0;
}
