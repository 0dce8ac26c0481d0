#pragma once
// The texture mapping dialog: a thin window over TextureDlgModel, with the
// live preview (picture at physical size, part triangles, shading mask; wheel
// zoom about the cursor, drag to pan, double click to reset).
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <memory>

#include "settings/TextureDlgModel.h"
#include "settings/TexturePreview.h"

class wxTextCtrl;
class wxChoice;
class wxStaticText;
class wxRadioButton;
class wxPanel;
class wxMouseEvent;
class wxSizer;
struct DepthGrid;

namespace settings::ui {

class CTextureMappingDlg : public wxDialog {
public:
    // `node` may be null (no part); `applier` applies the settings to the part.
    CTextureMappingDlg(wxWindow* parent, ITextureApplier& applier, int32_t nodeId,
                       const SceneNode* node, const std::wstring& nodeName,
                       const TextureMappingParams& params);

    TextureDlgModel& Model() { return model_; }
    const TexZoomState& Zoom() const { return zoom_; }
    wxPanel* Preview() { return preview_; }
    const TexMask& Mask() const { return mask_; }

    // Loads a picture: 0, or the message id shown (45588, 45589).
    uint32_t LoadPicture(const std::wstring& path);
    void OnOK();
    void OnRemove();
    void OnBrowse();

private:
    void Build(const std::wstring& nodeName);
    wxSizer* BuildSourceRows(const std::wstring& nodeName);
    wxSizer* BuildSizeFields();
    wxSizer* BuildButtons();
    void LoadModel(int32_t nodeId, const TextureMappingParams& params);
    void TakeBoundsFromTriangles();
    void ShowModel();
    void BindEvents();
    void OnModeChosen();
    void OnBasisChanged();
    void OnOffsetText();
    void OnTimer();
    void OnPreviewWheel(const wxMouseEvent& e);
    void OnPreviewLeftDown(wxMouseEvent& e);
    void OnPreviewMotion(const wxMouseEvent& e);
    void OnPreviewLeftUp();
    void ResetZoom();
    void ToControls();
    void FromControls();
    void UpdateModeControls();
    void RebuildMask();
    void RestartTimer();
    void SetStatus(int s);
    void FitContentHeight();
    void PaintPreview();
    void OnSizeText(TexField f, wxTextCtrl* c);

    ITextureApplier& applier_;
    const SceneNode* node_;
    TextureDlgModel model_;
    TexTriangles tris_;
    TexMask mask_;
    TexZoomState zoom_;
    wxImage picture_;
    std::wstring loadedPath_;
    wxTimer timer_;
    bool dragging_ = false;
    wxPoint last_;

    wxTextCtrl *path_ = nullptr, *dpi_ = nullptr, *width_ = nullptr, *height_ = nullptr,
               *scale_ = nullptr, *offX_ = nullptr, *offY_ = nullptr;
    wxChoice *mode_ = nullptr, *basis_ = nullptr;
    wxStaticText *desc_ = nullptr, *info_ = nullptr, *status_ = nullptr, *alignLabel_ = nullptr;
    wxRadioButton *uniform_ = nullptr, *nonUniform_ = nullptr;
    wxPanel* preview_ = nullptr;
};

}  // namespace settings::ui
