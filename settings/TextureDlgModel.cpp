/*
 * Keeps the state behind a dialog that lays a picture over a part, with the size fields tied
 * together by the picture's pixels and a DPI. Init fills the fields from the node's stored
 * parameters and the part's bounding box; after that an edit goes through SyncSizeFields, a change
 * of basis through UpdateSizeFieldsForBasis. Commit reads the fields back, refuses bad ones, and
 * hands the result to an ITextureApplier, which writes it to the scene node. The functions at the
 * end need no dialog state: they cap a mask's size, zoom and pan a preview, and convert a picture
 * for display.
 */
#include "settings/TextureDlgModel.h"

#include "platform/Picture.h"

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "document/TextureMapping.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace settings {

namespace {
// Stands in a size field that has no single value to show. It is no number, so while fillBasis is
// on ReadControls does not parse the DPI field and FieldRefusal skips the size fields.
const wchar_t kDash[] = L"\u2014";

// What Apply accepts in the size fields: the smallest sizes are those the
// synchronisation itself keeps to; a picture larger than a scene is refused.
constexpr double kMinTextureSizeMm = 0.001;
constexpr double kMinTextureScale = 0.01;      // percent
constexpr double kMaxTextureScale = 100000.0;  // percent
constexpr double kMinTextureDpi = 1.0;
constexpr double kMaxTextureDpi = 100000.0;

struct TexRange {
    double lo, hi;
};
// Both limits are inclusive. SyncSizeFields uses the upper one to stop a conversion, FieldRefusal
// uses both; the offsets may be negative, hence the symmetric default.
TexRange RangeOf(TexField f) {
    switch (f) {
        case TexField::Dpi:
            return {kMinTextureDpi, kMaxTextureDpi};
        case TexField::Scale:
            return {kMinTextureScale, kMaxTextureScale};
        case TexField::Width:
        case TexField::Height:
            return {kMinTextureSizeMm, plat::kMaxSceneLengthMm};
        default:
            return {-plat::kMaxSceneLengthMm, plat::kMaxSceneLengthMm};
    }
}

// The number at the start of a field's text (at most 63 characters are
// read); false when there is none.
bool LeadingNumber(const std::wstring& text, double& v) {
    size_t used = 0;
    const std::wstring head = text.substr(0, 63);
    v = plat::ParseDouble(std::wstring_view(head), &used);
    return used > 0;
}

// Texts that occur halfway through typing a number. SyncSizeFields ignores them; otherwise a width
// just cleared would read as 0, be raised to 0.001 mm and throw a huge DPI into the other fields.
bool StillTyping(const std::wstring& t) {
    return t.empty() || t == L"+" || t == L"-" || t == L".";
}
}  // namespace

std::wstring FormatSig(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    return plat::Utf8ToWide(buf);
}

// Two different fallbacks: an empty text gives `def`, a text without a leading number gives 0.
// Callers that divide by the result raise it to a minimum first.
float ReadFieldFloat(const std::wstring& text, float def) {
    if (text.empty()) return def;
    std::wstring t = text.substr(0, 63);
    wchar_t* end = nullptr;
    float v = std::wcstof(t.c_str(), &end);
    if (end == t.c_str()) return 0.0f;  // like atof: no number reads as 0
    return v;
}

// Without a node all five modes are offered, as there is no shape to rule one out. The position in
// the list is not the mode's value: for a flat part without mesh UV the list holds 0 and 2, so
// index 1 means mode 2. Go through modes[selectedMode].value.
std::vector<TexModeItem> OfferedTextureModes(bool hasNode, bool hasMeshUvFace,
                                             bool hasNonPlanarFace) {
    std::vector<TexModeItem> out;
    out.push_back({0, L"自動偵測"});
    if (!hasNode || hasMeshUvFace) out.push_back({1, L"OBJ 原生 UV"});
    out.push_back({2, L"平面投影"});
    if (!hasNode || hasNonPlanarFace) {
        out.push_back({3, L"圓柱展開"});
        out.push_back({4, L"曲面 UV"});
    }
    return out;
}

