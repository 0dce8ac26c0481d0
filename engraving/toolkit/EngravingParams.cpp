// EngravingParams: moves, the one-line JSON form and its key scanner, and the
// fingerprint. Every number goes through platform/Number.h so the text does
// not depend on the process locale; formatting grows its text, so a large
// value is never cut off (a cut-off value would corrupt the JSON or make two
// different records share a fingerprint).
#include "engraving/toolkit/EngravingParams.h"

#include <cstring>
#include <limits>
#include <utility>

#include "log/JsonText.h"
#include "platform/Number.h"
#include "platform/Text.h"

// Delegates to the move assignment once the default member initialisers have run, so there is one
// list of fields to keep up to date and the target already holds valid strings.
EngravingParams::EngravingParams(EngravingParams&& other) noexcept {
    *this = std::move(other);
}

// The fields are listed by hand, so a field added to the struct must be added here as well;
// otherwise the target silently keeps its old or default value after a move.
EngravingParams& EngravingParams::operator=(EngravingParams&& other) noexcept {
    // Without this test a self-move would reach the clear() calls below and wipe the record's own
    // pen texts.
    if (this == &other) return *this;
    layers = other.layers;
    layerH = other.layerH;
    machineMode = other.machineMode;
    zByLayer = other.zByLayer;
    reverseOrder = other.reverseOrder;
    hatchCount = other.hatchCount;
    hatchAngle = other.hatchAngle;
    hatchSpacing = other.hatchSpacing;
    hatchMinLen = other.hatchMinLen;
    hatchStep = other.hatchStep;
    hatchIncAng = other.hatchIncAng;
    folder = other.folder;  // copied: the source keeps its folder
    bandScanW = other.bandScanW;
    bandScanH = other.bandScanH;
    bandShiftX = other.bandShiftX;
    bandShiftY = other.bandShiftY;
    bandOverlap = other.bandOverlap;
    bandJitter = other.bandJitter;
    bandEdge = other.bandEdge;
    voronoiEnabled = other.voronoiEnabled;
    voronoiNRegions = other.voronoiNRegions;
    voronoiLloydIter = other.voronoiLloydIter;
    voronoiSeed = other.voronoiSeed;
    voronoiSort = other.voronoiSort;
    hatchDir = other.hatchDir;
    sliceMode = other.sliceMode;
    zTop = other.zTop;
    zBottom = other.zBottom;
    stockPadMm = other.stockPadMm;
    contourOffsetMm = other.contourOffsetMm;
    dotEnabled = other.dotEnabled;
    dotLayers = other.dotLayers;
    dotDensity = other.dotDensity;
    dotCount = other.dotCount;
    dotRmin = other.dotRmin;
    cleanEnabled = other.cleanEnabled;
    cleanInterval = other.cleanInterval;
    cleanZOffset = other.cleanZOffset;
    cleanLastLayer = other.cleanLastLayer;
    strMainPenNo = std::move(other.strMainPenNo);
    strCleanPenNo = std::move(other.strCleanPenNo);
    strFinishPenNo = std::move(other.strFinishPenNo);
    // A moved-from std::string is valid but its content is unspecified, so the clears are what
    // make the source's pen texts reliably empty.
    other.strMainPenNo.clear();
    other.strCleanPenNo.clear();
    other.strFinishPenNo.clear();
    polishEnabled = other.polishEnabled;
    polishZModeInt = other.polishZModeInt;
    polishZ = other.polishZ;
    polishPasses = other.polishPasses;
    polishSpacing = other.polishSpacing;
    polishAngle = other.polishAngle;
    polishAngleStep = other.polishAngleStep;
    polishBidirectional = other.polishBidirectional;
    polishStep = other.polishStep;
    polishJitter = other.polishJitter;
    galvoRangeX = other.galvoRangeX;
    galvoRangeY = other.galvoRangeY;
    galvoRangeZMin = other.galvoRangeZMin;
    galvoRangeZMax = other.galvoRangeZMax;
    source = std::move(other.source);
    return *this;
}

// ---- JSON strings ----------------------------------------------------------

void AppendJsonStringField(std::string& text, std::string_view key, std::string_view value) {
    // Only the value is escaped; the key goes in as it is and must need no escaping. The trailing
    // comma is part of every appended member, and whoever closes the object has to replace or
    // remove it.
    text.push_back('"');
    text.append(key);
    text.append("\":\"");
    // Escaping also protects the key scanner: a quoted "layers": inside a value is stored with a
    // backslash before its closing quote, so FindValue does not take it for the real key.
    text.append(JsonEscapeText(value));
    text.append("\",");
}

