/*
 * Turns a recipe's slicing and plan parameters into compact JSON text and back, and checks or
 * parses the texts that go into them. Writing goes through one small append-only writer, while
 * reading picks each member by key out of a text view, so the order of keys matters only to the
 * output. Key strings are the sole link between the two directions: a key changed in a writer must
 * change in its reader too, or the value falls back to its default on load. Texts are written
 * unescaped, which is why the storable check exists.
 */
#include "document/RecipeRecord.h"

#include <type_traits>

#include "document/JsonScan.h"
#include "platform/Number.h"

namespace {

// Appends "key":value members between braces, no blanks, no line breaks.
class JsonObjectWriter {
public:
    // The opening brace stays in the buffer from the start, and Key relies on that length of 1 to
    // recognise the first member.
    JsonObjectWriter() { out_ = "{"; }

    void Int(const char* key, int32_t v) { Key(key) += std::to_string(v); }
    void Double(const char* key, double v) { Key(key) += plat::FormatStreamDefault(v); }
    // The conditional is evaluated first and its result appended, since += and ?: group from right
    // to left.
    void Bool(const char* key, bool v) { Key(key) += v ? "true" : "false"; }
    // Texts keep their bytes as they are: nothing is escaped.
    void Text(const char* key, const std::string& v) {
        // With no escaping, a quote inside v would end the string early, so the text has to
        // satisfy RecipeTextIsStorable beforehand.
        std::string& out = Key(key);
        out += '"';
        out += v;
        out += '"';
    }
    // Hands the buffer over by move, so a writer serves for one object and must not be used
    // afterwards.
    std::string Finish() {
        out_ += '}';
        return std::move(out_);
    }

private:
    // Returns the buffer itself so that the caller appends the value directly behind the colon;
    // each call must be followed by exactly one value.
    std::string& Key(const char* key) {
        // A bare "{" has size 1 and gets no comma; after {"layers":5 the size is larger, so the
        // next key is preceded by one.
        if (out_.size() > 1) out_ += ',';
        out_ += '"';
        out_ += key;
        out_ += "\":";
        return out_;
    }
    std::string out_;
};

// Forces a pen number into 1 to 256: 0 and -4 give 1, 300 gives 256.
int32_t ClampPen(int32_t v) {
    return v <= 0 ? 1 : (v > 256 ? 256 : v);
}

// A pen text, or for files of older versions the pen number key beside it.
// A text the recipe file cannot hold (RecipeTextIsStorable) counts as
// missing: written back as its bytes, a backslash before the closing quote
// would swallow the rest of the recipe, and a line break would not read
// back the same.
std::string ReadPenText(std::string_view text, const char* textKey, const char* legacyKey,
                        int32_t legacyDefault) {
    std::string pen = jsonscan::ReadText(text, textKey, std::string());
    if (!RecipeTextIsStorable(pen)) pen.clear();
    // An empty text also takes this path. For example, with no usable strCleanPenNo, a cleanPenNo
    // of 300 gives "256", and without that key the default 2 gives "2". The clamp applies only
    // here; a pen text that was read is returned unchanged.
    if (pen.empty())
        pen = std::to_string(ClampPen(jsonscan::ReadInt(text, legacyKey, legacyDefault)));
    return pen;
}

}  // namespace

std::string SlicingParamsToJson(const SlicingParams& s) {
    JsonObjectWriter w;
    w.Int("layers", s.layers);
    w.Double("layerH", static_cast<double>(s.layerH));
    w.Bool("darkModeAdditive", s.darkModeAdditive);
    w.Bool("machAdditive", s.machAdditive);
    w.Double("stockPadMm", s.stockPadMm);
    w.Double("contourOffsetMm", s.contourOffsetMm);
    w.Bool("zByLayer", s.zByLayer);
    w.Bool("reverseOrder", s.reverseOrder);
    w.Double("hatchAngle", s.hatchAngle);
    w.Int("hatchCount", s.hatchCount);
    w.Double("hatchSpacing", s.hatchSpacing);
    w.Bool("hatchBidirectional", s.hatchBidirectional);
    w.Double("hatchIncAng", s.hatchIncAng);
    w.Double("hatchMinLen", s.hatchMinLen);
    w.Double("hatchStep", s.hatchStep);
    w.Double("dotDensity", s.dotDensity);
    w.Double("bandScanW", s.bandScanW);
    w.Double("bandScanH", s.bandScanH);
    w.Double("bandShiftX", s.bandShiftX);
    w.Double("bandShiftY", s.bandShiftY);
    w.Double("bandOverlap", s.bandOverlap);
    w.Double("bandJitter", s.bandJitter);
    w.Int("bandEdge", s.bandEdge);
    w.Bool("voronoiEnabled", s.voronoiEnabled);
    w.Int("voronoiSort", s.voronoiSort);
    return w.Finish();
}

