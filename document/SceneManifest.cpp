#include "document/SceneManifest.h"

#include <Standard_Failure.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "document/SceneModel.h"
#include "log/JsonText.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

std::string ManifestEscape(const std::wstring& text) {
    return JsonEscapeText(plat::WideToUtf8(text));
}

const char* ManifestBool(bool v) {
    return v ? "true" : "false";
}

std::string ManifestNum(double v) {
    return plat::FormatStreamDefault(v);
}

// The twelve values gp_Trsf::SetValues takes: per row the rotation entries
// times the scale factor, then the row's translation.
std::string ManifestTransformText(const gp_Trsf& t) {
    double v[12];
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 4; ++col) v[(row - 1) * 4 + (col - 1)] = t.Value(row, col);
    return plat::CFormat(
        "[%.10g,%.10g,%.10g,%.10g, %.10g,%.10g,%.10g,%.10g, %.10g,%.10g,%.10g,%.10g]", v[0], v[1],
        v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

void WriteManifestNode(std::string& out, const SceneNode& n, const TextureCopyNames& copyNames) {
    const TextureMappingParams& t = n.texture;
    std::string texPath;
    if (!t.texturePath.empty()) {
        auto it = copyNames.find(t.texturePath);
        const std::wstring copyName =
            it != copyNames.end() ? it->second : plat::FileNameOf(t.texturePath);
        texPath = "textures/" + ManifestEscape(copyName);
    }

    const std::string in = "      ";
    out += "    {\n";
    out += in + "\"id\": " + std::to_string(n.id) + ",\n";
    out += in + "\"parentId\": " + std::to_string(n.parentId) + ",\n";
    out += in + "\"name\": \"" + ManifestEscape(n.name) + "\",\n";
    out += in + "\"type\": \"" + (n.IsGroup() ? "Group" : "Primitive") + "\",\n";
    out += in + "\"r\": " + ManifestNum(n.colour.r) + ", \"g\": " + ManifestNum(n.colour.g) +
           ", \"b\": " + ManifestNum(n.colour.b) + ",\n";
    out += in + "\"visible\": " + ManifestBool(n.visible) + ",\n";
    out += in + "\"sourceExt\": \"" + ManifestEscape(n.sourceExt) + "\",\n";
    out += in + "\"mfgRecipeId\": \"" + ManifestEscape(n.mfgRecipeId) + "\",\n";
    out += in + "\"zTop\": " + ManifestNum(n.zTop) + ",\n";
    out += in + "\"zBottom\": " + ManifestNum(n.zBottom) + ",\n";
    out += in + "\"transform\": " + ManifestTransformText(n.transform) + ",\n";
    out += in + "\"scaleXYZ\": [" + ManifestNum(n.scaleXYZ[0]) + "," + ManifestNum(n.scaleXYZ[1]) +
           "," + ManifestNum(n.scaleXYZ[2]) + "],\n";
    out += in + "\"tex_enabled\": " + ManifestBool(t.enabled) + ",\n";
    out += in + "\"tex_mappingSource\": " + std::to_string(t.mappingSource) + ",\n";
    out += in + "\"tex_requestedSource\": " + std::to_string(t.requestedSource) + ",\n";
    out += in + "\"tex_fitMode\": " + std::to_string(t.fitMode) + ",\n";
    out += in + "\"tex_oobPolicy\": " + std::to_string(t.oobPolicy) + ",\n";
    out += in + "\"tex_scaleAnchor\": " + std::to_string(t.scaleAnchor) + ",\n";
    out += in + "\"tex_offsetXmm\": " + ManifestNum(t.offsetXmm) + ",\n";
    out += in + "\"tex_offsetYmm\": " + ManifestNum(t.offsetYmm) + ",\n";
    out += in + "\"tex_metaDpi\": " + ManifestNum(t.metaDpi) + ",\n";
    out += in + "\"tex_dpi\": " + ManifestNum(t.dpi) + ",\n";
    out += in + "\"tex_useNativeUV\": " + ManifestBool(t.useNativeUV) + ",\n";
    out += in + "\"tex_alignToModelCenter\": " + ManifestBool(t.alignToModelCenter) + ",\n";
    out += in + "\"tex_path\": \"" + texPath + "\",\n";
    out += in + "\"tex_path_abs\": \"" + ManifestEscape(t.texturePath) + "\"\n";
    out += "    }";
}

// --- Reading ---------------------------------------------------------------

// The end of the object whose opening brace is at `open` (the position of
// its closing brace), skipping quoted strings with their escapes; npos when
// it never closes.
size_t ManifestMatchBrace(std::string_view text, size_t open) {
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{')
            ++depth;
        else if (c == '}' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// A whole number from the raw text (leading blanks allowed, trailing
// characters ignored); false when it does not start with a number or lies
// outside the 32-bit range.
bool ManifestParseInt(const std::string& raw, int32_t& out) {
    size_t used = 0;
    const long long v = plat::ParseInt64(raw, &used);
    if (used == 0 || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A finite decimal number from the raw text; false otherwise ("nan" and
// "inf" count as unreadable: they would poison every later computation).
bool ManifestParseDouble(std::string_view raw, double& out, size_t* usedOut = nullptr) {
    size_t used = 0;
    const double v = plat::ParseDouble(raw, &used);
    if (used == 0 || !std::isfinite(v)) return false;
    out = v;
    if (usedOut) *usedOut = used;
    return true;
}

bool ManifestSkip(char c, bool lineBreaks) {
    return c == ' ' || c == '\t' || (lineBreaks && (c == '\r' || c == '\n'));
}

// Up to `count` numbers of the array after the first "key": needle, stored
// into `values` as they are read. Returns false when a number cannot be read
// (values read before it are already stored). A missing key or bracket reads
// nothing and returns true with `found` false.
bool ManifestReadArray(std::string_view obj, std::string_view key, double* values, int count,
                       bool lineBreaks, bool& found, int& read) {
    found = false;
    read = 0;
    const std::string needle = "\"" + std::string(key) + "\":";
    const size_t at = obj.find(needle);
    if (at == std::string_view::npos) return true;
    const size_t open = obj.find('[', at + needle.size());
    if (open == std::string_view::npos) return true;
    found = true;
    size_t pos = open + 1;
    for (int i = 0; i < count; ++i) {
        while (pos < obj.size() && ManifestSkip(obj[pos], lineBreaks)) ++pos;
        if (pos < obj.size() && obj[pos] == ']') break;
        size_t used = 0;
        double v = 0.0;
        if (pos >= obj.size() || !ManifestParseDouble(obj.substr(pos), v, &used)) return false;
        values[i] = v;
        ++read;
        pos += used;
        while (pos < obj.size() && obj[pos] != ',' && obj[pos] != ']') ++pos;
        if (pos >= obj.size() || obj[pos] == ']') break;
        ++pos;  // past the comma
    }
    return true;
}

void ManifestReadTransform(std::string_view obj, ManifestNodeRecord& rec) {
    // Identity rows; values the text leaves out keep these.
    double m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    bool found = false;
    int read = 0;
    if (!ManifestReadArray(obj, "transform", m, 12, true, found, read) || !found) return;
    // A placement that moves or scales a part beyond any scene would give it
    // a box past the range of numbers (or no usable box at all).
    for (const double v : m) {
        if (!plat::WithinSceneLimit(v)) {
            rec.placementRejected = true;
            return;
        }
    }
    try {
        gp_Trsf t;
        t.SetValues(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
        rec.placement = t;
    } catch (const Standard_Failure&) {
        // A singular matrix: no placement can be made of it.
        rec.placement = gp_Trsf();
        rec.placementRejected = true;
    }
}

// Reads one node object; false when the node is to be dropped.
bool ManifestReadNode(std::string_view obj, ManifestNodeRecord& rec) {
    const std::string idRaw = ReadJsonRawValue(obj, "id");
    if (idRaw.empty() || !ManifestParseInt(idRaw, rec.id)) return false;
    const std::string parentRaw = ReadJsonRawValue(obj, "parentId");
    if (parentRaw.empty() || !ManifestParseInt(parentRaw, rec.parentId)) return false;

    const auto text = [&](std::string_view key, std::wstring& field) {
        const std::string raw = ReadJsonRawValue(obj, key);
        if (!raw.empty()) field = plat::Utf8ToWide(raw);
    };
    // A present value that is not a number drops the node.
    const auto number = [&](std::string_view key, double& field) {
        const std::string raw = ReadJsonRawValue(obj, key);
        return raw.empty() || ManifestParseDouble(raw, field);
    };
    const auto flag = [&](std::string_view key, bool& field) {
        const std::string raw = ReadJsonRawValue(obj, key);
        if (!raw.empty()) field = raw == "true";
    };
    // An unreadable value keeps the default.
    const auto optionalInt = [&](std::string_view key, int32_t& field) {
        const std::string raw = ReadJsonRawValue(obj, key);
        if (!raw.empty()) ManifestParseInt(raw, field);
        return !raw.empty();
    };
    const auto optionalDouble = [&](std::string_view key, double& field) {
        const std::string raw = ReadJsonRawValue(obj, key);
        if (!raw.empty()) ManifestParseDouble(raw, field);
    };

    text("name", rec.name);
    rec.isGroup = ReadJsonRawValue(obj, "type") == "Group" ? 1 : 0;
    if (!number("r", rec.r) || !number("g", rec.g) || !number("b", rec.b)) return false;
    flag("visible", rec.visible);
    text("sourceExt", rec.sourceExt);
    text("mfgRecipeId", rec.mfgRecipeId);
    if (rec.mfgRecipeId.empty()) rec.mfgRecipeId = L"default";
    if (!number("zTop", rec.zTop) || !number("zBottom", rec.zBottom)) return false;
    text("texturePath", rec.legacyTexturePath);
    ManifestReadTransform(obj, rec);
    {
        bool found = false;
        int read = 0;
        ManifestReadArray(obj, "scaleXYZ", rec.scaleXYZ, 3, false, found, read);
    }
    flag("tex_enabled", rec.texEnabled);
    double dpi = rec.texDpi;
    if (!number("tex_dpi", dpi)) return false;
    rec.texDpi = static_cast<float>(dpi);
    flag("tex_useNativeUV", rec.useNativeUV);
    flag("tex_alignToModelCenter", rec.alignToModelCenter);
    text("tex_path", rec.texPath);
    text("tex_path_abs", rec.texPathAbs);
    const bool hasMappingSource = optionalInt("tex_mappingSource", rec.mappingSource);
    optionalInt("tex_requestedSource", rec.requestedSource);
    optionalInt("tex_fitMode", rec.fitMode);
    optionalInt("tex_oobPolicy", rec.oobPolicy);
    optionalInt("tex_scaleAnchor", rec.scaleAnchor);
    optionalDouble("tex_offsetXmm", rec.offsetXmm);
    optionalDouble("tex_offsetYmm", rec.offsetYmm);
    optionalDouble("tex_metaDpi", rec.metaDpi);
    if (!hasMappingSource) rec.mappingSource = rec.useNativeUV ? 1 : 0;
    return true;
}

}  // namespace

std::string WriteManifestJson(const SceneModel* scene, const TextureCopyNames& copyNames) {
    if (!scene) return "{}";
    std::string out = "{\n  \"version\": 4,\n";
    if (scene->analysisMode == 0 || scene->analysisMode == 1)
        out += "  \"analysisMode\": " + std::to_string(scene->analysisMode) + ",\n";
    out += "  \"nodes\": [\n";
    bool first = true;
    for (const SceneNode& n : scene->nodes) {
        if (!first) out += ",\n";
        first = false;
        WriteManifestNode(out, n, copyNames);
    }
    out += "\n  ]\n}\n";
    return out;
}

std::string ReadJsonRawValue(std::string_view text, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\":";
    const size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::string();
    size_t pos = at + needle.size();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < text.size() && text[pos] == '"')
        return JsonReadStringFrom(text, pos + 1, JsonUnknownEscape::KeepBackslash);
    const size_t end = text.find_first_of(",}]\n", pos);
    std::string out = std::string(
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

bool ReadManifestJson(std::string_view text, std::vector<ManifestNodeRecord>& records) {
    records.clear();
    const size_t nodesAt = text.find("\"nodes\"");
    if (nodesAt == std::string_view::npos) return false;
    size_t pos = text.find('[', nodesAt);
    if (pos == std::string_view::npos) return false;
    // Every later object counts as a node: the writer puts "nodes" last.
    while (true) {
        const size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const size_t close = ManifestMatchBrace(text, open);
        if (close == std::string_view::npos) break;
        ManifestNodeRecord rec;
        if (ManifestReadNode(text.substr(open, close - open + 1), rec))
            records.push_back(std::move(rec));
        pos = close + 1;
    }
    return !records.empty();
}

ManifestRepair RepairManifestHierarchy(std::vector<ManifestNodeRecord>& records) {
    ManifestRepair repair;

    // Ids: positive and unique; the first record of an id stays.
    std::unordered_set<int32_t> seen;
    std::vector<ManifestNodeRecord> kept;
    kept.reserve(records.size());
    for (ManifestNodeRecord& rec : records) {
        // The largest id leaves no room for the scene's next id.
        if (rec.id <= 0 || rec.id == INT32_MAX || !seen.insert(rec.id).second) {
            repair.droppedIds.push_back(rec.id);
            continue;
        }
        kept.push_back(std::move(rec));
    }
    records = std::move(kept);

    std::unordered_map<int32_t, size_t> index;
    for (size_t i = 0; i < records.size(); ++i) index[records[i].id] = i;

    const auto moveToTop = [&](ManifestNodeRecord& rec) {
        rec.parentId = -1;
        repair.reparentedIds.push_back(rec.id);
    };

    // Parents: an existing group other than the node itself.
    for (ManifestNodeRecord& rec : records) {
        if (rec.parentId == -1) continue;
        auto it = index.find(rec.parentId);
        if (rec.parentId == rec.id || it == index.end() || records[it->second].isGroup != 1)
            moveToTop(rec);
    }

    // Cycles: walk up from each node not yet settled, marking the walk. A
    // walk that meets itself has found a cycle, which is cut at its first
    // member in file order; a walk that reaches the top or a settled node
    // settles every node on it. Each node is walked once, so deep trees and
    // long loops cost linear time.
    enum : uint8_t { kUnseen, kOnWalk, kSettled };
    std::vector<uint8_t> state(records.size(), kUnseen);
    std::vector<size_t> walk;
    for (size_t start = 0; start < records.size(); ++start) {
        if (state[start] != kUnseen) continue;
        walk.clear();
        for (size_t cur = start;;) {
            state[cur] = kOnWalk;
            walk.push_back(cur);
            if (records[cur].parentId == -1) break;
            const size_t next = index.at(records[cur].parentId);
            if (state[next] == kSettled) break;
            if (state[next] == kOnWalk) {
                const auto cycle = std::find(walk.begin(), walk.end(), next);
                moveToTop(records[*std::min_element(cycle, walk.end())]);
                break;
            }
            cur = next;
        }
        for (size_t i : walk) state[i] = kSettled;
    }
    return repair;
}

int32_t ManifestTreeDepth(const std::vector<ManifestNodeRecord>& records) {
    std::unordered_map<int32_t, size_t> index;
    for (size_t i = 0; i < records.size(); ++i) index.emplace(records[i].id, i);
    // Each node's level, found once: a walk goes up to the top or to a node
    // already known, then sets the levels on its way back down.
    std::vector<int32_t> level(records.size(), 0);
    std::vector<size_t> walk;
    int32_t deepest = 0;
    for (size_t start = 0; start < records.size(); ++start) {
        walk.clear();
        int32_t base = 0;
        for (size_t cur = start; level[cur] == 0;) {
            walk.push_back(cur);
            if (walk.size() > records.size()) break;  // a cycle: counted from here
            const auto it =
                records[cur].parentId == -1 ? index.end() : index.find(records[cur].parentId);
            if (it == index.end()) break;
            cur = it->second;
            if (level[cur] != 0) base = level[cur];
        }
        for (size_t k = walk.size(); k-- > 0;) {
            if (level[walk[k]] == 0)
                level[walk[k]] = ++base;
            else
                base = level[walk[k]];
        }
        deepest = std::max(deepest, level[start]);
    }
    return deepest;
}
