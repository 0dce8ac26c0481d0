#include "job/MetaCatalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "job/PathDataSource.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

constexpr size_t kHeadBytes = 262144;        // scalar keys are looked up here only
constexpr size_t kBlockBytes = 1048576;      // one round of the scanner
constexpr size_t kPieceBytes = 65536;        // one read of the scanner at most
constexpr size_t kLeastPieceBytes = 4096;    // and at least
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
    // An escaped quote does not end the value, and escapes are decoded: a
    // name another writer wrote as \u escapes is the same name. A \u escape
    // that gives no character makes the value unreadable, never its raw text.
    const size_t close = JsonStringEnd(text, i + 1);
    if (close == std::string_view::npos) return false;
    std::string decoded;
    if (!JsonDecodeStringChecked(text.substr(i + 1, close - i - 1), decoded)) return false;
    out = std::move(decoded);
    return true;
}

std::wstring MetaPartName(std::string_view head) {
    // Names may hold quotes and backslashes: the value is decoded, and one
    // cut off by the end of the head is not taken.
    const size_t at = FindKeyValue(head, "shape_name");
    if (at == std::string_view::npos || head[at] != '"' ||
        JsonStringEnd(head, at + 1) == std::string_view::npos)
        return {};
    return plat::Utf8ToWide(JsonReadStringFrom(head, at + 1));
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

bool ParseMetaFileEntry(std::string_view object, MetaCatalogEntry& out, std::string& name) {
    std::string raw;
    if (!MetaFindString(object, "filename", raw)) return false;
    MetaCatalogEntry e;
    // The name as the operator's file system will be asked for it: decoded
    // once, so that a name held in UTF-8 reads back the same.
    const std::wstring wide = plat::Utf8ToWide(raw);
    if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) return false;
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
    out = e;
    name = plat::WideToUtf8(wide);
    return true;
}