// The order matters: the shape's faces decide the offered modes, the modes decide the selection,
// and the bounds and picture size must be set before any size is computed. A null node or shape
// leaves the shape findings and bounds as they were.
void TextureDlgModel::Init(const SceneNode* node, int32_t id, const TextureMappingParams& p) {
    nodeId = id;
    params = p;
    hasNode = node != nullptr;
    const bool hasShape = node && !node->shape.IsNull();
    if (hasShape) {
        detectedMode = DetectTextureMappingMode(node->shape, node->transform);
        multiFaceSurface = CountNonPlanarFaces(node->shape) > 1;
        hasNonPlanarFace = HasNonPlanarFace(node->shape);
        hasMeshUvFace = HasMeshUvFace(node->shape);
    }
    modes = OfferedTextureModes(hasNode, hasMeshUvFace, hasNonPlanarFace);
    // A requested mode that this part is not offered falls back to index 0, automatic detection.
    selectedMode = 0;
    for (size_t i = 0; i < modes.size(); ++i)
        if (modes[i].value == params.requestedSource) selectedMode = static_cast<int>(i);
    fillBasis = params.scaleAnchor == 1;
    nonUniform = params.fitMode == 1;
    path = params.texturePath;
    dpi = FormatSig(params.dpi, 5);
    offsetX = FormatSig(params.offsetXmm, 3);
    offsetY = FormatSig(params.offsetYmm, 3);
    if (hasShape) {
        Bnd_Box box;
        // The box follows the geometry without the shape's tolerance, which would otherwise widen
        // the sizes computed from it.
        BRepBndLib::AddOptimal(node->shape, box, Standard_True, Standard_False);
        if (!box.IsVoid() && node->transform.Form() != gp_Identity) {
            // The box was taken in the shape's own coordinates, so its eight corners are moved by
            // the node's transform and boxed again. The bits of c pick the corner: c = 5 takes the
            // largest x, the smallest y and the largest z. Under a rotation the result encloses
            // the part but can be larger than its tightest box.
            double a[6];
            box.Get(a[0], a[1], a[2], a[3], a[4], a[5]);
            Bnd_Box placed;
            for (int c = 0; c < 8; ++c)
                placed.Add(gp_Pnt(a[(c & 1) ? 3 : 0], a[(c & 2) ? 4 : 1], a[(c & 4) ? 5 : 2])
                               .Transformed(node->transform));
            box = placed;
        }
        if (!box.IsVoid()) {
            double z0, z1;
            box.Get(xMin, yMin, z0, xMax, yMax, z1);
            boundsValid = true;
        }
    }
    // A picture size that is already set wins; the stored pixel counts serve only when it is 0.
    if (pictureWidth == 0 && params.imageWidthPx > 0) pictureWidth = params.imageWidthPx;
    if (pictureHeight == 0 && params.imageHeightPx > 0) pictureHeight = params.imageHeightPx;
    // Raised while the model itself writes the fields, so that such a write can be told from an
    // edit by the user.
    updating = true;
    if (pictureWidth == 0 || pictureHeight == 0) {
        width = height = L"0";
        scale = L"100";
    } else {
        // Pixels per mm. A picture 600 px wide at 300 DPI gives k = 11.81 and a width of 50.8 mm.
        const double k = std::max(1.0, static_cast<double>(params.dpi)) / 25.4;
        const double w = pictureWidth / k;
        width = FormatSig(w, 3);
        height = FormatSig(pictureHeight / k, 3);
        const double r = ReferenceWidth();
        scale = FormatSig(r > 1e-9 ? w / r * 100.0 : 100.0, 4);
    }
    updating = false;
    // 0: no texture; 1: applied; 4: applied, but its grid is out of date. Commit adds 3 for an
    // apply that failed.
    status = (params.enabled && !params.texturePath.empty()) ? (params.gridDirty ? 4 : 1) : 0;
    // Must come last: it needs the selected mode, the bounds and the picture size, and it
    // overwrites the sizes above when the fill basis is on.
    UpdateSizeFieldsForBasis();
}

