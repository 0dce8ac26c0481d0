/*
 * Reads OBJ and MTL text line by line and turns it into triangle meshes, colours, texture paths
 * and per-material settings. ReadObjFile loads the colours first, feeds the OBJ lines in order to
 * an ObjParseState that gathers coordinates and per-part corner indices, and only after the last
 * line builds a triangulation for each part that has faces. The other entry points open and scan
 * their file on their own, so no state is carried from one call to the next. They share the
 * keyword matching, the number parsing and, for nearly all of them, the Guarded wrapper that turns
 * exceptions into an empty result.
 */
#include "document/ObjReader.h"

#include <Poly_Triangle.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <gp.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Text.h"

namespace {
namespace objrd {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Line buffers: a longer line is read in pieces, each piece a line of its own.
constexpr int kObjLineBytes = 2048;
constexpr int kMtlTextureLineBytes = 1024;
constexpr int kMtlColourLineBytes = 512;
constexpr int kMetaLineBytes = 512;
constexpr int kMtllibLineBytes = 1024;
// A longer library name is cut at this many bytes.
constexpr size_t kMtllibNameMax = 511;
constexpr int kRhinoLineBytes = 256;
// Size of the corner arrays in Face. Corners after the 32nd are not read, so one face gives at
// most 30 triangles.
constexpr int kMaxFaceCorners = 32;
constexpr int kProgressEveryLines = 500;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
// NUL counts as an end because the last line of a file, or a piece of an overlong line, has no
// newline. Parsing loops rely on this to stay inside the buffer.
bool IsLineEnd(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}
const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Folds only A to Z, so the result does not depend on the locale and UTF-8 bytes pass through
// unchanged.
char AsciiLowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `p` starts with keyword `kw` (ASCII case folded when anyCase) followed by a
// space, or by a tab when tabToo. Returns the text after the separator or null.
const char* MatchKeyword(const char* p, const char* kw, bool anyCase, bool tabToo = true) {
    size_t i = 0;
    // A text shorter than the keyword stops here too: its NUL differs from the keyword's
    // character, so nothing past the terminator is read.
    for (; kw[i]; ++i) {
        const char a = anyCase ? AsciiLowerChar(p[i]) : p[i];
        const char b = anyCase ? AsciiLowerChar(kw[i]) : kw[i];
        if (a != b) return nullptr;
    }
    // Demanding a separator keeps "v" from matching "vt" or "vn". A keyword directly followed by
    // the line end does not match either, so a bare "g" line leaves the current group in force.
    if (p[i] == ' ' || (tabToo && p[i] == '\t')) return p + i + 1;
    return nullptr;
}

// The text with trailing characters of code 32 or below removed.
std::string Trimmed(const char* p) {
    // The comparison below is made on unsigned char, since UTF-8 bytes above 127 could otherwise
    // be negative and be trimmed as if they were control characters.
    size_t n = std::strlen(p);
    while (n > 0 && static_cast<unsigned char>(p[n - 1]) <= 32) --n;
    return std::string(p, n);
}

// The text with trailing CR, LF, spaces and tabs removed.
std::string TrimmedLineEnd(const char* p) {
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == '\n' || IsBlank(p[n - 1]))) --n;
    return std::string(p, n);
}

// strtod after spaces and tabs: the default when the line ends first; 0 for
// text that is no number (as strtod gives it). Advances past what was read.
double ReadNumber(const char*& p, double fallback) {
    p = SkipBlanks(p);
    // Checked before parsing so that a short line is filled up with the fallback: "v 1 2" with
    // fallback 0 gives z = 0.
    if (IsLineEnd(*p)) return fallback;
    size_t used = 0;
    const double v = plat::ParseDouble(std::string_view(p), &used);
    // The caller's pointer moves along, which lets consecutive calls pick up x, y and z from one
    // line.
    p += used;
    return v;
}

// strtol of an index (white space skipped as strtol does). Advances.
long long ReadIndex(const char*& p) {
    size_t used = 0;
    const long long v = plat::ParseInt64(std::string_view(p), &used);
    p += used;
    return v;
}

// OBJ folder including its last separator, "./" when the path has none.
std::string BaseFolderOf(const std::string& path) {
    // Both separators are accepted, so "models/a.obj" gives "models/" and "models\a.obj" gives
    // "models\". The result can be put directly before a relative name.
    const size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return "./";
    return path.substr(0, sep + 1);
}

