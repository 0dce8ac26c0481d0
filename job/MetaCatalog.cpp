#include "job/MetaCatalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "job/PathDataSource.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

constexpr size_t kHeadBytes = 262144;        // scalar keys are looked up here only
constexpr size_t kBlockBytes = 1048576;      // one round of the scanner
constexpr size_t kPieceBytes = 65536;        // one read of the scanner
constexpr size_t kMaxObjectBytes = 4194304;  // one entry object at most
constexpr size_t kKeyTail = 64;              // a key must start before the last 64 bytes

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Position of the value after the first "key" with its colon, or npos.
size_t FindKeyValue(std::string_view text, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle += '"';
    needle += key;
    needle += '"';
    const size_t at = text.find(needle);
    if (at == std::string_view::npos) return at;
    size_t i = at + needle.size();
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') return std::string_view::npos;
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) return std::string_view::npos;
    return i;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return plat::AsciiLower(a) == plat::AsciiLower(b);
}

}  // namespace

bool MetaFindString(std::string_view text, std::string_view key, std::string& out) {
    const size_t i = FindKeyValue(text, key);
    if (i == std::string_view::npos || text[i] != '"') return false;
    const size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    out.assign(text.substr(i + 1, close - i - 1));
    return true;
}

bool MetaFindInt(std::string_view text, std::string_view key, int32_t& out, bool* outOfRange) {
    const size_t i = FindKeyValue(text, key);
    if (i == std::string_view::npos) return false;
    long long v = 0;
    switch (plat::ScanDecimal(text.substr(i, 64), INT32_MIN, INT32_MAX, &v)) {
        case plat::DecimalScan::Ok:
            out = static_cast<int32_t>(v);
            return true;
        case plat::DecimalScan::NoDigits:
            out = 0;  // whatever follows the colon is converted
            return true;
        case plat::DecimalScan::OutOfRange:
            if (outOfRange) *outOfRange = true;
            return false;
    }
    return false;
}

bool MetaFindDouble(std::string_view text, std::string_view key, double& out) {
    const size_t i = FindKeyValue(text, key);
    if (i == std::string_view::npos) return false;
    out = plat::ParseDouble(text.substr(i, 64));
    return true;
}

bool ParseMetaFileEntry(std::string_view object, MetaCatalogEntry& out) {
    std::string name;
    if (!MetaFindString(object, "filename", name)) return false;
    MetaCatalogEntry e;
    e.filename = plat::Utf8ToWide(name);
    if (e.filename.empty() || e.filename.find_first_of(L"\\/:") != std::wstring::npos) return false;
    if (!MetaFindInt(object, "layer", e.layer) || !MetaFindInt(object, "pass", e.pass) ||
        !MetaFindInt(object, "region", e.region))
        return false;
    if (e.layer < 1 || e.pass < 1 || e.region < 1) return false;
    bool bad = false;
    MetaFindDouble(object, "cx_world_mm", e.cx_world_mm);
    MetaFindDouble(object, "cy_world_mm", e.cy_world_mm);
    MetaFindDouble(object, "depth_mm", e.depth_mm);
    const size_t dot = FindKeyValue(object, "dot_layer");
    if (dot != std::string_view::npos) e.dot_layer = object.substr(dot, 4) == "true";
    MetaFindInt(object, "pen_no", e.pen_no, &bad);
    MetaFindDouble(object, "scan_w_mm", e.scan_w_mm);
    MetaFindDouble(object, "scan_h_mm", e.scan_h_mm);
    e.eff_cx_world_mm = e.cx_world_mm;
    e.eff_cy_world_mm = e.cy_world_mm;
    MetaFindDouble(object, "eff_cx_world_mm", e.eff_cx_world_mm);
    MetaFindDouble(object, "eff_cy_world_mm", e.eff_cy_world_mm);
    if (bad) return false;
    out = std::move(e);
    return true;
}

namespace {

// Clean and polish objects share their layout; `key` is "layer" or "pass".
template <typename Entry>
bool ParseSideEntry(std::string_view object, const char* key, int32_t& keyField, Entry& e) {
    bool bad = false;
    MetaFindInt(object, key, keyField, &bad);
    MetaFindInt(object, "region", e.region, &bad);
    MetaFindDouble(object, "cx_world_mm", e.cx_world_mm);
    MetaFindDouble(object, "cy_world_mm", e.cy_world_mm);
    e.eff_cx_world_mm = e.cx_world_mm;
    e.eff_cy_world_mm = e.cy_world_mm;
    MetaFindDouble(object, "eff_cx_world_mm", e.eff_cx_world_mm);
    MetaFindDouble(object, "eff_cy_world_mm", e.eff_cy_world_mm);
    MetaFindInt(object, "pen_no", e.pen_no, &bad);
    return !bad;
}

}  // namespace

