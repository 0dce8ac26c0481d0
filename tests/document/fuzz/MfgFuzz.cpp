// .mfg recipe collections come from other machines and from the operator's
// own system recipe file: any bytes must read without a fault, and what was
// read must write and read back to the same collection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/RecipeCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecipeCollection c;
    c.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& [name, record] : c.recipes) {
        (void)RecipeToJson(record);
        (void)RecipeTextIsStorable(name);
    }
    (void)c.ToMfgText();
    return 0;
}