// True for a leading separator of either kind and for a drive letter with a colon, as in
// "C:/t.png". Such names are used as written instead of being joined to a folder.
bool IsAbsoluteName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    const char c = name[0];
    return name.size() >= 2 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

// Relative names written on Windows use backslashes; here '/' separates.
std::string RelativeWithSlashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// Writes a debug record naming the reader step that failed. A null message is logged as empty
// text, because building a std::string from null is not allowed.
void LogFailure(const char* step, const char* what) {
    const std::string params = "{\"step\":\"" + std::string(step) + "\",\"error\":\"" +
                               JsonEscapeText(what ? what : "") + "\"}";
    OrvoLogService::Instance().Debug("Model", "ObjReadFailed", nullptr, params.c_str());
}

// Runs one reader step; a geometry-kernel failure or exhausted memory is
// logged and reported as false instead of leaving the reader.
template <class Fn>
bool Guarded(const char* step, Fn&& fn) {
    try {
        // Must stand inside the try block: where the kernel converts signals, this lets one raised
        // within fn arrive as a Standard_Failure that the handler below can catch.
        OCC_CATCH_SIGNALS
        fn();
        return true;
    } catch (const Standard_Failure& e) {
        LogFailure(step, e.GetMessageString());
    } catch (const std::exception& e) {
        LogFailure(step, e.what());
    }
    // Reached only after a handler has logged the failure. The callers then clear their result, so
    // that a failed step is never half reported.
    return false;
}

void SetOk(bool* ok, bool value) {
    if (ok) *ok = value;
}

// A Kd component as Quantity_Color accepts it (it refuses values outside 0..1).
double ColourComponent(float c) {
    // NaN has to be tested first, as both comparisons below are false for it and it would be
    // passed on. Other values are clamped: -0.2 becomes 0 and 1.5 becomes 1.
    if (std::isnan(c)) return kObjDefaultGrey;
    return c < 0.0f ? 0.0 : (c > 1.0f ? 1.0 : static_cast<double>(c));
}

// ---- map_Kd options ----------------------------------------------------

struct MapOption {
    const char* name;
    // The first minArgs values are taken whatever they look like, such as "on"; further ones up to
    // maxArgs are taken only while they are numbers.
    int minArgs;
    int maxArgs;
};
// A token not listed here ends the option scan and is treated as the start of the file name.
constexpr MapOption kMapOptions[] = {
    {"-blendu", 1, 1}, {"-blendv", 1, 1}, {"-bm", 1, 1},      {"-boost", 1, 1},
    {"-cc", 1, 1},     {"-clamp", 1, 1},  {"-imfchan", 1, 1}, {"-mm", 2, 2},
    {"-o", 1, 3},      {"-s", 1, 3},      {"-t", 1, 3},       {"-texres", 1, 1},
};

// Start of the next token at or after `pos`, and its end.
size_t TokenStart(const std::string& s, size_t pos) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    return pos;
}
size_t TokenEnd(const std::string& s, size_t pos) {
    while (pos < s.size() && !IsBlank(s[pos])) ++pos;
    return pos;
}
// "Whole" refers to the token, not to integers: "0.5" passes, while "2nd.png" fails because
// parsing stops before its end. This tells an optional argument from a name that begins with a
// digit.
bool IsWholeNumber(const std::string& token) {
    size_t used = 0;
    plat::ParseDouble(std::string_view(token), &used);
    return used > 0 && used == token.size();
}

// The file name of a map_Kd argument with its leading options ("-s 1 1 1",
// "-clamp on" ...) removed. The argument is returned unchanged when removing
// them would leave no name.
std::string StripMapOptions(const std::string& arg) {
    // Each round removes one option with its arguments. For "-s 1 1 1 wood.png" the three numbers
    // go with "-s", the next token is no option, and "wood.png" is returned. For "-s 2 wood.png"
    // only the 2 is taken, because the last token is kept as the name.
    size_t pos = 0;
    for (;;) {
        const size_t start = TokenStart(arg, pos);
        const size_t end = TokenEnd(arg, start);
        const std::string token = arg.substr(start, end - start);
        const MapOption* option = nullptr;
        for (const MapOption& o : kMapOptions)
            if (token == o.name) option = &o;
        // The first token that is no option starts the name. The rest of the text is returned from
        // there in one piece, so a name with spaces survives.
        if (!option) break;
        size_t at = end;
        for (int k = 0; k < option->maxArgs; ++k) {
            const size_t vs = TokenStart(arg, at);
            const size_t ve = TokenEnd(arg, vs);
            if (TokenStart(arg, ve) >= arg.size()) {
                // This token is the last one: it is the file name.
                if (k < option->minArgs) return arg;
                break;
            }
            // Optional arguments end at the first token that is not a number: in "-o 1 2 my
            // file.png" the third value would be "my", so the name starts there.
            if (k >= option->minArgs && !IsWholeNumber(arg.substr(vs, ve - vs))) break;
            at = ve;
        }
        pos = at;
    }
    const size_t nameStart = TokenStart(arg, pos);
    return nameStart < arg.size() ? arg.substr(nameStart) : arg;
}

