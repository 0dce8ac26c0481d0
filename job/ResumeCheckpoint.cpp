#include "job/ResumeCheckpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "document/JsonScan.h"
#include "job/MetaCatalog.h"
#include "job/PathDataSource.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

constexpr size_t kMetaHeadBytes = 262144;

// OutOfRange and Malformed make the whole checkpoint damage.
enum class IntRule { NoMatch, Value, OutOfRange, Malformed };

// scanf(line, " \"key\": %d"): white space, the quoted key, a colon, a
// number. The run writes whole numbers only: one that goes on as a fraction,
// an exponent or letters ("2.5", "1e3", "3abc") is damage, not its leading
// digits (1e3 would otherwise read as region 1). A key of its own whose value
// is no number at all ("3" in quotes, null, a list) is damage too: taken as
// absent, the next layer or pass would stand in for it unseen.
IntRule ScanIntLine(std::string_view line, std::string_view key, int32_t& v) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    if (line.substr(i, 1) != "\"" || line.substr(i + 1, key.size()) != key ||
        line.substr(i + 1 + key.size(), 2) != "\":")
        return IntRule::NoMatch;
    i += key.size() + 3;
    long long n = 0;
    size_t used = 0;
    switch (plat::ScanDecimal(line.substr(i), INT32_MIN, INT32_MAX, &n, &used)) {
        case plat::DecimalScan::Ok: {
            size_t after = i + used;
            while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
            if (after < line.size() && line[after] != ',' && line[after] != '}')
                return IntRule::Malformed;
            v = static_cast<int32_t>(n);
            return IntRule::Value;
        }
        case plat::DecimalScan::NoDigits:
            return IntRule::Malformed;
        case plat::DecimalScan::OutOfRange:
            return IntRule::OutOfRange;
    }
    return IntRule::NoMatch;
}

// The string value after "key" on one line: the first ':' behind the key,
// spaces and tabs, a quote, then up to the next unescaped quote on the line.
// \" and \\ are decoded; any other backslash stays. An unclosed value is empty.
std::string LineStringValue(std::string_view line, size_t keyEnd) {
    size_t i = line.find(':', keyEnd);
    if (i == std::string_view::npos) return std::string();
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '"') return std::string();
    const size_t end = JsonStringEnd(line, i + 1);
    if (end == std::string_view::npos) return std::string();  // the line ends first
    return JsonDecodeString(line.substr(i + 1, end - i - 1), nullptr,
                            JsonUnknownEscape::KeepBackslash);
}

// The integer after "key": in a start parameter text; `def` when it is
// missing or not a number in range.
int32_t StartParamInt(std::string_view json, std::string_view key, int32_t def) {
    size_t at = jsonscan::FindValue(json, key);
    if (at == std::string_view::npos) return def;
    while (at < json.size() && json[at] == ' ') ++at;
    long long v = 0;
    if (plat::ScanDecimal(json.substr(at, 32), INT32_MIN, INT32_MAX, &v) != plat::DecimalScan::Ok)
        return def;
    return static_cast<int32_t>(v);
}

}  // namespace

std::wstring ResumeCheckpointPath(const std::wstring& folder) {
    return WithTrailingSeparator(folder) + L"mfg_resume.json";
}

