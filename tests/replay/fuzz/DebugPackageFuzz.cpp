// A debug package comes from someone else's machine: whatever its archive
// bytes, entry names and meta.json, unpacking writes only inside its fresh
// folder, and every remap target stays inside that folder too.
//
// The first byte picks the input's form: 'Z' builds an archive from the rest
// (entries separated by "\n--\n", name and data by the first "\n"), so the
// fuzzer reaches the name checks at once; anything else is taken as the
// archive's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "replay/DebugPackageUnpack.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The package's folder, and a home for what the session log writes (its
// journal of the refused-entry records goes there, never into the user's
// folders): both removed when the process ends.
struct Sandboxes {
    testsupport::TempDir home, box;
    Sandboxes() {
        if (home.path() == box.path()) std::abort();  // no folder could be made
        for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
            ::setenv(v, home.path().c_str(), 1);
    }
};

const fs::path& Sandbox() {
    static const Sandboxes sandboxes;
    return sandboxes.box.path();
}

bool Inside(const fs::path& p, const fs::path& folder) {
    const fs::path rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path box = Sandbox();
    const fs::path zipPath = box / "in.zip";
    const fs::path root = box / "root";
    std::error_code ec;
    fs::remove_all(root, ec);

    if (!input.empty() && input[0] == 'Z') {
        ZipWriter w;
        std::string_view rest = input.substr(1);
        while (!rest.empty()) {
            const size_t sep = rest.find("\n--\n");
            const std::string_view item = rest.substr(0, sep);
            const size_t nl = item.find('\n');
            const std::string name(item.substr(0, nl));
            const std::string body(nl == std::string_view::npos ? std::string_view()
                                                                : item.substr(nl + 1));
            w.AddText(name, body);
            if (sep == std::string_view::npos) break;
            rest = rest.substr(sep + 4);
        }
        if (!w.Write(zipPath.wstring())) return 0;
    } else {
        std::ofstream(zipPath, std::ios::binary)
            .write(input.data(), static_cast<std::streamsize>(size));
    }

    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    ParsePathRemap(input, pairs);

    UnpackedDebugPackage out;
    if (UnpackDebugPackage(zipPath.wstring(), root.wstring(), out)) {
        const fs::path folder = out.folder;
        for (const auto& p : DebugPackageRemaps(out))
            if (!Inside(plat::ToPath(p.second), folder)) __builtin_trap();
    }
    // Nothing but the archive and the root folder in the sandbox, and
    // nothing in the root but package folders.
    for (const auto& e : fs::directory_iterator(box))
        if (e.path() != zipPath && e.path() != root) __builtin_trap();
    if (fs::exists(root))
        for (const auto& e : fs::directory_iterator(root))
            if (!e.is_directory() || e.is_symlink()) __builtin_trap();
    fs::remove_all(root, ec);
    return 0;
}