// The mode that takes effect: automatic, or an index outside the list, resolves to the detected
// mode.
int32_t TextureDlgModel::EffectiveMode() const {
    if (selectedMode < 0 || selectedMode >= static_cast<int>(modes.size())) return detectedMode;
    const int32_t v = modes[selectedMode].value;
    return v == 0 ? detectedMode : v;
}

// An empty field counts as 96; the floor of 1 keeps the divisions by the DPI finite.
double TextureDlgModel::FieldDpi() const {
    return std::max(1.0, static_cast<double>(ReadFieldFloat(dpi, 96.0f)));
}

// The width in mm that counts as 100 % scale. With the fill basis it is the largest width at which
// the whole picture fits inside the part's box: for a box of 100 × 80 mm, a 2:1 picture gives 100
// and a square one 80. Otherwise, or with a degenerate box, it is the picture's own width at its
// file DPI (96 if unknown), so 960 px give 254 mm; without a picture it is 100.
double TextureDlgModel::ReferenceWidth() const {
    if (fillBasis && boundsValid) {
        const double dx = xMax - xMin, dy = yMax - yMin;
        if (dx >= 1e-6 && dy >= 1e-6) {
            const double a = (pictureWidth == 0 || pictureHeight == 0)
                                 ? 1.0
                                 : static_cast<double>(pictureWidth) / pictureHeight;
            return a >= dx / dy ? dx : a * dy;
        }
    }
    if (pictureWidth == 0) return 100.0;
    const double d = pictureFileDpi > 0 ? pictureFileDpi : 96.0;
    return pictureWidth / (d / 25.4);
}

// Has a value only for planar projection with the fill basis, valid bounds and a picture;
// UpdateSizeFieldsForBasis shows dashes otherwise.
std::optional<TexFillSize> TextureDlgModel::FillModelSize() const {
    if (!fillBasis || EffectiveMode() != 2 || !boundsValid || pictureWidth <= 0 ||
        pictureHeight <= 0)
        return std::nullopt;
    TexFillSize f;
    f.nonUniform = nonUniform;
    const double dx = std::max(1e-6, xMax - xMin), dy = std::max(1e-6, yMax - yMin);
    if (f.nonUniform) {
        f.width = dx;
        f.height = dy;
    } else {
        double a = static_cast<double>(pictureWidth) / pictureHeight;
        if (a < 1e-12) a = 1.0;
        // Uniform fill covers the box and keeps the aspect, so the picture may overhang on one
        // axis. For a box of 100 × 80 mm and a 2:1 picture the width is max(160, 100) = 160 and
        // the height 80.
        f.width = std::max(dy * a, dx);
        f.height = f.width / a;
    }
    return f;
}

void TextureDlgModel::UpdateSizeFieldsForBasis() {
    if (fillBasis) {
        updating = true;
        if (auto f = FillModelSize()) {
            width = FormatSig(f->width, 3);
            height = FormatSig(f->height, 3);
            if (!f->nonUniform) {
                dpi = FormatSig(f->width > 1e-9 ? pictureWidth * 25.4 / f->width : 96.0, 5);
                scale = L"100";
            } else {
                // A stretched picture has a different resolution along each axis, so no single DPI
                // or scale describes it.
                dpi = scale = kDash;
            }
        } else {
            dpi = width = height = scale = kDash;
        }
        updating = false;
        return;
    }
    updating = true;
    // The DPI comes from the parameters, not from the field, which may still hold a dash or a fill
    // value; the other sizes are then derived from it.
    dpi = FormatSig(params.dpi, 5);
    updating = false;
    SyncSizeFields(TexField::Dpi);
}