std::string WriteResumeCheckpoint(std::string_view slotType, int32_t layer, int32_t pass,
                                  int32_t polishIndex, int32_t nextRegion,
                                  std::string_view startParams, std::string_view docPath,
                                  std::string_view modelHash, std::string_view modelName,
                                  std::string_view analysisKey, std::string_view partKey) {
    const plat::LocalTime t = plat::NowLocal();
    const std::string ts = plat::CFormat("%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month,
                                         t.day, t.hour, t.minute, t.second, t.millisecond);
    // Texts are appended, not printed: a NUL byte must not end them early.
    std::string out = "{\n  \"version\": 2,\n  \"timestamp\": \"" + ts + "\",\n  \"docPath\": \"";
    out += JsonEscapeText(docPath, JsonEscapeRule::Common);
    if (!modelHash.empty()) {
        out += "\",\n  \"modelHash\": \"";
        out += JsonEscapeText(modelHash, JsonEscapeRule::Common);
        out += "\",\n  \"modelName\": \"";
        out += JsonEscapeText(modelName, JsonEscapeRule::Common);
    }
    if (!analysisKey.empty()) {
        out += "\",\n  \"analysisKey\": \"";
        out += JsonEscapeText(analysisKey, JsonEscapeRule::Common);
    }
    if (!partKey.empty()) {
        out += "\",\n  \"partKey\": \"";
        out += JsonEscapeText(partKey, JsonEscapeRule::Common);
    }
    out += "\",\n  \"slotType\": \"";
    out += slotType;
    out += plat::CFormat(
        "\",\n  \"layer1\": %d,\n  \"pass1\": %d,\n  \"polishPi\": %d,\n  \"nextRegion\": %d,\n"
        "  \"nextLayer\": %d,\n  \"nextPass\": %d,\n  \"machineStartJson\": \"",
        layer, pass, polishIndex, nextRegion, layer, pass);
    out += JsonEscapeText(startParams, JsonEscapeRule::Common);
    out += "\"\n}\n";
    return out;
}

bool ParseResumeCheckpoint(std::string_view text, ResumeCheckpoint& out) {
    out = ResumeCheckpoint();
    bool inRange = true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        int32_t v = 0;
        auto rule = [&](std::string_view key) {
            const IntRule r = ScanIntLine(line, key, v);
            if (r == IntRule::OutOfRange || r == IntRule::Malformed) inRange = false;
            return r == IntRule::Value;
        };
        if (rule("layer1")) {
            out.layer1 = out.nextLayer = v;
        } else if (rule("pass1")) {
            out.pass1 = out.nextPass = v;
        } else if (rule("polishPi")) {
            out.polishPi = v;
        } else if (rule("nextRegion")) {
            out.nextRegion = v;
        } else if (rule("nextLayer")) {
            if (out.layer1 < 1) out.layer1 = out.nextLayer = v;
        } else if (rule("nextPass")) {
            if (out.pass1 < 1) out.pass1 = out.nextPass = v;
        } else {
            static const char* const kKeys[] = {
                "\"slotType\"",  "\"timestamp\"", "\"docPath\"",     "\"machineStartJson\"",
                "\"modelHash\"", "\"modelName\"", "\"analysisKey\"", "\"partKey\""};
            std::string* const fields[] = {&out.slotType,         &out.timestamp, &out.docPath,
                                           &out.machineStartJson, &out.modelHash, &out.modelName,
                                           &out.analysisKey,      &out.partKey};
            // The member's name opens its line, as the run writes it: a
            // value that reads as a name (a model titled "slotType") is no
            // member.
            size_t first = 0;
            while (first < line.size() &&
                   (line[first] == ' ' || line[first] == '{' || line[first] == ',' ||
                    (line[first] >= '\t' && line[first] <= '\r')))
                ++first;
            for (size_t k = 0; k < std::size(kKeys); ++k) {
                const std::string_view name = kKeys[k];
                if (line.substr(first, name.size()) != name) continue;
                *fields[k] = LineStringValue(line, first + name.size());
                break;
            }
        }
        if (end == text.size()) break;
    }
    if (out.slotType.empty()) out.slotType = "main";
    if (!inRange) return false;
    // No slot type and no start record of the program holds a NUL byte; one
    // (raw or escaped) means damage, and a text cut at it would read as
    // something else.
    if (out.slotType.find('\0') != std::string::npos ||
        out.machineStartJson.find('\0') != std::string::npos)
        return false;
    bool valid;
    if (out.slotType == "polish")
        valid = out.polishPi >= 0 && out.nextRegion >= 1;
    else if (out.slotType == "clean")
        valid = out.layer1 >= 1 && out.nextRegion >= 1;
    else
        valid = out.layer1 >= 1 && out.pass1 >= 1 && out.nextRegion >= 1;
    if (!valid) return false;
    out.layerEnd = StartParamInt(out.machineStartJson, "layerEnd", out.nextLayer);
    out.hatchCount = StartParamInt(out.machineStartJson, "hatchCount", 1);
    return true;
}