std::wstring MetaCatalog::FileName(const MetaCatalogEntry& e) const {
    if (e.nameAt == kMetaStandardName)
        return plat::Utf8ToWide(
            PathKeyToFileName(PathKey{kPathKindMain, e.layer, e.pass, e.region}));
    size_t at = e.nameAt, length = 0;
    for (int shift = 0; at < names.size() && shift < 64; shift += 7) {
        const unsigned char b = static_cast<unsigned char>(names[at++]);
        length |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    if (at > names.size()) return {};
    return plat::Utf8ToWide(std::string_view(names).substr(at, length));
}

bool MetaCatalog::SetFileName(MetaCatalogEntry& e, std::string_view name) {
    if (name == PathKeyToFileName(PathKey{kPathKindMain, e.layer, e.pass, e.region})) {
        e.nameAt = kMetaStandardName;
        return true;
    }
    if (names.size() + name.size() + 10 >= kMetaStandardName) return false;
    e.nameAt = static_cast<uint32_t>(names.size());
    size_t length = name.size();
    do {
        const unsigned char low = length & 0x7F;
        length >>= 7;
        names.push_back(static_cast<char>(length ? low | 0x80 : low));
    } while (length);
    names.append(name);
    return true;
}

bool MetaCatalog::AddMain(MetaCatalogEntry e, std::wstring_view name) {
    if (!SetFileName(e, plat::WideToUtf8(name))) return false;
    main.push_back(e);
    return true;
}

void MetaCatalog::Compact() {
    main.shrink_to_fit();
    clean.shrink_to_fit();
    polish.shrink_to_fit();
    names.shrink_to_fit();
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
        std::string name;
        if (ParseMetaFileEntry(object, e, name) && catalog.SetFileName(e, name))
            catalog.main.push_back(e);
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
// `examined` counts the bytes looked at.
int FindArrayKey(std::string_view acc, size_t from, size_t limit, size_t& open,
                 uint64_t& examined) {
    // The bytes a search for the next quote from `start` looks at.
    const auto nextQuote = [&](size_t start) {
        const size_t at = acc.find('"', start);
        examined +=
            (at == std::string_view::npos ? acc.size() : at + 1) - std::min(start, acc.size());
        return at;
    };
    for (size_t at = nextQuote(from); at != std::string_view::npos && at < limit;
         at = nextQuote(at + 1)) {
        const std::string_view rest = acc.substr(at);
        for (const ArrayKey& k : kArrayKeys) {
            const size_t len = std::min(k.text.size(), rest.size());
            size_t same = 0;
            while (same < len && rest[same] == k.text[same]) ++same;
            examined += same < len ? same + 1 : same;
            if (same != k.text.size()) continue;
            const size_t after = at + k.text.size();
            size_t i = after;
            while (i < acc.size() && IsBlank(acc[i])) ++i;
            if (i >= acc.size() || acc[i] != ':') {
                examined += i - after;
                break;
            }
            ++i;
            while (i < acc.size() && IsBlank(acc[i])) ++i;
            examined += i - after;
            if (i >= acc.size() || acc[i] != '[') break;
            open = i + 1;
            return k.kind;
        }
    }
    return 0;
}

}  // namespace

MetaEntryScanner::MetaEntryScanner(Sink sink, MetaScanStats& stats)
    : sink_(std::move(sink)), stats_(stats), blockEnd_(kBlockBytes) {}

bool MetaEntryScanner::Feed(std::string_view bytes) {
    while (!ended_ && !bytes.empty()) {
        // Scanned block by block, so that a piece size never changes what
        // the scan finds (an object's limit is checked between blocks).
        const size_t take = std::min(bytes.size(), blockEnd_ - acc_.size());
        acc_.append(bytes.data(), take);
        bytes.remove_prefix(take);
        if (acc_.size() == blockEnd_) {
            Scan(false);
            blockEnd_ = acc_.size() + kBlockBytes;
        }
    }
    return !ended_;
}

void MetaEntryScanner::Finish() {
    if (!ended_) Scan(true);
    ended_ = true;
}

void MetaEntryScanner::Scan(bool eof) {
    size_t consumed = 0;  // acc_[0, consumed) is no longer needed
    bool needMore = false;
    while (!needMore && !ended_) {
        if (mode_ == 0) {
            const size_t limit =
                eof ? acc_.size() : (acc_.size() > kKeyTail ? acc_.size() - kKeyTail : 0);
            size_t open = 0;
            const int kind = FindArrayKey(acc_, pos_, limit, open, stats_.examinedBytes);
            if (kind == 0) {
                if (eof) {
                    ended_ = true;
                } else {
                    consumed = std::max(pos_, limit);
                    pos_ = consumed;
                    needMore = true;
                }
                continue;
            }
            mode_ = kind;
            if (mode_ == 1) stats_.filesSeen = true;
            pos_ = open;
            consumed = pos_;
            continue;
        }
        // Inside an array.
        const size_t walked = pos_;
        while (pos_ < acc_.size() && acc_[pos_] != '{' && acc_[pos_] != ']') ++pos_;
        stats_.examinedBytes += pos_ - walked + (pos_ < acc_.size() ? 1 : 0);
        if (pos_ >= acc_.size()) {
            consumed = pos_;
            if (eof) {
                stats_.truncated = true;
                ended_ = true;
            } else {
                needMore = true;
            }
            continue;
        }
        if (acc_[pos_] == ']') {
            mode_ = 0;
            ++pos_;
            consumed = pos_;
            continue;
        }
        // An object from pos_: count braces (strings are not special).
        size_t i = objScan_ > pos_ ? objScan_ : pos_;
        int depth = objScan_ > pos_ ? objDepth_ : 0;
        const size_t counted = i;
        for (; i < acc_.size(); ++i) {
            if (acc_[i] == '{') {
                ++depth;
            } else if (acc_[i] == '}') {
                if (--depth == 0) break;
            }
        }
        stats_.examinedBytes += std::min(i + 1, acc_.size()) - counted;
        if (i >= acc_.size()) {
            consumed = pos_;
            if (eof) {
                stats_.truncated = true;
                ended_ = true;
            } else if (acc_.size() - pos_ > kMaxObjectBytes) {
                stats_.tooLarge = true;
                ended_ = true;
            } else {
                objScan_ = i;
                objDepth_ = depth;
                needMore = true;
            }
            continue;
        }
        ++stats_.objects;
        if (!sink_(mode_, std::string_view(acc_).substr(pos_, i + 1 - pos_))) ended_ = true;
        pos_ = i + 1;
        objScan_ = 0;
        consumed = pos_;
    }
    if (ended_) return;
    // Drop the consumed prefix; positions shift with it.
    acc_.erase(0, consumed);
    pos_ -= consumed;
    if (objScan_) objScan_ -= consumed;
}

size_t MetaPieceBytes(int64_t fileSize) {
    if (fileSize < 0) return kPieceBytes;
    // One byte more than the file, so its end is met in the same read.
    const uint64_t want = static_cast<uint64_t>(fileSize) + 1;
    return want >= kPieceBytes ? kPieceBytes
                               : std::max(static_cast<size_t>(want), kLeastPieceBytes);
}

void StreamMetaEntries(const MetaReadFn& read, const MetaObjectSink& sink, MetaScanStats& stats,
                       size_t pieceBytes) {
    MetaEntryScanner scanner(
        [&sink](int kind, std::string_view object) {
            sink(kind, object);
            return true;
        },
        stats);
    std::vector<char> piece(std::clamp(pieceBytes, kLeastPieceBytes, kPieceBytes));
    while (true) {
        const size_t n = read(piece.data(), piece.size());
        if (n == 0) break;
        if (!scanner.Feed(std::string_view(piece.data(), n))) return;
    }
    scanner.Finish();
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
    c.partName = MetaPartName(head);
}

std::string StatsJson(const MetaCatalog& c, const MetaScanStats& stats, int fail) {
    return plat::CFormat(
        "{\"files\":%d,\"clean\":%d,\"polish\":%d,\"objects\":%d,\"fail\":%d,\"truncated\":%d,"
        "\"tooLarge\":%d,\"filesSeen\":%d}",
        static_cast<int>(c.main.size()), static_cast<int>(c.clean.size()),
        static_cast<int>(c.polish.size()), stats.objects, fail, stats.truncated ? 1 : 0,
        stats.tooLarge ? 1 : 0, stats.filesSeen ? 1 : 0);
}

void Fail(MetaLoadResult& r, uint32_t id, std::wstring message, bool box, const char* params) {
    r.messageId = id;
    r.message = std::move(message);
    r.errorBox = box;
    r.recordParams = params;
}

// The file an entry of the given kind names, as the run asks for it: main
// and dot entries under the main name, clean entries as pass 1, polish
// entries by their 0-based pass.
PathKey LastEntryKey(const MetaCatalog& c, int kind) {
    if (kind == 1) {
        const MetaCatalogEntry& e = c.main.back();
        return {kPathKindMain, e.layer, e.pass, e.region};
    }
    if (kind == 2) return {kPathKindClean, c.clean.back().layer, 1, c.clean.back().region};
    return {kPathKindPolish, 0, c.polish.back().pass, c.polish.back().region};
}

size_t EntryCount(const MetaCatalog& c) {
    return c.main.size() + c.clean.size() + c.polish.size();
}

void DropLastEntry(MetaCatalog& c, int kind) {
    if (kind == 1)
        c.main.pop_back();
    else if (kind == 2)
        c.clean.pop_back();
    else
        c.polish.pop_back();
}

}  // namespace

