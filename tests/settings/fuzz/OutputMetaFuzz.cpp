// engraving_meta.json in an output folder may be truncated, cut inside a
// list or hold anything: the stream scans (at any chunking), the head
// readers and the file readers take any bytes. The stream and the file
// must agree.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "settings/OutputMeta.h"
#include "support/TestSupport.h"

namespace {

settings::MetaChunkReader Chunks(std::string_view text, size_t step) {
    // The position is shared because a copied reader must continue where the first stopped; text
    // is a view, so its bytes must outlive the reader.
    auto at = std::make_shared<size_t>(0);
    return [text, step, at](char* buffer, size_t size) {
        // At the end of the text this is 0, which tells the scan to stop.
        const size_t n = std::min({step, size, text.size() - *at});
        std::copy_n(text.data() + *at, n, buffer);
        *at += n;
        return n;
    };
}

// Removed when the process ends.
const std::string& Folder() {
    static const testsupport::TempDir dir;
    static const std::string folder = dir.path().string() + "/";
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the chunk size, 1 to 13 bytes, so names and numbers get split at many
    // places; the rest is the file text.
    const size_t step = 1 + data[0] % 13;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const int32_t max = settings::ScanMaxLayer(Chunks(text, step));
    // The result must not be negative and must not depend on where the chunks are cut.
    if (max < 0 || max != settings::ScanMaxLayer(Chunks(text, text.size() + 1))) __builtin_trap();
    std::vector<int32_t> a, b;
    const int ra = settings::ScanArrayValues(Chunks(text, step), "clean_files", "layer", a);
    const int rb = settings::ScanArrayValues(Chunks(text, 4096), "clean_files", "layer", b);
    if (ra != rb || a != b || ra < settings::kArrayUnterminated || ra > settings::kArrayRead)
        __builtin_trap();
    int32_t n = 0;
    double d = 0;
    (void)settings::HeadInt(text, "n_layers", n);
    (void)settings::HeadNumber(text, "clean_z_offset_mm", d);
    (void)settings::HeadGeneratedAt(text);

    // The file readers get the same bytes as the streams above, so their results can be compared;
    // the file is closed before they open it.
    const std::string path = Folder() + "engraving_meta.json";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const std::wstring folder = plat::Utf8ToWide(Folder());
    std::vector<int32_t> clean;
    int32_t polish = 0, layers = 0, passes = 0, maxLayer = 0;
    const bool cleanOk = settings::ReadMetaCleanLayers(folder, clean);
    // The file reader must succeed exactly when the stream scan returned 0 or more, and its layers
    // must come sorted.
    if (cleanOk != (ra >= 0) || !std::is_sorted(clean.begin(), clean.end())) __builtin_trap();
    (void)settings::CountMetaPolishPasses(folder, polish);
    if (polish < 0) __builtin_trap();
    (void)settings::ReadMetaSummary(folder, layers, passes, maxLayer);
    // Has to hold even where the summary itself reports failure, since its return value is
    // ignored.
    if (maxLayer != max) __builtin_trap();
    (void)settings::ReadMetaNumber(folder, "polish_z_final_mm", d);
    (void)settings::ReadMetaGeneratedAt(folder);
    return 0;
}
