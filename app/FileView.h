#pragma once
// The file view (pane 133): the active document's scene as a tree. The rows
// are built by a pure function of the scene; the tree control shows them and
// is rebuilt whole after every change. Each row keeps its kind and its node
// id apart, so any node id is told from the kind of row it sits on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/treectrl.h>
#include <wx/panel.h>

#include "document/TextureMappingParams.h"
#include "document/ui/FramePanes.h"
#include "document/ui/ViewFrame.h"

class COrvoVuvezaDoc;

enum class FileRowKind : int {
    None,  // the no-document and empty-scene rows, the document root
    RecipeFolder,
    RecipeEntry,
    Group,
    Part,
    Texture,
    RecipeLine,
    Slicing,
    Plan,
};

struct FileViewRow {
    FileRowKind kind = FileRowKind::None;
    int32_t nodeId = 0;
    std::wstring text;
    int image = 0;
    bool bold = false;
    bool expanded = false;
    std::wstring recipeName;  // recipe entries and recipe lines
    std::vector<FileViewRow> children;

    FileViewRow() = default;
    FileViewRow(const FileViewRow&) = default;
    FileViewRow(FileViewRow&&) noexcept = default;
    FileViewRow& operator=(const FileViewRow&) = default;
    FileViewRow& operator=(FileViewRow&&) noexcept = default;
    // Releases the rows below level by level, not one call per level.
    ~FileViewRow();
};

struct FileViewTree {
    std::vector<FileViewRow> roots;
    int32_t selectedId = 0;  // node whose row is selected after a rebuild; 0 none
};
// Whether a texture file exists (the tests fake it).
using FileExistsFn = std::function<bool(const std::wstring& path)>;
FileViewTree BuildFileViewRows(const COrvoVuvezaDoc* doc, const FileExistsFn& exists);

// The process-wide copy of one part's texture settings (all but the depth
// grid), shared by every document.
struct TextureClipboardData {
    TextureMappingParams params;
    bool hasContent = false;
};
TextureClipboardData& TextureClipboard();

// What the file view asks of the frame and the engraving pane.
class IFileViewActions {
public:
    virtual ~IFileViewActions() = default;
    virtual COrvoVuvezaDoc* ActiveDocument() { return nullptr; }
    virtual void SelectNode(COrvoVuvezaDoc&, int32_t /*id*/, bool /*toggle*/) {}
    virtual void RefreshPropertiesPane(COrvoVuvezaDoc*) {}
    virtual void UpdateSelectionStatus(COrvoVuvezaDoc*) {}
    virtual void OnSelectionChanged() {}
    virtual void RefreshNodeTexture(COrvoVuvezaDoc&, int32_t /*id*/) {}
    virtual void RefreshFileView(COrvoVuvezaDoc*) {}
    virtual void ShowNodeTexture(COrvoVuvezaDoc&, int32_t /*id*/) {}
    // The command sent to the main window (the document's node clipboard).
    virtual bool SendCommand(uint32_t /*id*/) { return false; }
    // Engraving pane: shown and activated, then the recipe on `tab`.
    virtual void SetActiveRecipe(const std::wstring& /*name*/, COrvoVuvezaDoc*, int /*tab*/) {}
    // The recipe the engraving pane shows for `doc` (empty: none).
    virtual std::wstring ShownRecipe(const COrvoVuvezaDoc*) { return {}; }
    // The part of `doc` the engraving pane shows (0: none).
    virtual int32_t ShownPart(const COrvoVuvezaDoc*) { return 0; }
    virtual int ShownTab() { return 0; }
    virtual void SetSelectedPart(COrvoVuvezaDoc&, int32_t /*id*/) {}
    virtual void ShowContextMenu(uint32_t, wxWindow*, int, int) {}
};

// The selected row for the commands below.
struct FileRowRef {
    FileRowKind kind = FileRowKind::None;
    int32_t nodeId = 0;
    std::wstring recipeName;
};
enum class FileCommandResult { Done, Nothing, PassedOn };
// Texture clipboard commands 57634 copy, 57635 cut, 57637 paste.
FileCommandResult RunTextureClipboardCommand(uint32_t id, const FileRowRef* row,
                                             IFileViewActions& actions);
// Asks for a new name (the dialog keeps itself open on an empty name); false
// on Cancel.
using RecipeNameAsker = std::function<bool(const std::wstring& oldName, std::wstring& newName)>;
bool RenameRecipe(const std::wstring& oldName, IFileViewActions& actions,
                  const RecipeNameAsker& ask);
bool DeleteRecipe(const std::wstring& name, IFileViewActions& actions);
// "   " and such: what the name dialog refuses.
bool RecipeNameIsBlank(const std::wstring& text);
std::wstring TrimRecipeName(const std::wstring& text);

class CFileView : public wxPanel, public IFileViewPane, public plat::ICommandTarget {
public:
    CFileView(wxWindow* parent, std::unique_ptr<IFileViewActions> actions);

    void RefreshFromScene(COrvoVuvezaDoc* doc) override;
    void ShowNoDocument() override;
    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override;
    bool OnCommand(uint32_t id) override;

    wxTreeCtrl* Tree() const { return tree_; }
    const FileRowRef* SelectedRow() const;

private:
    void Rebuild();
    void ShowRows(const FileViewTree& rows);
    void AddRows(const wxTreeItemId& parent, const std::vector<FileViewRow>& rows,
                 int32_t selectedId, wxTreeItemId& select);
    void OnSelChanged(wxTreeEvent& event);
    void OnKeyDown(wxTreeEvent& event);
    void OnItemMenu(wxTreeEvent& event);
    void OnMenu(wxCommandEvent& event);

    std::unique_ptr<IFileViewActions> actions_;
    wxTreeCtrl* tree_ = nullptr;
    bool refreshing_ = false;
    bool rebuildPending_ = false;
};

// The pane for the frame's factory.
FramePaneParts<IFileViewPane> MakeFileViewPane(wxWindow* parent, IViewFrame& frame);