void MetaEntrySink(MetaCatalog& catalog, int& fail, int kind, std::string_view object) {
    if (kind == 1) {
        MetaCatalogEntry e;
        if (ParseMetaFileEntry(object, e))
            catalog.main.push_back(std::move(e));
        else
            ++fail;
    } else if (kind == 2) {
        MetaCleanEntry e;
        if (ParseSideEntry(object, "layer", e.layer, e) && e.layer > 0 && e.region > 0)
            catalog.clean.push_back(e);
        else
            ++fail;
    } else if (kind == 3) {
        MetaPolishEntry e;
        if (ParseSideEntry(object, "pass", e.pass, e) && e.region > 0)
            catalog.polish.push_back(e);
        else
            ++fail;
    }
}

namespace {

struct ArrayKey {
    std::string_view text;
    int kind;
};
constexpr ArrayKey kArrayKeys[] = {
    {"\"files\"", 1}, {"\"clean_files\"", 2}, {"\"polish_files\"", 3}};

// The first array key at or after `from`, starting below `limit`, that is
// followed by blanks, ':', blanks, '['. Returns its kind (0 when none
// qualifies) and in `open` the position behind the bracket. One pass over
// the text: every key starts with a quote, so each quote is tried against
// the three keys and the scan never returns to bytes it has passed.
int FindArrayKey(std::string_view acc, size_t from, size_t limit, size_t& open) {
    for (size_t at = acc.find('"', from); at != std::string_view::npos && at < limit;
         at = acc.find('"', at + 1)) {
        const std::string_view rest = acc.substr(at);
        for (const ArrayKey& k : kArrayKeys) {
            if (!rest.starts_with(k.text)) continue;
            size_t i = at + k.text.size();
            while (i < acc.size() && IsBlank(acc[i])) ++i;
            if (i >= acc.size() || acc[i] != ':') break;
            ++i;
            while (i < acc.size() && IsBlank(acc[i])) ++i;
            if (i >= acc.size() || acc[i] != '[') break;
            open = i + 1;
            return k.kind;
        }
    }
    return 0;
}

}  // namespace

void StreamMetaEntries(const MetaReadFn& read, const MetaObjectSink& sink, MetaScanStats& stats) {
    std::string acc;
    // A block is pulled in pieces, so a small file costs a small buffer.
    std::vector<char> piece(kPieceBytes);
    int mode = 0;        // 0 searching, else the kind of the array being read
    size_t pos = 0;      // scan position in acc
    size_t objScan = 0;  // where the brace count of an unfinished object resumes
    int objDepth = 0;
    bool eof = false;
    while (true) {
        if (!eof) {
            const size_t target = acc.size() + kBlockBytes;
            while (acc.size() < target) {
                const size_t n = read(piece.data(), std::min(piece.size(), target - acc.size()));
                if (n == 0) {
                    eof = true;
                    break;
                }
                acc.append(piece.data(), n);
            }
        }
        size_t consumed = 0;  // acc[0, consumed) is no longer needed
        bool needMore = false;
        bool stop = false;
        while (!needMore && !stop) {
            if (mode == 0) {
                const size_t limit =
                    eof ? acc.size() : (acc.size() > kKeyTail ? acc.size() - kKeyTail : 0);
                size_t open = 0;
                const int kind = FindArrayKey(acc, pos, limit, open);
                if (kind == 0) {
                    if (eof) {
                        stop = true;
                    } else {
                        consumed = std::max(pos, limit);
                        pos = consumed;
                        needMore = true;
                    }
                    continue;
                }
                mode = kind;
                if (mode == 1) stats.filesSeen = true;
                pos = open;
                consumed = pos;
                continue;
            }
            // Inside an array.
            while (pos < acc.size() && acc[pos] != '{' && acc[pos] != ']') ++pos;
            if (pos >= acc.size()) {
                consumed = pos;
                if (eof) {
                    stats.truncated = true;
                    stop = true;
                } else {
                    needMore = true;
                }
                continue;
            }
            if (acc[pos] == ']') {
                mode = 0;
                ++pos;
                consumed = pos;
                continue;
            }
            // An object from pos: count braces (strings are not special).
            size_t i = objScan > pos ? objScan : pos;
            int depth = objScan > pos ? objDepth : 0;
            for (; i < acc.size(); ++i) {
                if (acc[i] == '{') {
                    ++depth;
                } else if (acc[i] == '}') {
                    if (--depth == 0) break;
                }
            }
            if (i >= acc.size()) {
                consumed = pos;
                if (eof) {
                    stats.truncated = true;
                    stop = true;
                } else if (acc.size() - pos > kMaxObjectBytes) {
                    stats.tooLarge = true;
                    stop = true;
                } else {
                    objScan = i;
                    objDepth = depth;
                    needMore = true;
                }
                continue;
            }
            ++stats.objects;
            sink(mode, std::string_view(acc).substr(pos, i + 1 - pos));
            pos = i + 1;
            objScan = 0;
            consumed = pos;
        }
        if (stop) return;
        // Drop the consumed prefix; positions shift with it.
        acc.erase(0, consumed);
        pos -= consumed;
        if (objScan) objScan -= consumed;
    }
}

void StreamMetaEntries(std::FILE* file, const MetaObjectSink& sink, MetaScanStats& stats) {
    StreamMetaEntries([file](char* buf, size_t size) { return std::fread(buf, 1, size, file); },
                      sink, stats);
}