// Converts the edited field `s` to a DPI and from there to the remaining sizes. The text of `s`
// itself is never rewritten, so the user's typing is not reformatted under the cursor. Without a
// picture nothing is derived.
void TextureDlgModel::SyncSizeFields(TexField s) {
    if (pictureWidth < 1 || pictureHeight < 1) return;
    const std::wstring* src = s == TexField::Dpi      ? &dpi
                              : s == TexField::Width  ? &width
                              : s == TexField::Height ? &height
                              : s == TexField::Scale  ? &scale
                                                      : nullptr;
    if (src && StillTyping(*src)) return;
    // A value too large to use, or NaN, leaves the other fields as they are,
    // so that Apply names the field that holds it. Small values are raised
    // to the least size, as always.
    if (double v = 0; src && LeadingNumber(*src, v) && !(v <= RangeOf(s).hi)) return;
    updating = true;
    const double W = pictureWidth, H = pictureHeight;
    double d = 96.0, w = 0.0, h = 0.0;
    switch (s) {
        case TexField::Scale: {
            const double sc = std::max(0.01, static_cast<double>(ReadFieldFloat(scale, 100.0f)));
            double r = ReferenceWidth();
            if (r < 1e-9) r = 100.0;
            w = r * sc / 100.0;
            d = w > 1e-9 ? W / (w / 25.4) : 96.0;
            h = H / (d / 25.4);
            break;
        }
        case TexField::Width:
            w = std::max(0.001, static_cast<double>(ReadFieldFloat(width, 0.0f)));
            // Width and height share one DPI, which keeps the picture's aspect: 600 × 300 px at a
            // width of 50.8 mm give 300 DPI and a height of 25.4 mm.
            d = W / (w / 25.4);
            h = H / (d / 25.4);
            break;
        case TexField::Height:
            h = std::max(0.001, static_cast<double>(ReadFieldFloat(height, 0.0f)));
            d = H / (h / 25.4);
            w = W / (d / 25.4);
            break;
        default:
            d = FieldDpi();
            w = W / (d / 25.4);
            h = H / (d / 25.4);
            break;
    }
    const double r = ReferenceWidth();
    const double sc = r > 1e-9 ? w / r * 100.0 : 100.0;
    if (s != TexField::Dpi) dpi = FormatSig(d, 5);
    if (s != TexField::Width) width = FormatSig(w, 3);
    if (s != TexField::Height) height = FormatSig(h, 3);
    if (s != TexField::Scale) scale = FormatSig(sc, 4);
    updating = false;
}

// True when the effective mode asks for faces the part lacks: mesh UV for mode 1, a non-planar
// face for modes 3 and 4. Without a node there is nothing to judge.
bool TextureDlgModel::Fallback() const {
    const int32_t e = EffectiveMode();
    if (!hasNode) return false;
    if (e == 1) return !hasMeshUvFace;
    if ((e == 3 || e == 4) && !hasNonPlanarFace) return true;
    return false;
}

// Sizes are hidden for mode 1 unless the part has no mesh UV and the mode falls back. FieldRefusal
// follows this, so a hidden size cannot block Apply.
bool TextureDlgModel::SizesShown() const {
    const int32_t e = EffectiveMode();
    if (e == 1) return hasNode && !hasMeshUvFace;
    return true;
}

// The fallback text takes precedence over the text of the mode itself. When the automatic entry is
// selected, the description of the detected mode is wrapped in a further text.
std::wstring TextureDlgModel::ModeDescription() const {
    const int32_t e = EffectiveMode();
    uint32_t id = 44187;
    if (Fallback())
        id = 44188;
    else if (e == 1)
        id = 44184;
    else if (e == 2)
        id = 44185;
    else if (e == 3)
        id = 44186;
    else if (multiFaceSurface)
        id = 44290;
    std::wstring text = LoadResString(id);
    if (selectedMode >= 0 && selectedMode < static_cast<int>(modes.size()) &&
        modes[selectedMode].value == 0)
        return plat::FormatWin(LoadResString(44289), text.c_str());
    return text;
}