CheckpointRead ReadCheckpointBytes(const std::wstring& path, std::string& out) {
    out.clear();
    const std::filesystem::path p = plat::ToPath(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? CheckpointRead::Missing
                                                   : CheckpointRead::Unreadable;
    // The run replaces its checkpoint by a rename and never leaves a link:
    // one found there points at another file, often another job's
    // checkpoint, whose place is not this job's.
    if (S_ISLNK(st.st_mode)) return CheckpointRead::Link;
    // A pipe would wait for a writer, a device never ends (/dev/zero).
    if (!S_ISREG(st.st_mode)) return CheckpointRead::NotAFile;
    // Nor does it leave a hard link: each write is a new file renamed into
    // place. A second name is another folder's checkpoint linked in.
    if (st.st_nlink > 1) return CheckpointRead::Link;
    if (st.st_size > kMaxCheckpointBytes) return CheckpointRead::TooLarge;
    // Never waits even when the file was swapped for a pipe since the look,
    // and never follows a link put there since.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT  ? CheckpointRead::Missing
               : errno == ELOOP ? CheckpointRead::Link
                                : CheckpointRead::Unreadable;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return CheckpointRead::NotAFile;
    }
    if (opened.st_nlink > 1) {
        ::close(fd);
        return CheckpointRead::Link;
    }
    // Read to its end, however its size was given, but never past the limit:
    // one byte more tells a file that grew since the look.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size) + 1);
    char chunk[16384];
    CheckpointRead result = CheckpointRead::Ok;
    while (bytes.size() <= static_cast<size_t>(kMaxCheckpointBytes)) {
        const size_t want =
            std::min(sizeof chunk, static_cast<size_t>(kMaxCheckpointBytes) + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = CheckpointRead::Unreadable;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (result != CheckpointRead::Ok) return result;
    if (bytes.size() > static_cast<size_t>(kMaxCheckpointBytes)) return CheckpointRead::TooLarge;
    out = std::move(bytes);
    return CheckpointRead::Ok;
}

CheckpointRead ReadResumeCheckpointFile(const std::wstring& folder, ResumeCheckpoint& out) {
    out = ResumeCheckpoint();
    std::string text;
    const CheckpointRead read = ReadCheckpointBytes(ResumeCheckpointPath(folder), text);
    if (read != CheckpointRead::Ok) return read;
    // Text mode of the original: CR LF reads as LF.
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    if (!ParseResumeCheckpoint(lf, out)) return CheckpointRead::Invalid;
    const std::wstring msg = plat::FormatWin(
        L"ReadResumeCheckpoint OK: layer=%d pass=%d region=%d slotType=%S ts=%S", out.layer1,
        out.pass1, out.nextRegion, out.slotType.c_str(), out.timestamp.c_str());
    OrvoLogService::Instance().Debug("Resume", "Read", msg.c_str(), "{\"ok\":true}");
    return CheckpointRead::Ok;
}

bool ReadResumeCheckpoint(const std::wstring& folder, ResumeCheckpoint& out) {
    return ReadResumeCheckpointFile(folder, out) == CheckpointRead::Ok;
}

void DeleteResumeCheckpoint(const std::wstring& folder) {
    const bool ok = ::unlink(plat::ToPath(ResumeCheckpointPath(folder)).c_str()) == 0;
    if (ok)
        OrvoLogService::Instance().Debug("Resume", "Delete", L"DeleteResumeCheckpoint OK",
                                         "{\"ok\":true}");
    else
        OrvoLogService::Instance().Debug("Resume", "Delete", LoadResString(45165),
                                         "{\"ok\":false}");
}

namespace {

// Just after the colon of `key` as a member name of `text`: a quoted name,
// white space, a colon. A value that reads the same as the key (a document
// titled "geom_hash") is no member name. npos when there is none.
size_t MetaMemberValue(std::string_view text, std::string_view key) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        const size_t end = JsonStringEnd(text, i + 1);
        if (end == std::string_view::npos) return std::string_view::npos;
        size_t j = end + 1;
        while (j < text.size() && (text[j] == ' ' || (text[j] >= '\t' && text[j] <= '\r'))) ++j;
        if (j < text.size() && text[j] == ':' && text.substr(i + 1, end - i - 1) == key)
            return j + 1;
        i = end;
    }
    return std::string_view::npos;
}

// The value of a string key inside the flat block [0, block.size()),
// decoded (another writer may have escaped every non-ASCII character; a
// backslash before a character that is no escape stays, as in a hand-written
// Windows path). A \u escape that gives no character sets `damaged` and
// leaves `out` empty: the name is never shown as its escapes.
bool BlockString(std::string_view block, std::string_view key, std::string& out, bool& damaged) {
    size_t i = MetaMemberValue(block, key);
    if (i == std::string_view::npos) return false;
    while (i < block.size() && (block[i] == ' ' || block[i] == '\t')) ++i;
    if (i >= block.size() || block[i] != '"') return false;
    size_t end = JsonStringEnd(block, i + 1);
    if (end == std::string_view::npos) end = block.size();
    if (!JsonDecodeStringChecked(block.substr(i + 1, end - i - 1), out,
                                 JsonUnknownEscape::KeepBackslash))
        damaged = true;
    return true;
}

// "%lld" after the key's colon and white space; false only when out of range.
bool BlockInt(std::string_view block, std::string_view key, long long lo, long long hi,
              long long& out) {
    const size_t at = MetaMemberValue(block, key);
    if (at == std::string_view::npos) return true;
    long long v = 0;
    const plat::DecimalScan r = plat::ScanDecimal(block.substr(at, 40), lo, hi, &v);
    if (r == plat::DecimalScan::OutOfRange) return false;
    if (r == plat::DecimalScan::Ok) out = v;
    return true;
}

// The closing brace of the flat object whose opening brace is at `open`,
// outside its quoted texts: a path or a name may hold a brace. npos when the
// text ends first.
size_t MetaSourceBlockEnd(std::string_view text, size_t open) {
    bool quoted = false;
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '}') {
            return i;
        }
    }
    return std::string_view::npos;
}

