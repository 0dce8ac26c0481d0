// .mfg recipe collections come from other machines and from the operator's
// own system recipe file: any bytes must read without a fault, and what was
// read must write and read back, whole, to the same collection (an export
// rewrites the system file from what was read).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/RecipeCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecipeCollection c;
    std::vector<MfgUnreadPiece> unread;
    const bool whole =
        c.LoadFromText(std::string(reinterpret_cast<const char*>(data), size), &unread);
    if (whole != unread.empty()) __builtin_trap();
    for (const auto& [name, record] : c.recipes) {
        (void)RecipeToJson(record);
        (void)RecipeTextIsStorable(name);
    }
    const std::string text = c.ToMfgText();
    RecipeCollection back;
    if (!back.LoadFromText(text)) __builtin_trap();
    if (back.recipes.size() != c.recipes.size() || back.assignments != c.assignments)
        __builtin_trap();
    for (const auto& [name, record] : c.recipes) {
        const auto it = back.recipes.find(name);
        if (it == back.recipes.end() || RecipeToJson(it->second) != RecipeToJson(record))
            __builtin_trap();
    }
    return 0;
}