std::wstring TextureDlgModel::ImageInfo() const {
    if (pictureWidth <= 0 || pictureHeight <= 0) return LoadResString(45587);
    const double d = FieldDpi();
    return plat::FormatWin(L"%d × %d px  ≈  %.1f × %.1f mm  (DPI = %.0f)", pictureWidth,
                           pictureHeight, pictureWidth / (d / 25.4), pictureHeight / (d / 25.4), d);
}

// Starts from a copy of params, so settings without a field here survive an Apply.
TextureMappingParams TextureDlgModel::ReadControls() const {
    TextureMappingParams t = params;
    // The path is kept whole: a cut path would name another file.
    t.texturePath = path;
    t.enabled = !path.empty();
    // With the fill basis the DPI field shows a computed value or a dash, so the stored DPI is
    // kept.
    t.dpi = fillBasis ? params.dpi : static_cast<float>(FieldDpi());
    t.imageWidthPx = pictureWidth;
    t.imageHeightPx = pictureHeight;
    const int32_t src = (selectedMode >= 0 && selectedMode < static_cast<int>(modes.size()))
                            ? modes[selectedMode].value
                            : 0;
    // Both start as the user's choice; the applier may later replace mappingSource with the
    // detected mode, while requestedSource stays 0 for automatic.
    t.mappingSource = t.requestedSource = src;
    t.scaleAnchor = fillBasis ? 1 : 0;
    t.fitMode = nonUniform ? 1 : 0;
    t.offsetXmm = ReadFieldFloat(offsetX, 0.0f);
    t.offsetYmm = ReadFieldFloat(offsetY, 0.0f);
    t.metaDpi = static_cast<float>(pictureFileDpi);
    t.useNativeUV = src == 1;
    t.alignToModelCenter = false;
    return t;
}

TexOpRecord TextureDlgModel::RemoveRecord(int32_t id) {
    TexOpRecord r;
    r.act = "RemoveTexture";
    r.ok = true;
    r.message = LoadResString(41020);
    r.params = "{\"node\":" + std::to_string(id) + "}";
    return r;
}

// Commit passes the parameters as requested, so an automatic choice is recorded as "Auto" even
// after the applier has resolved it. A source outside 1 to 4 is also named "Auto".
TexOpRecord TextureDlgModel::ApplyRecord(const TextureMappingParams& t, bool ok, int32_t id) {
    const std::wstring& full = t.texturePath;
    const size_t cut = full.find_last_of(L"/\\");
    const std::wstring name = cut == std::wstring::npos ? full : full.substr(cut + 1);
    static const char* const kSrc[] = {"Auto", "NativeUV", "Planar", "Cyl", "Surface"};
    const char* src =
        (t.mappingSource >= 1 && t.mappingSource <= 4) ? kSrc[t.mappingSource] : "Auto";
    TexOpRecord r;
    r.act = "ApplyTexture";
    r.ok = ok;
    r.message = plat::FormatWin(LoadResString(ok ? 45585 : 45586), name.c_str(),
                                static_cast<double>(t.dpi), src);
    // Every text is escaped (a quote in a file name would otherwise end the
    // value early); the replay reads the values back unescaped.
    char num[64];
    std::snprintf(num, sizeof num, "%.0f", static_cast<double>(t.dpi));
    r.params = "{\"file\":\"" + JsonEscapeText(plat::WideToUtf8(name)) + "\",\"full_path\":\"" +
               JsonEscapeText(plat::WideToUtf8(full)) + "\",\"dpi\":" + num + ",\"src\":\"" + src +
               "\",\"node\":" + std::to_string(id) + "}";
    return r;
}