void BlockBox(std::string_view block, double box[6]) {
    const size_t at = MetaMemberValue(block, "bbox_world_mm");
    if (at == std::string_view::npos) return;
    size_t i = block.find('[', at);
    if (i == std::string_view::npos) return;
    ++i;
    double v[6];
    for (int k = 0; k < 6; ++k) {
        if (k > 0) {
            while (i < block.size() && (block[i] == ' ' || (block[i] >= '\t' && block[i] <= '\r')))
                ++i;
            if (i >= block.size() || block[i] != ',') return;
            ++i;
        }
        size_t used = 0;
        v[k] = plat::ParseDouble(block.substr(i, 64), &used);
        if (used == 0) return;
        i += used;
    }
    for (int k = 0; k < 6; ++k) box[k] = v[k];
}

}  // namespace

bool ParseMetaSourceBlock(std::string_view text, SourceIdentity& out) {
    out = SourceIdentity();
    text = text.substr(0, kMetaHeadBytes);
    const size_t key = MetaMemberValue(text, "source");
    if (key == std::string_view::npos) return false;
    const size_t open = text.find('{', key);
    if (open == std::string_view::npos) return false;
    const size_t close = MetaSourceBlockEnd(text, open);
    if (close == std::string_view::npos) return false;
    const std::string_view block = text.substr(open, close - open);
    bool damaged = false;
    BlockString(block, "kind", out.kind, damaged);
    BlockString(block, "doc_path", out.doc_path, damaged);
    BlockString(block, "doc_path_norm", out.doc_path_norm, damaged);
    BlockString(block, "display_name", out.display_name, damaged);
    BlockString(block, "geom_hash", out.geom_hash, damaged);
    BlockString(block, "params_hash", out.params_hash, damaged);
    long long nodes = out.node_count, vertices = out.vertex_count_total;
    const bool inRange = !damaged && BlockInt(block, "node_count", INT32_MIN, INT32_MAX, nodes) &&
                         BlockInt(block, "vertex_count_total", LLONG_MIN, LLONG_MAX, vertices);
    out.node_count = static_cast<int32_t>(nodes);
    out.vertex_count_total = vertices;
    BlockBox(block, out.bbox_world_mm);
    return inRange && !out.geom_hash.empty();
}

