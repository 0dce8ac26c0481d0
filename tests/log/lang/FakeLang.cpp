// A tiny language library for the string-table tests: a few texts in English,
// one id present but empty, everything else absent.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) const char* OrvoLangString(uint32_t id) {
    switch (id) {
        case 41002:
            return "Undo";
        case 41003:
            return "";  // present but empty: the program's text must be used
        case 41004:
            return "Imported: %s";
        case 45292:
            return "Group %d \xE2\x80\x94 \xE7\xBE\xA4";  // UTF-8 beyond ASCII
        case 42002:
            return "Open";  // a ribbon label
        case 49999:
            return "Only in the language library";
        default:
            return nullptr;
    }
}