// Pens are written only under their text keys, so a plan loaded from the older number keys is
// saved in the text form.
std::string PlanParamsToJson(const PlanParams& p) {
    JsonObjectWriter w;
    w.Text("strMainPenNo", p.strMainPenNo);
    w.Bool("cleanEnabled", p.cleanEnabled);
    w.Int("cleanInterval", p.cleanInterval);
    w.Double("cleanZOffset", p.cleanZOffset);
    w.Bool("cleanLastLayer", p.cleanLastLayer);
    w.Text("strCleanPenNo", p.strCleanPenNo);
    w.Int("finishMode", p.finishMode);
    w.Text("strFinishPenNo", p.strFinishPenNo);
    w.Int("finishCount", p.finishCount);
    w.Int("polishZMode", p.polishZMode);
    w.Double("polishZ", p.polishZ);
    w.Double("polishSpacing", p.polishSpacing);
    w.Double("polishAngle", p.polishAngle);
    w.Double("polishAngleStep", p.polishAngleStep);
    w.Bool("polishBidirectional", p.polishBidirectional);
    w.Double("polishStep", p.polishStep);
    w.Double("polishJitter", p.polishJitter);
    return w.Finish();
}

// Only the two parameter parts are written. The record's name is left out, so whoever stores this
// object has to keep the name beside it.
std::string RecipeToJson(const RecipeRecord& recipe) {
    return "{\"slicing\":" + SlicingParamsToJson(recipe.slicing) +
           ",\"plan\":" + PlanParamsToJson(recipe.plan) + "}";
}

// Each field's own initial value is passed as the fallback, so an absent key leaves the default of
// SlicingParams in place. Numbers are taken as read, with no range check at this level.
SlicingParams SlicingParamsFromJson(std::string_view t) {
    using namespace jsonscan;
    SlicingParams s;
    s.layers = ReadInt(t, "layers", s.layers);
    s.layerH = static_cast<float>(ReadDouble(t, "layerH", s.layerH));
    s.darkModeAdditive = ReadBool(t, "darkModeAdditive", s.darkModeAdditive);
    s.machAdditive = ReadBool(t, "machAdditive", s.machAdditive);
    s.stockPadMm = ReadDouble(t, "stockPadMm", s.stockPadMm);
    s.contourOffsetMm = ReadDouble(t, "contourOffsetMm", s.contourOffsetMm);
    s.zByLayer = ReadBool(t, "zByLayer", s.zByLayer);
    s.reverseOrder = ReadBool(t, "reverseOrder", s.reverseOrder);
    s.hatchAngle = ReadDouble(t, "hatchAngle", s.hatchAngle);
    s.hatchCount = ReadInt(t, "hatchCount", s.hatchCount);
    s.hatchSpacing = ReadDouble(t, "hatchSpacing", s.hatchSpacing);
    s.hatchBidirectional = ReadBool(t, "hatchBidirectional", s.hatchBidirectional);
    s.hatchIncAng = ReadDouble(t, "hatchIncAng", s.hatchIncAng);
    s.hatchMinLen = ReadDouble(t, "hatchMinLen", s.hatchMinLen);
    s.hatchStep = ReadDouble(t, "hatchStep", s.hatchStep);
    s.dotDensity = ReadDouble(t, "dotDensity", s.dotDensity);
    s.bandScanW = ReadDouble(t, "bandScanW", s.bandScanW);
    s.bandScanH = ReadDouble(t, "bandScanH", s.bandScanH);
    s.bandShiftX = ReadDouble(t, "bandShiftX", s.bandShiftX);
    s.bandShiftY = ReadDouble(t, "bandShiftY", s.bandShiftY);
    s.bandOverlap = ReadDouble(t, "bandOverlap", s.bandOverlap);
    s.bandJitter = ReadDouble(t, "bandJitter", s.bandJitter);
    s.bandEdge = ReadInt(t, "bandEdge", s.bandEdge);
    s.voronoiEnabled = ReadBool(t, "voronoiEnabled", s.voronoiEnabled);
    s.voronoiSort = ReadInt(t, "voronoiSort", s.voronoiSort);
    return s;
}

