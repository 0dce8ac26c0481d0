#pragma once
// The texture mapping dialog without windows: the size fields and their
// rules, the offered mapping modes, what the dialog reads back from its
// controls, and what Apply and Remove do to the part and to the session log.
// The wx dialog holds one of these and mirrors its texts into the controls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/TextureMappingParams.h"

class COrvoVuvezaDoc;
struct SceneNode;
namespace plat {
struct Picture;
}

namespace settings {

// Which size field a text belongs to.
enum class TexField { Dpi, Width, Height, Scale, Other };

// One offered mapping mode: its value and the combo text.
struct TexModeItem {
    int32_t value;
    std::wstring text;
};

// The modes offered for a part (no node: every mode). The mode list always
// starts with automatic and holds planar.
std::vector<TexModeItem> OfferedTextureModes(bool hasNode, bool hasMeshUvFace,
                                             bool hasNonPlanarFace);

struct TexFillSize {
    double width = 0.0;
    double height = 0.0;
    bool nonUniform = false;
};

// What Apply or Remove writes to the session log.
struct TexOpRecord {
    std::string act;  // "ApplyTexture" or "RemoveTexture"
    bool ok = false;
    std::wstring message;
    std::string params;  // UTF-8 JSON object
};

// Applies a part's texture settings and reports whether the mapping was
// built. The 3D view implements it; the stand-in stores the settings on the
// node and builds the depth grid without any display.
class ITextureApplier {
public:
    virtual ~ITextureApplier() = default;
    virtual void PushUndo() = 0;
    virtual bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) = 0;
    // The node after the apply (null when it is gone).
    virtual const SceneNode* Node(int32_t nodeId) const = 0;
};

// Stand-in over a document: undo snapshot, parameters on the node, depth grid
// through the texture mapping of the document library.
class DocTextureApplier : public ITextureApplier {
public:
    explicit DocTextureApplier(COrvoVuvezaDoc& doc) : doc_(doc) {}
    void PushUndo() override;
    bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) override;
    const SceneNode* Node(int32_t nodeId) const override;

private:
    COrvoVuvezaDoc& doc_;
};

class TextureDlgModel {
public:
    // Part facts, set once by Init (or by tests directly).
    bool hasNode = false;
    bool hasMeshUvFace = false;
    bool hasNonPlanarFace = false;
    bool multiFaceSurface = false;
    int32_t detectedMode = 2;
    bool boundsValid = false;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;

    // Picture.
    int32_t pictureWidth = 0, pictureHeight = 0;
    double pictureFileDpi = 0.0;

    // Control state.
    std::vector<TexModeItem> modes;
    int selectedMode = -1;    // index into modes
    bool fillBasis = false;   // scale basis item 1
    bool nonUniform = false;  // radio "非等比"
    std::wstring path, dpi, width, height, scale, offsetX, offsetY;
    bool updating = false;
    int status = 0;  // 0 hidden, 1 applied, 2 changed, 3 failed, 4 stale

    int32_t nodeId = -1;
    TextureMappingParams params;

    // Fills the part facts and the fields from the node and its settings
    // (picture size from `params` when no picture is loaded yet).
    void Init(const SceneNode* node, int32_t id, const TextureMappingParams& p);

    int32_t EffectiveMode() const;
    double ReferenceWidth() const;
    std::optional<TexFillSize> FillModelSize() const;
    void UpdateSizeFieldsForBasis();
    void SyncSizeFields(TexField source);
    // Whether the size fields are shown, and whether the planar fallback is in use.
    bool SizesShown() const;
    bool Fallback() const;
    std::wstring ModeDescription() const;
    std::wstring ImageInfo() const;
    TextureMappingParams ReadControls() const;

    // Apply (remove false) or Remove. Returns the log record written, or
    // nothing when Apply was refused (`refusal` = its message id: 45582
    // without path, 45584 without picture size, 45672 or 45671 for a size
    // or offset field that is not a number or out of range; `refusalText`
    // = the message to show).
    std::optional<TexOpRecord> Commit(ITextureApplier& applier, bool remove,
                                      uint32_t* refusal = nullptr,
                                      std::wstring* refusalText = nullptr);
    // The refusal of the first size or offset field that Apply cannot use
    // (its message id in `id`), empty when all can be used. An empty size
    // field reads as its default.
    std::wstring FieldRefusal(uint32_t* id = nullptr) const;

    // The log records alone (exposed for the replay-compatibility tests).
    static TexOpRecord ApplyRecord(const TextureMappingParams& t, bool ok, int32_t nodeId);
    static TexOpRecord RemoveRecord(int32_t nodeId);

private:
    double FieldDpi() const;  // max(1, DPI field, default 96)
};

// The dialog's check of a loaded picture before it is shown: 45589 when a
// side is below 1, 45590 when it cannot be made into a displayable picture
// (RGB with transparent pixels on white: short buffer, too large for a
// window bitmap, out of memory), else 0 with `rgb` filled.
uint32_t PictureForDisplay(const plat::Picture& pic, std::vector<uint8_t>& rgb);

// "%.*g" into a wide text.
std::wstring FormatSig(double value, int digits);
// The field text as a float; `def` when empty or not a number.
float ReadFieldFloat(const std::wstring& text, float def);

// ---- preview geometry (pure) ------------------------------------------------

// Overlay size for a picture: the picture size, scaled down so that the
// pixel count stays within 2^22. Computed in 64-bit, each side at least 1.
void TexMaskSize(int32_t w, int32_t h, int32_t& outW, int32_t& outH);

struct TexZoomState {
    double zoom = 1.0;
    double panX = 0.0, panY = 0.0;
    double fitScale = 1.0;
};
// Mouse-wheel zoom about a cursor offset (dx, dy) from the area centre in
// pixels. False when the zoom was already at its limit.
bool TexWheelZoom(TexZoomState& s, bool up, double dx, double dy);
void TexPan(TexZoomState& s, double dxPixels, double dyPixels);

}  // namespace settings
