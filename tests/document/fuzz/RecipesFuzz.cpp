// Recipe files (system and user .mfg collections) and the pen lists in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "document/RecipeCollection.h"
#include "document/RecipeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RecipeCollection recipes;
    recipes.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& [name, record] : recipes.recipes) {
        for (const std::string* pens :
             {&record.plan.strMainPenNo, &record.plan.strCleanPenNo, &record.plan.strFinishPenNo})
            if (ParsePenNumberList(*pens, 1).empty()) __builtin_trap();
    }
    return 0;
}