// Returns the text for the first bad field in the order of the table, with its id in `id`; an
// empty text and id 0 mean that all pass.
std::wstring TextureDlgModel::FieldRefusal(uint32_t* id) const {
    struct Field {
        const wchar_t* label;
        const std::wstring* text;
        TexField kind;
        bool check;
        bool derived;  // a size that the DPI follows; it may lag behind a new picture
    };
    // The sizes count only while they follow the DPI; the fill basis shows
    // sizes computed from the part.
    const bool sizes = SizesShown() && !fillBasis;
    const Field fields[] = {
        {L"寬(mm)", &width, TexField::Width, sizes, true},
        {L"高(mm)", &height, TexField::Height, sizes, true},
        {L"縮放%", &scale, TexField::Scale, sizes, true},
        {L"DPI", &dpi, TexField::Dpi, sizes, false},
        {L"位移X(mm)", &offsetX, TexField::Other, true, false},
        {L"位移Y(mm)", &offsetY, TexField::Other, true, false},
    };
    for (const Field& f : fields) {
        // An empty field passes, because ReadControls has a default for it: 96 for the DPI, 0 for
        // an offset.
        if (!f.check || f.text->empty()) continue;
        double v = 0;
        if (!LeadingNumber(*f.text, v) || std::isnan(v)) {
            if (id) *id = 45672;
            return plat::FormatWin(LoadResString(45672), f.label);
        }
        // A size too small is raised to the least size and shows in the
        // DPI it gives; one too large never reached the DPI.
        const TexRange r = RangeOf(f.kind);
        // Example: a width of 0.0001 passes here, but SyncSizeFields took it as 0.001 mm, which
        // for 600 px gives about 15 million DPI, and the DPI row refuses that.
        if (!(v <= r.hi) || (!f.derived && !(v >= r.lo))) {
            if (id) *id = 45671;
            return plat::FormatWin(LoadResString(45671), f.label, plat::FormatReadableW(v).c_str(),
                                   plat::FormatReadableW(r.lo).c_str(),
                                   plat::FormatReadableW(r.hi).c_str());
        }
    }
    if (id) *id = 0;
    return {};
}

// Returns no record when nothing was done. With a negative nodeId the refusal stays 0; otherwise
// it names the reason. An apply that fails still returns a record, with ok false and status 3.
std::optional<TexOpRecord> TextureDlgModel::Commit(ITextureApplier& applier, bool remove,
                                                   uint32_t* refusal, std::wstring* refusalText) {
    if (refusal) *refusal = 0;
    if (refusalText) refusalText->clear();
    if (nodeId < 0) return std::nullopt;
    TextureMappingParams t;
    if (!remove) {
        t = ReadControls();
        if (t.texturePath.empty() || t.imageWidthPx <= 0 || t.imageHeightPx <= 0) {
            const uint32_t id = t.texturePath.empty() ? 45582 : 45584;
            if (refusal) *refusal = id;
            if (refusalText) *refusalText = LoadResString(id);
            return std::nullopt;
        }
        uint32_t id = 0;
        const std::wstring text = FieldRefusal(&id);
        if (!text.empty()) {
            if (refusal) *refusal = id;
            if (refusalText) *refusalText = text;
            return std::nullopt;
        }
    } else {
        t.dpi = 96.0f;
    }
    // Reached after every refusal check, so a refused Apply leaves no undo step; it must precede
    // the apply, which changes the node.
    applier.PushUndo();
    params = t;
    const bool ok = applier.ApplyNodeTexture(nodeId, params);
    if (ok) {
        // Takes over the mode the applier resolved, so that params agree with the node.
        if (const SceneNode* n = applier.Node(nodeId)) {
            params.mappingSource = n->texture.mappingSource;
            params.requestedSource = n->texture.requestedSource;
        }
    }
    TexOpRecord rec = remove ? RemoveRecord(nodeId) : ApplyRecord(t, ok, nodeId);
    status = remove ? 0 : (ok ? 1 : 3);
    return rec;
}

void DocTextureApplier::PushUndo() {
    doc_.PushUndo();
}