// ---- OBJ reading -------------------------------------------------------

struct PartRecord {
    std::string material;
    std::string group;
    // Indices are 1-based and already resolved and range-checked by Face; texture index 0 means
    // the corner has no texture coordinate.
    std::vector<int32_t> corners;  // (vertex index, texture index) pairs, three pairs per triangle
};

// Appends a new list entry, refusing counts the 32-bit indices cannot address.
void CheckIndexRoom(size_t count) {
    // The exception ends the whole read: Guarded catches it and ReadObjFile returns no parts.
    if (count >= static_cast<size_t>(INT32_MAX))
        throw std::length_error("OBJ index range exceeded");
}

// Corners with the same (vertex, texture) pair share one node, while a vertex used with two
// texture coordinates becomes two nodes, since a node holds one UV. A quad 1/1 2/2 3/3 4/4 arrives
// as six corners and leaves as four nodes and two triangles, 1 2 3 and 1 3 4.
opencascade::handle<Poly_Triangulation> BuildPartTriangulation(const PartRecord& record,
                                                               const std::vector<float>& verts,
                                                               const std::vector<float>& uvs) {
    const size_t cornerCount = record.corners.size() / 2;
    std::unordered_map<uint64_t, int32_t> pairNode;
    pairNode.reserve(cornerCount);
    std::vector<std::pair<int32_t, int32_t>> nodes;  // (vertex, texture) per node
    std::vector<int32_t> triNodes;
    triNodes.reserve(cornerCount);
    bool hasUV = false;
    for (size_t c = 0; c < cornerCount; ++c) {
        const int32_t v = record.corners[2 * c];
        const int32_t t = record.corners[2 * c + 1];
        // The vertex index fills the upper 32 bits and the texture index the lower 32, so
        // different pairs cannot give the same key.
        const uint64_t key =
            (static_cast<uint64_t>(static_cast<uint32_t>(v)) << 32) | static_cast<uint32_t>(t);
        // Poly_Triangulation counts nodes from 1, hence the + 1. When the pair is already known,
        // emplace inserts nothing and returns the node given to it earlier.
        auto [it, added] = pairNode.emplace(key, static_cast<int32_t>(nodes.size() + 1));
        if (added) {
            nodes.emplace_back(v, t);
            if (t >= 1) hasUV = true;
        }
        triNodes.push_back(it->second);
    }
    const size_t triCount = triNodes.size() / 3;
    // A null handle tells ReadObjImpl to leave the part out.
    if (nodes.empty() || triCount == 0) return {};
    CheckIndexRoom(triCount);

    opencascade::handle<Poly_Triangulation> tri = new Poly_Triangulation(
        static_cast<int>(nodes.size()), static_cast<int>(triCount), hasUV, Standard_False);
    // The 1-based file indices address the arrays directly, because entry 0 of both is a
    // placeholder.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto [v, t] = nodes[i];
        const int node = static_cast<int>(i + 1);
        tri->SetNode(node, gp_Pnt(verts[3 * v], verts[3 * v + 1], verts[3 * v + 2]));
        // Once the mesh has UV storage each node needs a value, so nodes without a texture
        // coordinate get (0, 0). The others have v flipped: 0.25 in the file is stored as 0.75.
        if (hasUV) {
            if (t >= 1)
                tri->SetUVNode(node,
                               gp_Pnt2d(uvs[2 * t], 1.0 - static_cast<double>(uvs[2 * t + 1])));
            else
                tri->SetUVNode(node, gp_Pnt2d(0.0, 0.0));
        }
    }
    for (size_t k = 0; k < triCount; ++k)
        tri->SetTriangle(static_cast<int>(k + 1),
                         Poly_Triangle(triNodes[3 * k], triNodes[3 * k + 1], triNodes[3 * k + 2]));
    return tri;
}

