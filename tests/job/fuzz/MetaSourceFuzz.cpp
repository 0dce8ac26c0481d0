// The "source" block of an output folder's engraving_meta.json: what the
// start-up question, the resume, the batch check and the package export
// take for the model an analysis was made from.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engraving/toolkit/EngravingMeta.h"
#include "job/ResumeCheckpoint.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace {

// Removed when the process ends.
const std::filesystem::path& MetaSourceFuzzFolder() {
    static const testsupport::TempDir folder;
    return folder.path();
}

// A text the meta writer keeps as it stands apart from the quote and the
// backslash (no control character, valid UTF-8): such a text reads back.
bool WrittenAsItStands(const std::string& s) {
    std::string expected;
    for (const char c : s) {
        if (c == '"' || c == '\\') expected += '\\';
        expected += c;
    }
    return JsonEscapeText(s, JsonEscapeRule::Strict) == expected;
}

bool SameIdentity(const SourceIdentity& a, const SourceIdentity& b) {
    return a.kind == b.kind && a.doc_path == b.doc_path && a.doc_path_norm == b.doc_path_norm &&
           a.display_name == b.display_name && a.geom_hash == b.geom_hash &&
           a.params_hash == b.params_hash && a.node_count == b.node_count &&
           a.vertex_count_total == b.vertex_count_total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OrvoLogService::Instance().SuspendFileSinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SourceIdentity parsed;
    const bool found = ParseMetaSourceBlock(text, parsed);
    if (found && parsed.geom_hash.empty()) __builtin_trap();
    if (MetaSourceFuzzFolder().empty()) return 0;
    const std::wstring folder = plat::FromPath(MetaSourceFuzzFolder());

    // The file reader finds what the parser finds in the same bytes.
    {
        std::ofstream out(MetaSourceFuzzFolder() / "input_meta.json",
                          std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    SourceIdentity fromFile;
    if (ReadMetaSourceBlock(folder, L"input_meta.json", fromFile) != found ||
        !SameIdentity(fromFile, parsed))
        __builtin_trap();

    // An identity the analysis writes reads back the same, whatever its
    // texts hold (quotes, backslashes, braces as in "/jobs/{2026}/").
    if (!found) return 0;
    for (const std::string* s : {&parsed.kind, &parsed.doc_path, &parsed.doc_path_norm,
                                 &parsed.display_name, &parsed.geom_hash, &parsed.params_hash})
        if (!WrittenAsItStands(*s)) return 0;
    SourceIdentity braced = parsed;
    for (std::string* s : {&braced.kind, &braced.doc_path, &braced.doc_path_norm,
                           &braced.display_name, &braced.geom_hash, &braced.params_hash})
        *s = "}" + *s + "{";
    for (const SourceIdentity* written : {&parsed, &braced}) {
        EngravingMetaArgs args;
        args.folder = folder + L"/";
        args.source = written;
        if (!WriteEngravingMeta(args)) __builtin_trap();
        SourceIdentity back;
        if (!ReadMetaSourceBlock(folder, L"engraving_meta.json", back) ||
            !SameIdentity(back, *written))
            __builtin_trap();
    }
    return 0;
}