// False when there is no scene or no such node; nothing is changed then.
bool DocTextureApplier::ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) {
    SceneModel* scene = doc_.Scene();
    SceneNode* n = scene ? scene->FindNode(nodeId) : nullptr;
    if (!n) return false;
    n->texture = params;
    // The view stores the mode it resolved; automatic becomes the detected one.
    if (params.mappingSource == 0 && !n->shape.IsNull())
        n->texture.mappingSource = DetectTextureMappingMode(n->shape, n->transform);
    // The parameters were just written, so the next Init reports the texture as applied and not as
    // out of date.
    n->texture.gridDirty = false;
    return true;
}

// The scene keeps the node; the pointer is borrowed, and null when the scene or the node is
// missing.
const SceneNode* DocTextureApplier::Node(int32_t nodeId) const {
    const SceneModel* scene = doc_.Scene();
    return scene ? scene->FindNode(nodeId) : nullptr;
}

// Shrinks a size to at most 4194304 pixels with nearly the same aspect; smaller ones pass
// unchanged. 8192 × 4096 has eight times too many, so f = 0.3536 and the result is 2896 × 1448.
void TexMaskSize(int32_t w, int32_t h, int32_t& outW, int32_t& outH) {
    outW = w;
    outH = h;
    // Multiplied in 64 bits, as two large 32-bit sides would overflow.
    const int64_t n = static_cast<int64_t>(w) * static_cast<int64_t>(h);
    constexpr int64_t kCap = 4194304;
    if (n <= kCap) return;
    const double f = std::sqrt(static_cast<double>(kCap) / static_cast<double>(n));
    outW = std::max<int32_t>(1, static_cast<int32_t>(w * f));
    outH = std::max<int32_t>(1, static_cast<int32_t>(h * f));
    // A very thin picture: the side raised to 1 would break the cap, so the
    // long side gives way.
    if (int64_t{outW} * outH > kCap) {
        // Example: 1 × 100000000 gives f = 0.2048, the short side is raised back to 1 and the long
        // one is still about 20 million, so it is cut to the cap itself.
        if (outW == 1)
            outH = static_cast<int32_t>(kCap);
        else
            outW = static_cast<int32_t>(kCap);
    }
}

// The steps 1.25 and 0.8 are reciprocal, so one step up and one down cancel out between the
// limits. False means that the zoom is already at its limit and nothing changed.
bool TexWheelZoom(TexZoomState& s, bool up, double dx, double dy) {
    const double z = std::clamp(s.zoom * (up ? 1.25 : 0.8), 0.125, 64.0);
    if (z == s.zoom) return false;
    const double a = s.fitScale * s.zoom, b = s.fitScale * z;
    if (a > 1e-6 && b > 1e-6) {
        // Shifts the pan so that the point under the cursor stays put. From scale 1 to 1.25 with
        // dx = 100, k is 0.2 and panX grows by 20: the point was at 100 / 1 and is now at 20 + 100
        // / 1.25, again 100. The y axis runs the other way, hence the minus.
        const double k = 1.0 / a - 1.0 / b;
        s.panX += dx * k;
        s.panY -= dy * k;
    }
    s.zoom = z;
    return true;
}

// Turns a drag in pixels into picture units: 50 pixels to the right at a total scale of 2 lower
// panX by 25. A scale near 0 is ignored, as the division would blow up.
void TexPan(TexZoomState& s, double dxPixels, double dyPixels) {
    const double sc = s.fitScale * s.zoom;
    if (sc <= 1e-6) return;
    s.panX -= dxPixels / sc;
    s.panY += dyPixels / sc;
}

// Returns 0 on success, else the id of a text. The buffer is emptied first, so an empty picture
// does not leave the pixels of the previous one.
uint32_t PictureForDisplay(const plat::Picture& pic, std::vector<uint8_t>& rgb) {
    rgb.clear();
    if (pic.width < 1 || pic.height < 1) return 45589;
    return plat::PictureRgbOnWhite(pic, rgb) ? 0 : 45590;
}

}  // namespace settings
