/*
 * Writes a run's start parameters as one line of JSON and reads single fields back out of such
 * text. The record is built by appending fragments in a fixed order; dialog state can then be
 * spliced in before its last brace. The readers don't parse the object: they search for a key and
 * convert what follows it. Nothing is shared between calls.
 */
#include "job/StartRecord.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "document/JsonScan.h"
#include "log/JsonText.h"
#include "platform/Number.h"

std::string BuildStartRecord(const StartParams& p) {
    // Texts are appended, not printed: a NUL byte must not end them early.
    std::string s = plat::CFormat("{\"layerStart\":%d,\"layerEnd\":%d,\"hatchCount\":%d,\"ip\":\"",
                                  p.layerStart, p.layerEnd, p.hatchCount);
    s += JsonEscapeText(p.ip);
    s += plat::CFormat(
        "\",\"port\":%d,\"penNo\":%d,\"markTimeoutSec\":%d,\"moveTimeoutSec\":%d,"
        "\"kqmPath\":\"",
        p.port, p.penNo, p.markTimeoutSec, p.moveTimeoutSec);
    s += JsonEscapeText(p.kqmPath);
    s += "\",\"folder\":\"";
    s += JsonEscapeText(p.folder);
    s += "\",\"layerOrder\":\"";
    s += p.bottomUp ? "bottom_up" : "top_down";
    s += '"';
    if (p.resumeFrom) {
        const StartResumeFrom& r = *p.resumeFrom;
        s += ",\"resumeFrom\":{\"slotType\":\"";
        s += JsonEscapeText(r.slotType);
        s += plat::CFormat("\",\"layer\":%d,\"pass\":%d,\"polishPi\":%d,\"region\":%d}", r.layer,
                           r.pass, r.polishPi, r.region);
    }
    s += '}';
    return s;
}

// The suffix opens with a comma, which fits because BuildStartRecord always puts fields before the
// closing brace. A text with another last character comes back unchanged.
std::string AppendStartUiSuffix(std::string record, const StartUiState& ui) {
    if (record.empty() || record.back() != '}') return record;
    const std::string suffix = plat::CFormat(
        ",\"uiSlot\":%d,\"uiSlotEnd\":%d,\"uiRegion\":%d,\"uiRegionEnd\":%d,\"uiMarkMode\":%d,"
        "\"uiPart\":%d,\"uiContParts\":%d",
        ui.slot, ui.slotEnd, ui.region, ui.regionEnd, ui.markMode ? 1 : 0, ui.part,
        ui.continueParts ? 1 : 0);
    record.insert(record.size() - 1, suffix);
    return record;
}

int32_t ReadJsonIntField(std::string_view text, std::string_view key, int32_t def) {
    const size_t at = jsonscan::FindValue(text, key);
    if (at == std::string_view::npos) return def;
    long long v = 0;
    // The INT32 limits make the narrowing cast below lossless.
    if (plat::ScanDecimal(text.substr(at, 64), INT32_MIN, INT32_MAX, &v) != plat::DecimalScan::Ok)
        return def;
    return static_cast<int32_t>(v);
}

double ReadJsonNumberField(std::string_view text, std::string_view key, double def) {
    size_t at = jsonscan::FindValue(text, key);
    if (at == std::string_view::npos) return def;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // strtod_l needs a terminated string, which a string_view doesn't promise; 64 characters bound
    // the copy.
    const std::string s(text.substr(at, 64));
    char* end = nullptr;
    // strtod_l doesn't clear errno on success, so a stale ERANGE would turn a good number into
    // def.
    errno = 0;
    const double v = strtod_l(s.c_str(), &end, plat::CLocale());
    // isfinite is needed as well: strtod_l accepts the texts inf and nan without an error.
    if (end == s.c_str() || errno == ERANGE || !std::isfinite(v)) return def;
    return v;
}

namespace {

// Gives the index just behind the opening quote: in {"ip":"1.2"} the six-character needle for ip
// is found at 1, so 7. A blank after the colon means no match.
size_t FindStringValue(std::string_view text, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 4);
    needle += '"';
    needle += key;
    needle += "\":\"";
    const size_t at = text.find(needle);
    return at == std::string_view::npos ? at : at + needle.size();
}

}  // namespace

std::string ReadJsonStringField(std::string_view text, std::string_view key) {
    size_t i = FindStringValue(text, key);
    if (i == std::string_view::npos) return std::string();
    // A backslash that ends the text ends the value.
    size_t end = JsonStringEnd(text, i);
    if (end == std::string_view::npos) end = text.size();
    return JsonDecodeString(text.substr(i, end - i));
}

// Nothing is decoded here: a stored C:\\jobs keeps both backslashes.
std::string ReadJsonRawStringField(std::string_view text, std::string_view key) {
    const size_t i = FindStringValue(text, key);
    if (i == std::string_view::npos) return std::string();
    const size_t close = text.find('"', i);
    if (close == std::string_view::npos) return std::string();
    return std::string(text.substr(i, close - i));
}