// The key of a part: group + "::" + material.
std::string ObjPartKey(const std::string& group, const std::string& material) {
    // Used both to register the default part and to look parts up, so the two must build the key
    // in the same way. Group "wall" with material "oak" gives "wall::oak".
    std::string key;
    key.reserve(group.size() + 2 + material.size());
    key.append(group).append("::").append(material);
    return key;
}

// State built up while the lines of one OBJ are read. Lines must be fed in file order, because a
// face refers to the vertices seen so far and goes to the part selected last.
struct ObjParseState {
    // The swap is a quarter turn about the X axis, not a mirroring, so the winding of the faces
    // stays valid.
    bool yUpSwap = false;
    std::vector<float> verts;  // xyz per vertex; entry 0 is a placeholder
    std::vector<float> uvs;    // uv per texture coordinate; entry 0 is a placeholder
    std::vector<PartRecord> parts;
    std::unordered_map<std::string, size_t> partByKey;  // group + "::" + material
    std::string group = kObjDefaultName;
    // An index rather than a pointer, since adding to parts may move its records in memory. 0 is
    // the default part.
    size_t current = 0;

    // The placeholder is subtracted, so it must already be in place: with an empty array this
    // unsigned result would wrap around.
    size_t VertexCount() const { return verts.size() / 3 - 1; }
    size_t TexCount() const { return uvs.size() / 2 - 1; }

    void SelectPart(const std::string& material) {
        const std::string key = ObjPartKey(group, material);
        auto it = partByKey.find(key);
        // A pair seen before is continued rather than duplicated. With the group unchanged, the
        // sequence oak, pine, oak gives two parts, and the last faces join the first of them.
        if (it == partByKey.end()) {
            parts.push_back(PartRecord{material, group, {}});
            it = partByKey.emplace(key, parts.size() - 1).first;
        }
        current = it->second;
    }

    void Face(const char* p) {
        int32_t cv[kMaxFaceCorners];
        int32_t ct[kMaxFaceCorners];
        int n = 0;
        // The counts are taken at this line, because negative indices count back from the latest
        // element read before the face.
        const long long nv = static_cast<long long>(VertexCount());
        const long long nt = static_cast<long long>(TexCount());
        while (n < kMaxFaceCorners) {
            p = SkipBlanks(p);
            if (IsLineEnd(*p)) break;
            long long vi = ReadIndex(p);
            // OBJ indices start at 1, so a zero, or text that reads as zero, ends the corner list.
            // The corners before it are kept.
            if (vi == 0) break;
            long long ti = 0;
            // Handles "5/2", "5/2/7" and "5//7". In the last form the second slash follows at
            // once, so the texture index stays 0.
            if (*p == '/') {
                ++p;
                if (*p != '/') ti = ReadIndex(p);
                if (*p == '/') {
                    ++p;
                    ReadIndex(p);  // normal index: read and dropped
                }
            }
            // Relative index: with 8 vertices read, -1 becomes 8 + 1 - 1 = 8, the latest one.
            if (vi < 0) vi = nv + 1 + vi;
            // A vertex index outside the list is replaced by 1, so every stored index can be used
            // to address verts without another check.
            if (vi < 1 || vi > nv) vi = 1;
            if (ti < 0) ti = nt + 1 + ti;
            // An unusable texture index only drops the texture coordinate of this corner; the
            // corner itself stays.
            if (ti < 0 || ti > nt) ti = 0;
            cv[n] = static_cast<int32_t>(vi);
            ct[n] = static_cast<int32_t>(ti);
            ++n;
        }
        // Before any vertex every index would name a vertex that does not exist.
        if (nv == 0 || n < 3) return;
        std::vector<int32_t>& corners = parts[current].corners;
        // Triangles fan out from the first corner: five corners give 0 1 2, 0 2 3 and 0 3 4. All
        // keep the winding of the face.
        for (int k = 1; k + 1 < n; ++k) {
            const int order[3] = {0, k, k + 1};
            for (int c : order) {
                corners.push_back(cv[c]);
                corners.push_back(ct[c]);
            }
        }
    }