PackageMetaScan ScanPackageMeta(IPathDataSource& source, std::mutex* sourceMutex) {
    PackageMetaScan r;
    MetaCatalog& c = r.catalog;
    std::unordered_set<uint64_t> named;
    MetaEntryScanner scanner(
        [&](int kind, std::string_view object) {
            const size_t before = EntryCount(c);
            MetaEntrySink(c, r.fail, kind, object);
            if (EntryCount(c) > before) {
                const PathKey key = LastEntryKey(c, kind);
                if (source.HoldsFile(key) && named.insert(PathKeyChunkId(key)).second) return true;
                DropLastEntry(c, kind);
            }
            r.damaged = true;
            return false;
        },
        r.stats);
    size_t total = 0;
    auto take = [&](std::string_view piece) {
        if (r.head.size() < kHeadBytes) r.head.append(piece.substr(0, kHeadBytes - r.head.size()));
        total += piece.size();
        // Once the scan has ended otherwise (an object too large) the rest
        // is read and passed over, so that only damage reads as damage.
        scanner.Feed(piece);
        return !r.damaged;
    };
    bool ok;
    if (sourceMutex) {
        std::lock_guard<std::mutex> lock(*sourceMutex);
        ok = source.StreamMeta(take);
    } else {
        ok = source.StreamMeta(take);
    }
    // A damaged entry stops the stream; that is not a read failure.
    r.read = (ok || r.damaged) && total > 0;
    if (r.read && !r.damaged) scanner.Finish();
    ReadHead(r.head, c);
    return r;
}

MetaLoadResult ReadMetaCatalog(const std::wstring& folder, IPathDataSource* packageSource,
                               std::mutex* sourceMutex) {
    MetaLoadResult r;
    MetaCatalog& c = r.catalog;
    auto sink = [&](int kind, std::string_view object) { MetaEntrySink(c, r.fail, kind, object); };
    if (packageSource) {
        PackageMetaScan scan = ScanPackageMeta(*packageSource, sourceMutex);
        if (!scan.read || scan.damaged) {
            // A damaged description is the package's fault, not the
            // analysis's: the package message, with what was read.
            r.stats = scan.stats;
            r.fail = scan.fail;
            const std::string params =
                scan.damaged ? StatsJson(scan.catalog, r.stats, r.fail) : std::string("{}");
            Fail(r, 45128, LoadResString(45128), false, params.c_str());
            r.messageId = 45129;  // the box says more than the record
            r.message = LoadResString(45129);
            r.errorBox = true;
            return r;
        }
        c = std::move(scan.catalog);
        r.stats = scan.stats;
        r.fail = scan.fail;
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
        // One pass over the file, in reads sized to it; the head is kept
        // from what those reads bring, so a meta of a few kilobytes costs a
        // few kilobytes.
        struct stat st {};
        const int64_t size = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)
                                 ? static_cast<int64_t>(st.st_size)
                                 : -1;
        std::string head;
        StreamMetaEntries(
            [&](char* buffer, size_t want) {
                const size_t got = std::fread(buffer, 1, want, f);
                if (head.size() < kHeadBytes)
                    head.append(buffer, std::min(got, kHeadBytes - head.size()));
                return got;
            },
            sink, r.stats, MetaPieceBytes(size));
        std::fclose(f);
        ReadHead(head, c);
    }
    r.statsJson = StatsJson(c, r.stats, r.fail);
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
    c.Compact();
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