void StreamMetaEntries(std::string_view text, size_t& offset, const MetaObjectSink& sink,
                       MetaScanStats& stats) {
    StreamMetaEntries(
        [&](char* buf, size_t size) {
            const size_t n = offset < text.size() ? std::min(size, text.size() - offset) : 0;
            std::memcpy(buf, text.data() + offset, n);
            offset += n;
            return n;
        },
        sink, stats);
}

namespace {

void ReadHead(std::string_view head, MetaCatalog& c) {
    std::string s;
    if (MetaFindString(head, "z_mode", s)) c.zStage = EqualsNoCase(s, "Z_STAGE");
    if (MetaFindString(head, "layer_order", s)) c.bottomUp = EqualsNoCase(s, "bottom_up");
    if (MetaFindString(head, "z_ref", s)) c.worldTable = EqualsNoCase(s, "world_table");
    if (MetaFindDouble(head, "model_top_z_mm", c.modelTopZ)) c.hasModelTopZ = true;
}

void Fail(MetaLoadResult& r, uint32_t id, std::wstring message, bool box, const char* params) {
    r.messageId = id;
    r.message = std::move(message);
    r.errorBox = box;
    r.recordParams = params;
}

}  // namespace

MetaLoadResult ReadMetaCatalog(const std::wstring& folder, IPathDataSource* packageSource,
                               std::mutex* sourceMutex) {
    MetaLoadResult r;
    MetaCatalog& c = r.catalog;
    auto sink = [&](int kind, std::string_view object) { MetaEntrySink(c, r.fail, kind, object); };
    if (packageSource) {
        std::string text;
        bool ok;
        if (sourceMutex) {
            std::lock_guard<std::mutex> lock(*sourceMutex);
            ok = packageSource->ReadMeta(text);
        } else {
            ok = packageSource->ReadMeta(text);
        }
        if (!ok || text.empty()) {
            Fail(r, 45128, LoadResString(45128), false, "{}");
            r.messageId = 45129;  // the box says more than the record
            r.message = LoadResString(45129);
            r.errorBox = true;
            return r;
        }
        ReadHead(std::string_view(text).substr(0, kHeadBytes), c);
        size_t offset = 0;
        StreamMetaEntries(text, offset, sink, r.stats);
    } else {
        const std::wstring path = WithTrailingSeparator(folder) + L"engraving_meta.json";
        std::FILE* f = std::fopen(plat::ToPath(path).c_str(), "rb");
        if (!f) {
            struct stat st {};
            if (::stat(plat::ToPath(path).c_str(), &st) == 0) {
                Fail(r, 45130, LoadResString(45130), false, "{}");
                r.messageId = 45132;
                r.message = LoadResString(45132);
                r.errorBox = true;
            } else {
                Fail(r, 45131, LoadResString(45131), false, "{}");
            }
            return r;
        }
        std::string head(kHeadBytes, '\0');
        head.resize(std::fread(head.data(), 1, kHeadBytes, f));
        ReadHead(head, c);
        std::fseek(f, 0, SEEK_SET);
        StreamMetaEntries(f, sink, r.stats);
        std::fclose(f);
    }
    r.statsJson = plat::CFormat(
        "{\"files\":%d,\"clean\":%d,\"polish\":%d,\"objects\":%d,\"fail\":%d,\"truncated\":%d,"
        "\"tooLarge\":%d,\"filesSeen\":%d}",
        static_cast<int>(c.main.size()), static_cast<int>(c.clean.size()),
        static_cast<int>(c.polish.size()), r.stats.objects, r.fail, r.stats.truncated ? 1 : 0,
        r.stats.tooLarge ? 1 : 0, r.stats.filesSeen ? 1 : 0);
    if (!r.stats.filesSeen || r.fail >= 1 || r.stats.truncated || r.stats.tooLarge) {
        c.main.clear();
        c.clean.clear();
        c.polish.clear();
        if (!r.stats.filesSeen)
            Fail(r, 45133, LoadResString(45133), true, r.statsJson.c_str());
        else if (r.fail == 0)
            Fail(r, 45135, LoadResString(45135), true, r.statsJson.c_str());
        else
            Fail(r, 45134, plat::FormatWin(LoadResString(45134), r.fail), true,
                 r.statsJson.c_str());
        return r;
    }
    c.valid = true;
    r.messageId = 45136;
    r.message =
        plat::FormatWin(LoadResString(45136), static_cast<int>(c.main.size()),
                        static_cast<int>(c.clean.size()), static_cast<int>(c.polish.size()));
    r.recordParams = r.statsJson;
    return r;
}

MetaLoadResult LoadMetaCatalog(const std::wstring& folder, IPathDataSource* packageSource,
                               std::mutex* sourceMutex) {
    MetaLoadResult r = ReadMetaCatalog(folder, packageSource, sourceMutex);
    OrvoLogService::Instance().Op("Preview", "MetaCatalog", r.catalog.valid, r.message.c_str(),
                                  r.recordParams.c_str());
    return r;
}
