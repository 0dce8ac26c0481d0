#pragma once
// The seams between the main frame and its docking panes.
//
// The frame routes selection and scene changes to its panes through these
// small interfaces; each pane's own library implements one (the file view
// and the properties pane in the application, the engraving and system
// settings panes in the settings panes' library) and the application hands
// the frame a factory per pane. Every operation has a do-nothing default, so
// a placeholder pane is just the interface with a window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/CommandRouter.h"

class wxWindow;
class COrvoVuvezaDoc;
class IViewFrame;
struct EngravingParams;
struct SceneNode;

// File view (pane 133).
class IFileViewPane {
public:
    virtual ~IFileViewPane() = default;
    // Rebuilds the whole tree from the scene of `doc` (null: empty tree).
    virtual void RefreshFromScene(COrvoVuvezaDoc* /*doc*/) {}
    // Empties the tree but for the one "no document" item.
    virtual void ShowNoDocument() {}
};

// Properties pane (pane 150).
class IPropertiesPane {
public:
    virtual ~IPropertiesPane() = default;
    virtual void ShowNode(SceneNode& /*node*/, COrvoVuvezaDoc& /*doc*/) {}
    // The texture settings of a part.
    virtual void ShowNodeTexture(SceneNode& /*node*/, COrvoVuvezaDoc& /*doc*/) {}
    virtual void ClearProperties() {}
    // The document changed: `node` is the one its selection shows. The pane
    // shows it as it now is, in the same page (node or texture) when it
    // showed this node already, else as ShowNode does.
    virtual void DocumentChanged(SceneNode& /*node*/, COrvoVuvezaDoc& /*doc*/) {}
};

// The result of the engraving pane's last analysis. A result is held when
// mainLayers >= 1 and passes >= 1.
struct EngravingLastResult {
    int32_t mainLayers = -1;
    int32_t passes = 1;
    int32_t dotLayers = 0;
};

// Engraving settings pane (pane 32856).
class IEngravingPane {
public:
    virtual ~IEngravingPane() = default;
    virtual void ClearSelection() {}
    // One part chosen: its recipe and texture state are shown.
    virtual void SetSelectedPart(bool /*hasTexture*/, bool /*refresh*/, COrvoVuvezaDoc& /*doc*/,
                                 SceneNode& /*node*/) {}
    // Several parts chosen (groups already expanded): the multi-part view.
    virtual void RefreshRecipeSelection(const std::vector<int32_t>& /*partIds*/,
                                        COrvoVuvezaDoc& /*doc*/) {}
    virtual void OnDocumentClosed(COrvoVuvezaDoc& /*doc*/) {}
    // Whether the pane shows exactly these selected parts of `doc` (an empty
    // list: whether it shows no part).
    virtual bool ShowsParts(const COrvoVuvezaDoc& /*doc*/,
                            const std::vector<int32_t>& /*partIds*/) {
        return true;
    }
    // The document changed while the pane shows its parts: the values taken
    // from the part (its Z range) follow it.
    virtual void DocumentChanged(COrvoVuvezaDoc& /*doc*/) {}
    // Analysis slice mode (0 texture, 1 3D forming; -1 unknown) and the
    // document it was chosen for (null: none).
    virtual int32_t SliceMode() { return -1; }
    virtual const COrvoVuvezaDoc* SliceModeDocument() { return nullptr; }
    virtual void ApplySliceModeFromFile(int32_t /*mode*/) {}
    // `doc`'s window became active: the slice mode follows the document's.
    virtual void FollowDocument(COrvoVuvezaDoc& /*doc*/) {}
    // The analysis runner: one part (texture or 3D forming), a texture batch
    // over several parts, and a multi-part run reopened (with resume).
    virtual void RunTextureAnalysis(COrvoVuvezaDoc* /*doc*/, int32_t /*nodeId*/) {}
    virtual void Run3DForming(COrvoVuvezaDoc* /*doc*/, int32_t /*nodeId*/) {}
    virtual void RunPartsBatch(const std::vector<int32_t>& /*partIds*/, COrvoVuvezaDoc* /*doc*/) {}
    virtual void OpenMultiPartRun(bool /*resume*/) {}
    // The output folder of the last analysis, with a trailing separator
    // (empty: none yet).
    virtual std::wstring OutputFolder() { return {}; }
    // The mode of the last analysis run (profile EngravingPane/Mode).
    virtual int32_t AnalysisMode() { return 0; }
    virtual EngravingLastResult LastAnalysis() { return {}; }
    // The current parameters for `mode` (quiet: no question or message).
    virtual bool CollectParams(EngravingParams& /*out*/, int32_t /*mode*/, bool /*quiet*/) {
        return false;
    }
};

// System settings pane (pane 32861): nothing the frame calls yet.
class ISystemPane {
public:
    virtual ~ISystemPane() = default;
};

// What a pane factory gives the frame: the window (a child of `parent`; a
// factory that gives none is replaced by a placeholder), the pane's
// interface (may be null: nothing is routed to it) and, when it handles
// commands while it has the focus, its command target. All three live as
// long as the window.
template <typename Pane>
struct FramePaneParts {
    wxWindow* window = nullptr;
    Pane* pane = nullptr;
    plat::ICommandTarget* commands = nullptr;
};

// One factory per pane; each is called once while the frame is created.
struct FramePaneFactories {
    std::function<FramePaneParts<IFileViewPane>(wxWindow* parent, IViewFrame& frame)> fileView;
    std::function<FramePaneParts<IPropertiesPane>(wxWindow* parent, IViewFrame& frame)> properties;
    std::function<FramePaneParts<IEngravingPane>(wxWindow* parent, IViewFrame& frame)> engraving;
    std::function<FramePaneParts<ISystemPane>(wxWindow* parent, IViewFrame& frame)> system;
};