// ---- ToJson ----------------------------------------------------------------

namespace {

// Flags are passed in as 1 or 0, which is the form ReadBool expects.
void AppendInt(std::string& text, const char* key, int32_t v) {
    text.push_back('"');
    text.append(key);
    text.append("\":");
    text.append(plat::CFormat("%d", v));
    text.push_back(',');
}

// Kept apart from AppendInt because a seed above 2147483647 would come out negative under %d.
void AppendUInt(std::string& text, const char* key, uint32_t v) {
    text.push_back('"');
    text.append(key);
    text.append("\":");
    text.append(plat::CFormat("%u", v));
    text.push_back(',');
}

// fmt is "%.4f" or "%.6f".
void AppendDouble(std::string& text, const char* key, const char* fmt, double v) {
    // The fixed number of decimals rounds the value, so reading the text back is not exact: 0.35
    // under "%.4f" is written as 0.3500, while 0.00004 becomes 0.0000.
    text.push_back('"');
    text.append(key);
    text.append("\":");
    text.append(plat::CFormat(fmt, v));
    text.push_back(',');
}

}  // namespace

// Builds the object by appending members that each end in a comma, then turns the last comma into
// the closing brace. A field added here needs a matching read in FromJson under the same key, and
// a place in MakeKey if it should affect the fingerprint.
std::string EngravingParams::ToJson(std::wstring_view nodeName) const {
    std::string j;
    // Only a starting capacity to save reallocations; longer names or folders simply make the
    // string grow.
    j.reserve(1536);
    j.push_back('{');
    if (!nodeName.empty()) AppendJsonStringField(j, "node_name", plat::WideToUtf8(nodeName));

    const char* f6 = "%.6f";
    const char* f4 = "%.4f";
    AppendInt(j, "layers", layers);
    // The single-precision height is widened for the double formatter, and six decimals hide the
    // float's rounding error: 0.05f is written as 0.050000.
    AppendDouble(j, "layerH", f6, static_cast<double>(layerH));
    AppendInt(j, "machineMode", machineMode);
    AppendInt(j, "zByLayer", zByLayer ? 1 : 0);
    AppendInt(j, "hatchCount", hatchCount);
    AppendDouble(j, "hatchAngle", f6, hatchAngle);
    AppendDouble(j, "hatchSpacing", f6, hatchSpacing);
    AppendDouble(j, "hatchMinLen", f6, hatchMinLen);
    AppendDouble(j, "hatchStep", f6, hatchStep);
    AppendDouble(j, "hatchIncAng", f6, hatchIncAng);
    AppendInt(j, "hatchDir", hatchDir);
    AppendInt(j, "sliceMode", sliceMode);
    AppendDouble(j, "zTop", f6, zTop);
    AppendDouble(j, "zBottom", f6, zBottom);
    AppendDouble(j, "stockPadMm", f4, stockPadMm);
    AppendJsonStringField(j, "folder", plat::WideToUtf8(folder));
    AppendDouble(j, "bandScanW", f4, bandScanW);
    AppendDouble(j, "bandScanH", f4, bandScanH);
    AppendDouble(j, "bandShiftX", f4, bandShiftX);
    AppendDouble(j, "bandShiftY", f4, bandShiftY);
    AppendDouble(j, "bandOverlap", f4, bandOverlap);
    AppendDouble(j, "bandJitter", f4, bandJitter);
    AppendInt(j, "bandEdge", bandEdge);
    AppendInt(j, "voronoiEnabled", voronoiEnabled ? 1 : 0);
    AppendInt(j, "voronoiNRegions", voronoiNRegions);
    AppendInt(j, "voronoiLloydIter", voronoiLloydIter);
    AppendDouble(j, "dotDensity", f6, dotDensity);
    AppendInt(j, "cleanEnabled", cleanEnabled ? 1 : 0);
    AppendInt(j, "cleanInterval", cleanInterval);
    AppendDouble(j, "cleanZOffset", f6, cleanZOffset);
    AppendInt(j, "cleanLastLayer", cleanLastLayer ? 1 : 0);
    AppendInt(j, "reverseOrder", reverseOrder ? 1 : 0);
    AppendDouble(j, "contourOffsetMm", f4, contourOffsetMm);
    AppendUInt(j, "voronoiSeed", voronoiSeed);
    AppendInt(j, "voronoiSort", voronoiSort);
    AppendInt(j, "dotEnabled", dotEnabled ? 1 : 0);
    AppendInt(j, "dotLayers", dotLayers);
    AppendInt(j, "dotCount", dotCount);
    AppendDouble(j, "dotRmin", f6, dotRmin);
    AppendInt(j, "polishEnabled", polishEnabled ? 1 : 0);
    AppendInt(j, "polishZModeInt", polishZModeInt);
    AppendDouble(j, "polishZ", f6, polishZ);
    AppendInt(j, "polishPasses", polishPasses);
    AppendDouble(j, "polishSpacing", f6, polishSpacing);
    AppendDouble(j, "polishAngle", f4, polishAngle);
    AppendDouble(j, "polishAngleStep", f4, polishAngleStep);
    AppendInt(j, "polishBidirectional", polishBidirectional ? 1 : 0);
    AppendDouble(j, "polishStep", f4, polishStep);
    AppendDouble(j, "polishJitter", f4, polishJitter);
    AppendJsonStringField(j, "strMainPenNo", strMainPenNo);
    AppendJsonStringField(j, "strCleanPenNo", strCleanPenNo);
    AppendJsonStringField(j, "strFinishPenNo", strFinishPenNo);
    AppendDouble(j, "galvoRangeX", f4, galvoRangeX);
    AppendDouble(j, "galvoRangeY", f4, galvoRangeY);
    AppendDouble(j, "galvoRangeZMin", f4, galvoRangeZMin);
    AppendDouble(j, "galvoRangeZMax", f4, galvoRangeZMax);
    // Safe to overwrite because the members above are appended unconditionally, so the last
    // character is a comma and not the opening brace.
    j.back() = '}';  // the last member's comma
    return j;
}

