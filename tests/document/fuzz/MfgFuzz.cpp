// .mfg recipe collections come from other machines and from the operator's
// own system recipe file: any bytes must read without a fault, and what was
// read must write and read back, whole, to the same collection (an export
// rewrites the system file from what was read), and nothing of the written
// text may count as not kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/RecipeCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecipeCollection c;
    std::vector<MfgUnreadPiece> unread, notKept;
    const bool whole =
        c.LoadFromText(std::string(reinterpret_cast<const char*>(data), size), &unread, &notKept);
    if (whole != unread.empty()) __builtin_trap();
    if (!whole && !notKept.empty()) __builtin_trap();
    for (const auto& [name, record] : c.recipes) {
        (void)RecipeToJson(record);
        (void)RecipeTextIsStorable(name);
    }
    const std::string text = c.ToMfgText();
    // What the program writes it gives back as it stands.
    RecipeCollection back;
    if (!back.LoadFromText(text, nullptr, &notKept) || !notKept.empty()) __builtin_trap();
    if (back.recipes.size() != c.recipes.size() || back.assignments != c.assignments)
        __builtin_trap();
    for (const auto& [name, record] : c.recipes) {
        const auto it = back.recipes.find(name);
        if (it == back.recipes.end() || RecipeToJson(it->second) != RecipeToJson(record))
            __builtin_trap();
    }
    return 0;
}