    void Line(const char* line) {
        // Dispatches one line by its keyword; a line that matches none of them is ignored. Leading
        // blanks are allowed.
        const char* p = SkipBlanks(line);
        if (const char* r = MatchKeyword(p, "v", false, false)) {
            CheckIndexRoom(VertexCount() + 1);
            // Missing coordinates become 0, and anything after the third number is not read.
            const float x = static_cast<float>(ReadNumber(r, 0.0));
            const float y = static_cast<float>(ReadNumber(r, 0.0));
            const float z = static_cast<float>(ReadNumber(r, 0.0));
            if (yUpSwap)
                verts.insert(verts.end(), {x, -z, y});
            else
                verts.insert(verts.end(), {x, y, z});
        } else if (const char* r = MatchKeyword(p, "vt", false)) {
            CheckIndexRoom(TexCount() + 1);
            // Stored as written; v is flipped only when the nodes are built.
            const float u = static_cast<float>(ReadNumber(r, 0.0));
            const float v = static_cast<float>(ReadNumber(r, 0.0));
            uvs.insert(uvs.end(), {u, v});
        } else if (const char* r = MatchKeyword(p, "g", false);
                   r || (r = MatchKeyword(p, "o", false))) {
            // Only the name changes here. Faces keep going to the current part until the next
            // usemtl combines the new group with a material.
            group = Trimmed(SkipBlanks(r));
            if (group.empty()) group = kObjDefaultName;
        } else if (const char* r = MatchKeyword(p, "usemtl", true)) {
            SelectPart(Trimmed(SkipBlanks(r)));
        } else if (const char* r = MatchKeyword(p, "f", false)) {
            Face(r);
        }
    }
};

std::vector<ObjMeshPart> ReadObjImpl(const std::string& objPath, const std::string& mtlPath,
                                     bool yUpSwap, const ObjReadProgressFn& progress) {
    bool coloursOk = true;
    const std::map<std::string, ObjRgb> colours = ReadMtlColours(mtlPath, &coloursOk);
    // ReadMtlColours handles its own exceptions, so its failure is raised again here to make the
    // whole read fail. A library that is missing or cannot be opened is no failure: the map is
    // then empty and the parts stay grey.
    if (!coloursOk) throw std::runtime_error("material library could not be read");

    ObjParseState st;
    st.yUpSwap = yUpSwap;
    st.verts.reserve(3 * 4097);
    st.uvs.reserve(2 * 4097);
    // The placeholders that make index 1 the first real element. They must be added before any
    // line is parsed.
    st.verts.insert(st.verts.end(), {0.0f, 0.0f, 0.0f});
    st.uvs.insert(st.uvs.end(), {0.0f, 0.0f});
    // Part 0 takes the faces that come before the first usemtl. It is registered under its key so
    // that SelectPart can find it again.
    st.parts.push_back(PartRecord{kObjDefaultName, kObjDefaultName, {}});
    st.partByKey.emplace(ObjPartKey(kObjDefaultName, kObjDefaultName), 0);

    FilePtr file(OpenUtf8File(objPath, "r"));
    if (!file) return {};
    int64_t fileSize = 0;
    if (progress) {
        // The size is taken through a second handle, which leaves the read position of the first
        // alone. It stays 0 when the file cannot be opened or positioned.
        FilePtr bytes(OpenUtf8File(objPath, "rb"));
        if (bytes && fseeko(bytes.get(), 0, SEEK_END) == 0) fileSize = ftello(bytes.get());
    }

    char buf[kObjLineBytes];
    long long lineCount = 0;
    while (std::fgets(buf, sizeof buf, file.get())) {
        st.Line(buf);
        ++lineCount;
        if (progress && lineCount % kProgressEveryLines == 0 &&
            !progress(static_cast<int64_t>(ftello(file.get())), fileSize))
            return {};
    }
    // The text is no longer needed, so the file is closed before the meshes are built.
    file.reset();

    std::vector<ObjMeshPart> out;
    for (PartRecord& record : st.parts) {
        if (record.corners.empty()) continue;
        opencascade::handle<Poly_Triangulation> tri =
            BuildPartTriangulation(record, st.verts, st.uvs);
        // Swapping with an empty vector frees the memory, which clear() would keep. The index
        // lists and the finished meshes therefore do not pile up side by side.
        std::vector<int32_t>().swap(record.corners);
        if (tri.IsNull()) continue;
        ObjMeshPart part;
        part.material = record.material;
        // The internal default name is not passed on as a group; callers get an empty string.
        part.group = record.group == kObjDefaultName ? std::string() : record.group;
        // A material without an entry leaves the part's preset grey untouched.
        const auto c = colours.find(record.material);
        if (c != colours.end())
            part.colour =
                Quantity_Color(ColourComponent(c->second[0]), ColourComponent(c->second[1]),
                               ColourComponent(c->second[2]), Quantity_TOC_RGB);
        part.triangulation = tri;
        out.push_back(std::move(part));
    }
    return out;
}