// ---- FromJson --------------------------------------------------------------

namespace {

// Finds the first "key": (a blank before the colon does not match; with
// stringValue the value's opening quote belongs to the needle) and gives the
// text right after it in *rest. False when the key is absent.
bool FindValue(std::string_view text, std::string_view key, bool stringValue,
               std::string_view* rest) {
    // Both quotes belong to the needle so that only whole keys match. For "polishZ" the closing
    // quote stops the search from settling on "polishZModeInt", which ToJson writes just before
    // it.
    std::string needle;
    needle.reserve(key.size() + 4);
    needle.push_back('"');
    needle.append(key);
    needle.append("\":");
    // With the quote included, a key whose value is a number counts as absent for ReadString, and
    // the field stays as it was.
    if (stringValue) needle.push_back('"');
    // The first occurrence wins when a key is repeated, and nesting is ignored: a key inside an
    // inner object matches just as well.
    const size_t pos = text.find(needle);
    if (pos == std::string_view::npos) return false;
    *rest = text.substr(pos + needle.size());
    return true;
}

// atoi-like: leading blanks skipped, a value that does not start with a number
// reads 0; out-of-range values are clamped to the 32-bit range instead of
// wrapping.
void ReadInt(std::string_view text, const char* key, int32_t& field) {
    // An absent key returns before the field is touched; this is how defaults or earlier values
    // survive.
    std::string_view rest;
    if (!FindValue(text, key, false, &rest)) return;
    // Parsing in 64 bits first leaves room to see the overflow: 3000000000 ends up as 2147483647.
    field = plat::ClampToInt32(plat::ParseInt64(rest));
}

// The current value is loaded into tmp first because ReadInt leaves it alone when the key is
// absent. Any nonzero number means true; the flags must be numbers, since a word such as true
// reads as 0.
void ReadBool(std::string_view text, const char* key, bool& field) {
    int32_t tmp = field ? 1 : 0;
    ReadInt(text, key, tmp);
    field = tmp != 0;
}

// The remaining text runs to the end of the whole record, so the parser has to stop by itself at
// the first character that is not part of the number.
void ReadDouble(std::string_view text, const char* key, double& field) {
    std::string_view rest;
    if (!FindValue(text, key, false, &rest)) return;
    field = plat::ParseDouble(rest);
}

// strtoul-like in base 10 on a 32-bit unsigned: values above 4294967295
// become 4294967295 (never a silent wrap of a large seed); a negative value
// wraps modulo 2^32 as strtoul does.
void ReadUInt32(std::string_view text, const char* key, uint32_t& field) {
    std::string_view rest;
    if (!FindValue(text, key, false, &rest)) return;
    const long long v = plat::ParseInt64(rest);
    // Held as long long so that -kMax below is really negative; negating the 32-bit unsigned
    // maximum would give 1.
    constexpr long long kMax = std::numeric_limits<uint32_t>::max();
    // Values within the limits are converted modulo 2^32, so -1 gives 4294967295 and -4294967295
    // gives 1. Anything beyond them, on either side, becomes the maximum.
    if (v > kMax || v < -kMax)
        field = std::numeric_limits<uint32_t>::max();
    else
        field = static_cast<uint32_t>(v);
}

// The decoded string up to the first unescaped '"' or the end of the text; a
// backslash that starts no escape is kept, a trailing one too.
bool ReadString(std::string_view text, const char* key, std::string& field) {
    // The needle has consumed the opening quote, so decoding starts at offset 0 of the rest. An
    // empty string in the text does overwrite the field; only an absent key leaves it.
    std::string_view rest;
    if (!FindValue(text, key, true, &rest)) return false;
    field = JsonReadStringFrom(rest, 0, JsonUnknownEscape::KeepBackslash);
    return true;
}

}  // namespace

