// Recipe files (system and user .mfg collections) and the pen lists in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/RecipeCollection.h"
#include "document/RecipeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecipeCollection recipes;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    recipes.LoadFromText(bytes);
    for (const auto& [name, record] : recipes.recipes) {
        // Quoted in the import report: found where the reader found it.
        const std::string layers = MfgRecipeValueText(bytes, name, "slicing", "layers");
        // (A line break inside it was read without the carriage return before it.)
        if (!layers.empty() && layers.find('\n') == std::string::npos &&
            bytes.find(layers) == std::string::npos)
            __builtin_trap();
        for (const std::string* pens :
             {&record.plan.strMainPenNo, &record.plan.strCleanPenNo, &record.plan.strFinishPenNo})
            if (ParsePenNumberList(*pens, 1).empty()) __builtin_trap();
    }
    return 0;
}