// ---- "# Orvo:" blocks --------------------------------------------------

constexpr int kTrsfMatrixValues = 12;  // rows of the 3 x 4 matrix
constexpr int kTrsfMaxValues = 16;     // a 4 x 4 matrix: its last row is read and not used

void LogTrsfIgnored(const char* reason, int count) {
    const std::string params = plat::CFormat("{\"reason\":\"%s\",\"count\":%d}", reason, count);
    OrvoLogService::Instance().Debug("Model", "ObjMetaTrsfIgnored", nullptr, params.c_str());
}

// Reads "a11,a12,...,a34[,...]" into the block. A matrix of fewer than twelve
// numbers, with a non-finite value or a (near) null determinant cannot be a
// placement: the block keeps its identity and the value is reported as DBG.
void ReadTrsfValue(const char* p, ObjMaterialMeta& meta) {
    double a[kTrsfMaxValues] = {};
    int count = 0;
    while (count < kTrsfMaxValues) {
        p = SkipBlanks(p);
        if (IsLineEnd(*p)) break;
        size_t used = 0;
        const double v = plat::ParseDouble(std::string_view(p), &used);
        // Text that is no number ends the list; the values before it still count.
        if (used == 0) break;
        a[count++] = v;
        p = SkipBlanks(p + used);
        // Only a comma continues the list: "1,0,0 5" stops after three values and is then too
        // short.
        if (*p != ',') break;
        ++p;
    }
    if (count < kTrsfMatrixValues) {
        LogTrsfIgnored("short", count);
        return;
    }
    // Covers the translation values as well as the 3 x 3 part, because the determinant below does
    // not see them.
    for (int i = 0; i < kTrsfMatrixValues; ++i) {
        if (!std::isfinite(a[i])) {
            LogTrsfIgnored("not_finite", count);
            return;
        }
        // Far past any scene: the part's box would leave the range of numbers.
        if (!plat::WithinSceneLimit(a[i])) {
            LogTrsfIgnored("out_of_range", count);
            return;
        }
    }
    // Determinant of the 3 x 3 part in row order; a[3], a[7] and a[11] are the translation and are
    // left out. A uniform scale of 2 gives 8, a flattened axis gives 0.
    const double det = a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
                       a[2] * (a[4] * a[9] - a[5] * a[8]);
    if (!std::isfinite(det) || std::fabs(det) < gp::Resolution()) {
        LogTrsfIgnored("singular", count);
        return;
    }
    gp_Trsf trsf;
    // Caught here rather than in Guarded, so that a refused matrix costs only this value and not
    // the settings of all materials.
    try {
        OCC_CATCH_SIGNALS
        trsf.SetValues(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    } catch (const Standard_Failure&) {
        LogTrsfIgnored("refused", count);
        return;
    }
    // Written only after every check has passed, so hasTrsf is never set together with a rejected
    // matrix.
    meta.trsf = trsf;
    meta.hasTrsf = true;
}

std::map<std::string, ObjMaterialMeta> ReadMetaImpl(const std::string& objPath) {
    std::map<std::string, ObjMaterialMeta> out;
    FilePtr file(OpenUtf8File(objPath, "r"));
    if (!file) return out;
    // Values collect in this block until a usemtl line names the material they belong to. pending
    // records that at least one known key was seen, so a usemtl without a block before it adds no
    // entry.
    ObjMaterialMeta block;
    bool pending = false;
    char buf[kMetaLineBytes];
    static constexpr char kPrefix[] = "# Orvo:";
    while (std::fgets(buf, sizeof buf, file.get())) {
        const char* p = SkipBlanks(buf);
        if (std::strncmp(p, kPrefix, sizeof kPrefix - 1) == 0) {
            const char* keyStart = p + sizeof kPrefix - 1;
            const char* eq = std::strchr(keyStart, '=');
            if (!eq) continue;
            // The key is everything between the prefix and the first '=', compared exactly, so a
            // space before the '=' makes it unknown.
            const std::string_view key(keyStart, static_cast<size_t>(eq - keyStart));
            const char* value = eq + 1;
            // The present value serves as fallback, so a key with nothing after the '=' changes
            // nothing.
            if (key == "useNativeUV") {
                block.useNativeUV = plat::ClampToInt32(ReadNumber(value, block.useNativeUV));
            } else if (key == "enabled") {
                block.enabled = plat::ClampToInt32(ReadNumber(value, block.enabled));
            } else if (key == "dpi") {
                block.dpi = static_cast<float>(ReadNumber(value, block.dpi));
            } else if (key == "trsf") {
                ReadTrsfValue(value, block);
            } else {
                // Skips the pending mark below: unknown keys alone do not create an entry.
                continue;
            }
            pending = true;
        } else if (const char* r = MatchKeyword(p, "usemtl", true); r && pending) {
            // A later block for the same material replaces the earlier one as a whole. The name is
            // trimmed as in the mesh reader, so both give the same key.
            out[Trimmed(SkipBlanks(r))] = block;
            // Reset so that the values of one material do not carry over to the next.
            block = ObjMaterialMeta();
            pending = false;
        }
    }
    return out;
}

// ---- MTL reading -------------------------------------------------------

std::map<std::string, ObjRgb> ReadColoursImpl(const std::string& mtlPath) {
    std::map<std::string, ObjRgb> out;
    if (mtlPath.empty()) return out;
    FilePtr file(OpenUtf8File(mtlPath, "r"));
    if (!file) return out;
    std::string current;
    char buf[kMtlColourLineBytes];
    while (std::fgets(buf, sizeof buf, file.get())) {
        const char* p = SkipBlanks(buf);
        if (const char* r = MatchKeyword(p, "newmtl", true)) {
            current = Trimmed(SkipBlanks(r));
            // Gives a material without Kd its grey at once. try_emplace leaves an existing entry
            // alone, so repeating newmtl does not discard a colour already read.
            out.try_emplace(current, ObjRgb{kObjDefaultGrey, kObjDefaultGrey, kObjDefaultGrey});
        } else if (const char* r = MatchKeyword(p, "Kd", true); r && !current.empty()) {
            ObjRgb rgb;
            // Components missing from the line become grey: "Kd 0.5" gives 0.5, 0.64, 0.64. Values
            // are not clamped here; ColourComponent does that when a part is coloured.
            for (float& c : rgb) c = static_cast<float>(ReadNumber(r, kObjDefaultGrey));
            out[current] = rgb;
        }
    }
    return out;
}

std::map<std::string, std::wstring> ReadTexturesImpl(const std::string& mtlPath,
                                                     const std::string& baseFolder) {
    std::map<std::string, std::wstring> out;
    if (mtlPath.empty()) return out;
    FilePtr file(OpenUtf8File(mtlPath, "r"));
    if (!file) return out;
    std::string current;
    char buf[kMtlTextureLineBytes];
    while (std::fgets(buf, sizeof buf, file.get())) {
        const char* p = SkipBlanks(buf);
        if (const char* r = MatchKeyword(p, "newmtl", true)) {
            current = TrimmedLineEnd(SkipBlanks(r));
        } else if (const char* r = MatchKeyword(p, "map_Kd", true); r && !current.empty()) {
            // Options go first, because quotes surround only the name: -clamp on "my wood.png" is
            // cut to the quoted text and then loses its quotes.
            std::string arg = StripMapOptions(TrimmedLineEnd(SkipBlanks(r)));
            // The size test keeps a single quote character from being taken as both the opening
            // and the closing one.
            if (arg.size() > 1 && arg.front() == '"' && arg.back() == '"')
                arg = arg.substr(1, arg.size() - 2);
            if (arg.empty()) continue;
            // With base folder "models/", the name "tex\wood.png" becomes "models/tex/wood.png".
            const std::string path =
                IsAbsoluteName(arg) ? arg : baseFolder + RelativeWithSlashes(arg);
            // The last usable map_Kd of a material wins.
            out[current] = plat::Utf8ToWide(path);
        }
    }
    return out;
}

std::string FindMtllibImpl(const std::string& objPath) {
    FilePtr file(OpenUtf8File(objPath, "r"));
    if (!file) return {};
    char buf[kMtllibLineBytes];
    while (std::fgets(buf, sizeof buf, file.get())) {
        const char* r = MatchKeyword(buf, "mtllib", false);  // first column only
        if (!r) continue;
        r = SkipBlanks(r);
        // The name ends at the first blank, so only the first of several libraries on a line is
        // taken.
        size_t n = 0;
        while (!IsBlank(r[n]) && !IsLineEnd(r[n]) && n < kMtllibNameMax) ++n;
        if (n > 0) return std::string(r, n);
    }
    return {};
}

}  // namespace objrd
}  // namespace