// Works like the slicing reader except for the pens, whose fallbacks are the numbers 1, 2 and 3
// given here rather than the initial values in PlanParams.
PlanParams PlanParamsFromJson(std::string_view t) {
    using namespace jsonscan;
    PlanParams p;
    p.strMainPenNo = ReadPenText(t, "strMainPenNo", "mainPenNo", 1);
    p.cleanEnabled = ReadBool(t, "cleanEnabled", p.cleanEnabled);
    p.cleanInterval = ReadInt(t, "cleanInterval", p.cleanInterval);
    p.cleanZOffset = ReadDouble(t, "cleanZOffset", p.cleanZOffset);
    p.cleanLastLayer = ReadBool(t, "cleanLastLayer", p.cleanLastLayer);
    p.strCleanPenNo = ReadPenText(t, "strCleanPenNo", "cleanPenNo", 2);
    p.finishMode = ReadInt(t, "finishMode", p.finishMode);
    p.strFinishPenNo = ReadPenText(t, "strFinishPenNo", "finishPenNo", 3);
    p.finishCount = ReadInt(t, "finishCount", p.finishCount);
    p.polishZMode = ReadInt(t, "polishZMode", p.polishZMode);
    p.polishZ = ReadDouble(t, "polishZ", p.polishZ);
    p.polishSpacing = ReadDouble(t, "polishSpacing", p.polishSpacing);
    p.polishAngle = ReadDouble(t, "polishAngle", p.polishAngle);
    p.polishAngleStep = ReadDouble(t, "polishAngleStep", p.polishAngleStep);
    p.polishBidirectional = ReadBool(t, "polishBidirectional", p.polishBidirectional);
    p.polishStep = ReadDouble(t, "polishStep", p.polishStep);
    p.polishJitter = ReadDouble(t, "polishJitter", p.polishJitter);
    return p;
}

// Does not set the record's name; the caller fills it.
RecipeRecord RecipeFromJson(std::string_view text) {
    RecipeRecord r;
    const std::string_view slicing = jsonscan::ExtractObject(text, "slicing");
    const std::string_view plan = jsonscan::ExtractObject(text, "plan");
    // An empty part is skipped and keeps the record's defaults. For the plan this differs from
    // parsing an empty object, which would set the pens to "1", "2" and "3" through ReadPenText.
    if (!slicing.empty()) r.slicing = SlicingParamsFromJson(slicing);
    if (!plan.empty()) r.plan = PlanParamsFromJson(plan);
    return r;
}

namespace {

template <class Char>
bool StorableChars(std::basic_string_view<Char> text) {
    for (const Char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is -61 and would count as a control
        // character below; the unsigned value lets non-ASCII text pass.
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        // Tabs and line breaks fall below 0x20, while a plain space is accepted.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\' || c == '{' || c == '}') return false;
    }
    // An empty text gets here too and counts as storable.
    return true;
}

}  // namespace

bool RecipeTextIsStorable(std::string_view utf8) {
    return StorableChars(utf8);
}

bool RecipeTextIsStorable(std::wstring_view text) {
    return StorableChars(text);
}

// Collects the pen numbers in the order written, duplicates included, and skips whatever does not
// parse as a number. "3, 300;x7" gives 3, 256, 7. The result holds at least one entry.
std::vector<int32_t> ParsePenNumberList(std::string_view text, int32_t defaultPen) {
    std::vector<int32_t> pens;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\t' || c == ' ' || c == ',' || c == ';') {
            ++i;
            continue;
        }
        size_t used = 0;
        // Parsing in 64 bits and narrowing by clamping keeps a huge number from wrapping:
        // 4294967297 ends as pen 256, not 1.
        const long long v = plat::ParseInt64(text.substr(i), &used);
        if (used == 0) {
            // Stepping one character on is what lets the loop end on text without numbers.
            ++i;  // no number starts here
            continue;
        }
        pens.push_back(ClampPen(plat::ClampToInt32(v)));
        i += used;
    }
    // The default is capped at 256 but, unlike parsed pens, not raised to 1: a default of 0 or
    // below is returned as given.
    if (pens.empty()) pens.push_back(defaultPen > 256 ? 256 : defaultPen);
    return pens;
}