namespace {

// The first bytes of a meta file, read in steps that start small and double
// until `settled` says the text so far decides the answer, the file ends or
// kMetaHeadBytes are read: a meta of a few kilobytes costs a few kilobytes
// whatever its size. Only a regular file is read (a FIFO or a device in its
// place would block or never end). `cut` tells a head that stopped at the
// limit with more to come. False when the file cannot be opened or read.
template <class Settled>
bool ReadMetaHead(const std::wstring& path, std::string& head, bool& cut, Settled settled) {
    head.clear();
    cut = false;
    const int fd = ::open(plat::ToPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    size_t step = 4096;
    bool ok = true;
    for (;;) {
        const size_t want = std::min(step, kMetaHeadBytes + 1 - head.size());
        const size_t at = head.size();
        head.resize(at + want);
        const ssize_t n = ::read(fd, head.data() + at, want);
        if (n < 0 && errno == EINTR) {
            head.resize(at);
            continue;
        }
        head.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (head.size() > kMetaHeadBytes) {  // one byte past the limit: more to come
            head.resize(kMetaHeadBytes);
            cut = true;
            break;
        }
        if (settled(std::string_view(head))) break;
        if (head.size() == at + want) step = std::min(step * 2, kMetaHeadBytes);
    }
    ::close(fd);
    return ok;
}

// Whether `text` holds the whole "source" block, so that more of the file
// cannot change what ParseMetaSourceBlock finds.
bool HoldsMetaSourceBlock(std::string_view text) {
    const size_t key = MetaMemberValue(text, "source");
    if (key == std::string_view::npos) return false;
    const size_t open = text.find('{', key);
    return open != std::string_view::npos &&
           MetaSourceBlockEnd(text, open) != std::string_view::npos;
}

}  // namespace

bool ReadMetaSourceBlock(const std::wstring& folder, const std::wstring& metaName,
                         SourceIdentity& out) {
    out = SourceIdentity();
    const std::wstring path = WithTrailingSeparator(folder) + metaName;
    std::string head;
    bool cut = false;
    if (!ReadMetaHead(path, head, cut, HoldsMetaSourceBlock)) return false;
    if (cut && !HoldsMetaSourceBlock(head)) {
        // A meta whose block lies past the limit is named, never read whole.
        const std::string params = "{\"path\":\"" +
                                   JsonEscapeText(plat::WideToUtf8(path), JsonEscapeRule::Strict) +
                                   "\",\"limitBytes\":" + std::to_string(kMetaHeadBytes) + "}";
        OrvoLogService::Instance().Debug("Resume", "MetaSource",
                                         plat::FormatWin(LoadResString(46770), path.c_str(),
                                                         static_cast<int>(kMetaHeadBytes / 1024))
                                             .c_str(),
                                         params.c_str());
        return false;
    }
    return ParseMetaSourceBlock(head, out);
}

std::string MetaPartKey(const std::wstring& folder) {
    const std::wstring path = WithTrailingSeparator(folder) + L"engraving_meta.json";
    std::string head;
    bool past = false;
    if (!ReadMetaHead(path, head, past, [](std::string_view) { return false; })) return {};
    std::wstring name = folder;
    while (!name.empty() && (name.back() == L'/' || name.back() == L'\\')) name.pop_back();
    const size_t cut = name.find_last_of(L"/\\");
    if (cut != std::wstring::npos) name.erase(0, cut + 1);
    return plat::WideToUtf8(name) + "/" + plat::WideToUtf8(MetaPartName(head));
}
