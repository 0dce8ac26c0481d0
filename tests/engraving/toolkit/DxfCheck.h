#pragma once
// Runs dxf_check.py (ezdxf, an independent reader) on a DXF file and parses
// its JSON answer, so tests can compare what a writer was given with what a
// third-party reader finds in the file.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dxfcheck {

using Xyz = std::array<double, 3>;

struct Result {
    bool ok = false;                    // the script ran and ezdxf read the file
    std::string error;                  // what went wrong otherwise (script output)
    std::string acadver;                // "AC1009"
    int insunits = -1;                  // 4 = millimetres
    std::map<std::string, int> counts;  // entity type -> count
    std::vector<std::vector<Xyz>> polylines;
    std::vector<Xyz> points;
};

Result Read(const std::filesystem::path& file);

// Minimal JSON reader for the tests (objects, arrays, strings, numbers,
// true/false/null). Returns false on malformed text.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<JsonValue> items;                            // Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Object, in file order
    const JsonValue* Get(const std::string& key) const;
};
bool ParseJson(const std::string& text, JsonValue& out);

}  // namespace dxfcheck