// The caller owns the returned stream; the readers here hold it in a FilePtr, which closes it on
// each way out, exceptions included.
FILE* OpenUtf8File(const std::string& path, const char* mode) {
    // The material library is named by the file: a device or FIFO there would
    // be read without end or block the open, so only regular files are opened.
    if (path.empty() || !mode || !plat::IsRegularFile(path)) return nullptr;
    return std::fopen(path.c_str(), mode);
}

std::vector<ObjMeshPart> ReadObjFile(const std::string& objPath, const std::string& mtlPath,
                                     bool yUpSwap, const ObjReadProgressFn& progress) {
    // Cancelling, an unreadable file and a caught failure all end as an empty list; only the
    // failure leaves a log record.
    std::vector<ObjMeshPart> parts;
    if (!objrd::Guarded("mesh",
                        [&] { parts = objrd::ReadObjImpl(objPath, mtlPath, yUpSwap, progress); }))
        parts.clear();
    return parts;
}

bool ObjHasRhinoMarker(const std::string& objPath) {
    objrd::FilePtr file(OpenUtf8File(objPath, "r"));
    if (!file) return false;
    char buf[objrd::kRhinoLineBytes];
    while (std::fgets(buf, sizeof buf, file.get())) {
        // Lines holding only white space are passed over, including a CR left over from a CRLF
        // line end.
        const char* p = buf;
        while (objrd::IsBlank(*p) || *p == '\r' || *p == '\n') ++p;
        if (*p == '\0') continue;
        // The first line with content decides, so the rest of the file is never read. The
        // comparison is case-sensitive and accepts any text after the seven characters.
        return std::strncmp(objrd::SkipBlanks(buf), "# Rhino", 7) == 0;
    }
    return false;
}