// Each field is searched for separately from the start of the text, so the order of keys does not
// matter. Fields without a key keep what the record held before the call, so start from a default
// record unless merging is wanted.
bool EngravingParams::FromJson(std::string_view t) {
    ReadInt(t, "layers", layers);
    {
        // Read by hand because ReadDouble binds to a double and this field is a float.
        std::string_view rest;
        if (FindValue(t, "layerH", false, &rest))
            layerH = static_cast<float>(plat::ParseDouble(rest));
    }
    // Legacy records carried the inverse flag instead of the mode: 0 meant
    // subtractive, any other value additive. "machineMode" overrides it.
    int32_t invertGray = -1;
    // The -1 stands for an absent key; a negative number in the text is treated the same way and
    // leaves machineMode alone.
    ReadInt(t, "invertGray", invertGray);
    if (invertGray >= 0) machineMode = (invertGray == 0) ? 1 : 0;
    // Must stay after the legacy step so that the newer key wins: with invertGray 0 and
    // machineMode 0 in the text, the mode is first set to 1 and ends as 0.
    ReadInt(t, "machineMode", machineMode);
    ReadBool(t, "zByLayer", zByLayer);
    ReadInt(t, "hatchCount", hatchCount);
    ReadDouble(t, "hatchAngle", hatchAngle);
    ReadDouble(t, "hatchSpacing", hatchSpacing);
    ReadDouble(t, "hatchMinLen", hatchMinLen);
    ReadDouble(t, "hatchStep", hatchStep);
    ReadDouble(t, "hatchIncAng", hatchIncAng);
    ReadInt(t, "hatchDir", hatchDir);
    ReadInt(t, "sliceMode", sliceMode);
    ReadDouble(t, "zTop", zTop);
    ReadDouble(t, "zBottom", zBottom);
    ReadDouble(t, "stockPadMm", stockPadMm);
    {
        // Decoded into a temporary because the text is UTF-8 and the field is wide; the conversion
        // runs only when the key was found, so an absent key does not blank the folder.
        std::string folderUtf8;
        if (ReadString(t, "folder", folderUtf8)) folder = plat::Utf8ToWide(folderUtf8);
    }
    ReadDouble(t, "bandScanW", bandScanW);
    ReadDouble(t, "bandScanH", bandScanH);
    ReadDouble(t, "bandShiftX", bandShiftX);
    ReadDouble(t, "bandShiftY", bandShiftY);
    ReadDouble(t, "bandOverlap", bandOverlap);
    ReadDouble(t, "bandJitter", bandJitter);
    ReadInt(t, "bandEdge", bandEdge);
    ReadBool(t, "voronoiEnabled", voronoiEnabled);
    ReadInt(t, "voronoiNRegions", voronoiNRegions);
    ReadInt(t, "voronoiLloydIter", voronoiLloydIter);
    ReadDouble(t, "dotDensity", dotDensity);
    ReadInt(t, "dotCount", dotCount);
    ReadDouble(t, "dotRmin", dotRmin);
    ReadBool(t, "dotEnabled", dotEnabled);
    ReadInt(t, "dotLayers", dotLayers);
    ReadBool(t, "cleanEnabled", cleanEnabled);
    ReadInt(t, "cleanInterval", cleanInterval);
    ReadDouble(t, "cleanZOffset", cleanZOffset);
    ReadBool(t, "cleanLastLayer", cleanLastLayer);
    ReadBool(t, "reverseOrder", reverseOrder);
    ReadDouble(t, "contourOffsetMm", contourOffsetMm);
    // ReadInt would clamp seeds above 2147483647 and so change the partition that replay asks for.
    ReadUInt32(t, "voronoiSeed", voronoiSeed);
    ReadInt(t, "voronoiSort", voronoiSort);
    ReadBool(t, "polishEnabled", polishEnabled);
    ReadInt(t, "polishZModeInt", polishZModeInt);
    ReadDouble(t, "polishZ", polishZ);
    ReadInt(t, "polishPasses", polishPasses);
    ReadDouble(t, "polishSpacing", polishSpacing);
    ReadDouble(t, "polishAngle", polishAngle);
    ReadDouble(t, "polishAngleStep", polishAngleStep);
    ReadBool(t, "polishBidirectional", polishBidirectional);
    ReadDouble(t, "polishStep", polishStep);
    ReadDouble(t, "polishJitter", polishJitter);
    ReadString(t, "strMainPenNo", strMainPenNo);
    ReadString(t, "strCleanPenNo", strCleanPenNo);
    ReadString(t, "strFinishPenNo", strFinishPenNo);
    ReadDouble(t, "galvoRangeX", galvoRangeX);
    ReadDouble(t, "galvoRangeY", galvoRangeY);
    ReadDouble(t, "galvoRangeZMin", galvoRangeZMin);
    ReadDouble(t, "galvoRangeZMax", galvoRangeZMax);
    // The fields have already been changed when this returns false. It looks at the resulting
    // values and not at which keys were present: an empty text on a default record returns true,
    // with 16 layers of 0.05 mm.
    return layers > 0 && layerH > 0.0f;
}