std::string FindObjMtllib(const std::string& objPath) {
    std::string name;
    if (!objrd::Guarded("mtllib", [&] { name = objrd::FindMtllibImpl(objPath); })) name.clear();
    return name;
}

std::wstring ObjMtlPath(const std::string& objPath) {
    const std::string name = FindObjMtllib(objPath);
    if (name.empty()) return {};
    // The mtllib name is joined to the OBJ's own folder, not to the working directory. Whether the
    // library exists is not checked here.
    const std::string path = objrd::IsAbsoluteName(name)
                                 ? name
                                 : objrd::BaseFolderOf(objPath) + objrd::RelativeWithSlashes(name);
    return plat::Utf8ToWide(path);
}

std::map<std::string, std::wstring> LoadObjTextureMap(const std::string& objPath, bool* ok) {
    // Set before the early return, because an OBJ that names no library is not an error.
    objrd::SetOk(ok, true);
    const std::wstring mtl = ObjMtlPath(objPath);
    if (mtl.empty()) return {};
    // Texture names are resolved against the folder of the OBJ, even when the library lies in
    // another one. From here on ok reports how the library read went.
    return ReadMtlTextureMap(plat::WideToUtf8(mtl), objrd::BaseFolderOf(objPath), ok);
}

std::map<std::string, ObjRgb> ReadMtlColours(const std::string& mtlPath, bool* ok) {
    std::map<std::string, ObjRgb> out;
    // ok tells an exception apart from an empty result: a path that is empty or cannot be opened
    // gives an empty map with ok true.
    const bool done = objrd::Guarded("colours", [&] { out = objrd::ReadColoursImpl(mtlPath); });
    if (!done) out.clear();
    objrd::SetOk(ok, done);
    return out;
}

std::map<std::string, std::wstring> ReadMtlTextureMap(const std::string& mtlPath,
                                                      const std::string& baseFolder, bool* ok) {
    std::map<std::string, std::wstring> out;
    const bool done =
        objrd::Guarded("textures", [&] { out = objrd::ReadTexturesImpl(mtlPath, baseFolder); });
    if (!done) out.clear();
    objrd::SetOk(ok, done);
    return out;
}

std::map<std::string, ObjMaterialMeta> ReadObjMaterialMeta(const std::string& objPath, bool* ok) {
    std::map<std::string, ObjMaterialMeta> out;
    // A rejected trsf does not make ok false; the entry is still returned, with hasTrsf left as it
    // was.
    const bool done = objrd::Guarded("meta", [&] { out = objrd::ReadMetaImpl(objPath); });
    if (!done) out.clear();
    objrd::SetOk(ok, done);
    return out;
}