// ---- MakeKey ---------------------------------------------------------------

std::string EngravingParams::MakeKey() const {
    // One CFormat per field group keeps every field whole however large.
    std::string k = "v3|";
    // Order, separators and decimals are all part of the fingerprint, so changing any of them
    // makes stored keys stop matching. A default record gives "16|0.050000|0|1|0|1|" here.
    // Differences below the last decimal vanish: hatchSpacing 0.0200001 and 0.02 give the same
    // key.
    k += plat::CFormat("%d|%.6f|%d|%d|%d|%d|", layers, static_cast<double>(layerH), machineMode,
                       zByLayer ? 1 : 0, reverseOrder ? 1 : 0, hatchCount);
    k += plat::CFormat("%.6f|%.6f|%.6f|%.6f|%.6f|", hatchAngle, hatchSpacing, hatchMinLen,
                       hatchStep, hatchIncAng);
    k += plat::CFormat("%d|%d|%.6f|%.6f|", hatchDir, sliceMode, zTop, zBottom);
    k += plat::CFormat("%.4f|%.4f|%.4f|%.4f|%.4f|%.4f|%.4f|%.4f|", stockPadMm, contourOffsetMm,
                       bandScanW, bandScanH, bandShiftX, bandShiftY, bandOverlap, bandJitter);
    k += plat::CFormat("%d|%d|%d|%d|%u|%d|", bandEdge, voronoiEnabled ? 1 : 0, voronoiNRegions,
                       voronoiLloydIter, voronoiSeed, voronoiSort);
    k += plat::CFormat("%d|%d|%.6f|%d|%.6f|", dotEnabled ? 1 : 0, dotLayers, dotDensity, dotCount,
                       dotRmin);
    k += plat::CFormat("%d|%d|%.6f|%d|", cleanEnabled ? 1 : 0, cleanInterval, cleanZOffset,
                       cleanLastLayer ? 1 : 0);
    // This group ends without a separator; the next line adds the one before the pen texts.
    k += plat::CFormat("%d|%d|%.6f|%d|%.6f|%.4f|%.4f|%d|%.4f|%.4f", polishEnabled ? 1 : 0,
                       polishZModeInt, polishZ, polishPasses, polishSpacing, polishAngle,
                       polishAngleStep, polishBidirectional ? 1 : 0, polishStep, polishJitter);
    k += '|';
    // The pen texts are appended directly, with a separator between them, so that lists "1" and
    // "23" do not read the same as "12" and "3".
    k += strMainPenNo;
    k += '|';
    k += strCleanPenNo;
    k += '|';
    k += strFinishPenNo;

    uint64_t h = 0x14650fb0739d0383ULL;
    // Iterating as unsigned char keeps bytes above 0x7F, which UTF-8 pen texts may contain, from
    // being sign-extended into the upper bits of the hash.
    for (unsigned char b : k) {
        h ^= b;
        // The product wraps modulo 2^64, which is well defined for unsigned types. The XOR has to
        // come before the multiplication, or every key changes.
        h *= 0x100000001b3ULL;
    }
    // Padding with zeros keeps the key at 16 digits when the top bits are zero; the cast matches
    // %llx where uint64_t is another type.
    return plat::CFormat("%016llx", static_cast<unsigned long long>(h));
}
