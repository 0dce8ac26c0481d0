/*
 * Turns the active document's scene into a tree of rows, shows it in a wxTreeCtrl and acts on the
 * selected row. BuildFileViewRows makes plain rows from the scene, and ShowRows replaces the
 * control's items with them; a row's kind, node id and recipe name travel along in RowData. The
 * selection and command handlers read that data back and work on the scene or call
 * IFileViewActions, which FrameActions maps to the frame and the engraving pane. During a refill
 * refreshing_ mutes selection events, and rebuildPending_ merges rebuilds that had to be put off.
 */
#include "app/FileView.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <optional>
#include <unordered_set>
#include <utility>

#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/ui/EngravingPropPane.h"

namespace {

// Unscoped with a fixed uint32_t type, so the values compare directly with the ids that menus and
// the frame deliver. kCmdDeleteNodes is not handled by this pane: it is what the pane sends on to
// the frame for the Delete key and for kCmdClear.
enum : uint32_t {
    kCmdProperties = 135,
    kCmdClear = 57632,
    kCmdCopy = 57634,
    kCmdCut = 57635,
    kCmdPaste = 57637,
    kCmdDeleteNodes = 32812,
    kCmdRenameRecipe = 32862,
    kCmdDeleteRecipe = 32863,
};

const wchar_t* Res(uint32_t id) {
    return LoadResString(id);
}

FileViewRow MakeRow(FileRowKind kind, int32_t id, std::wstring text, int image) {
    FileViewRow row;
    row.kind = kind;
    row.nodeId = id;
    row.text = std::move(text);
    row.image = image;
    return row;
}

// The node's own row with its texture and recipe rows, without the rows of
// its child nodes.
FileViewRow NodeRow(const SceneNode& node, const FileExistsFn& exists) {
    // A part named "Cube" with group key "g1" reads "Cube  [g1]", followed by the recipe text when
    // it has one. Groups show the bare name.
    std::wstring text = node.name;
    if (node.IsPart()) {
        if (!node.texture.objGroupKey.empty()) text += L"  [" + node.texture.objGroupKey + L"]";
        if (!node.mfgRecipeId.empty()) text += Res(44100) + node.mfgRecipeId;
    }
    FileViewRow row = MakeRow(node.IsGroup() ? FileRowKind::Group : FileRowKind::Part, node.id,
                              text, node.IsGroup() ? 1 : 2);
    row.bold = node.selected;
    if (node.IsPart()) {
        const TextureMappingParams& t = node.texture;
        if (!t.texturePath.empty()) {
            const std::wstring file = plat::FileNameOf(t.texturePath);
            std::wstring label;
            // A missing file wins over the enabled state, so a disabled texture whose file is gone
            // is still reported as missing. The image size appears only for an enabled texture
            // whose file exists.
            if (!exists(t.texturePath)) {
                label = plat::FormatWin(Res(44101), file.c_str());
            } else if (t.enabled) {
                label = plat::FormatWin(Res(44103), file.c_str(), t.imageWidthPx, t.imageHeightPx);
                // The std::wstring is needed because two wchar_t pointers cannot be added.
                if (t.gridDirty) label += std::wstring(L" ") + Res(44117);
            } else {
                label = plat::FormatWin(Res(44102), file.c_str());
            }
            row.children.push_back(MakeRow(FileRowKind::Texture, node.id, label, 3));
        }
        // Every part gets this line, with a placeholder text when no recipe is assigned. The
        // slicing and plan rows hang below it only when there is a recipe.
        FileViewRow line =
            MakeRow(FileRowKind::RecipeLine, node.id,
                    node.mfgRecipeId.empty() ? std::wstring(Res(44104))
                                             : std::wstring(Res(44116)) + node.mfgRecipeId,
                    4);
        line.recipeName = node.mfgRecipeId;
        if (!node.mfgRecipeId.empty()) {
            line.children.push_back(MakeRow(FileRowKind::Slicing, node.id, Res(44105), 5));
            line.children.push_back(MakeRow(FileRowKind::Plan, node.id, Res(44106), 6));
            line.expanded = true;
        }
        row.children.push_back(std::move(line));
    }
    // A part always has at least its recipe line to show; a group is opened only when it lists
    // children.
    row.expanded = node.IsPart() || !node.children.empty();
    return row;
}

// The rows of `top` and of everything below it. The walk keeps its own
// stack, one entry per level, so a deep scene costs heap, not the window
// thread's stack; a node already on the path (a damaged tree) is left out.
void AddNodeRows(const SceneModel& scene, const SceneNode& top, std::vector<FileViewRow>& out,
                 const FileExistsFn& exists) {
    // One unfinished node on the path from `top` down to the current one. Its row collects the
    // finished rows of its children until the node itself is done.
    struct Level {
        const SceneNode* node;
        FileViewRow row;
        size_t next = 0;  // the next child to visit
    };
    std::vector<Level> path;
    // Holds the ids on the current path, not all visited ids. With 1 -> 2 -> 1 the inner 1 is
    // refused and the walk ends; a node listed under two different parents still gets a row under
    // both.
    std::unordered_set<int32_t> onPath{top.id};
    path.push_back({&top, NodeRow(top, exists)});
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next < level.node->children.size()) {
            // The index advances before the child is looked at, so an id without a node, or one
            // already on the path, is skipped and not tried again.
            const int32_t childId = level.node->children[level.next++];
            const SceneNode* child = scene.FindNode(childId);
            if (child && onPath.insert(childId).second)
                path.push_back({child, NodeRow(*child, exists)});  // `level` is not used past this
            continue;
        }
        // `level` refers into `path`, so its row and its id must be taken before pop_back. The
        // finished row then goes to the parent now on top, or to `out` when `top` itself is done;
        // children thus keep their scene order.
        FileViewRow done = std::move(level.row);
        onPath.erase(level.node->id);
        path.pop_back();
        (path.empty() ? out : path.back().row.children).push_back(std::move(done));
    }
}

}  // namespace

// The default destructor would recurse once per level. Here the rows below are moved into one flat
// list, and each is destroyed after its own children have been moved out, so the nested destructor
// call finds nothing left to do.
FileViewRow::~FileViewRow() {
    std::vector<FileViewRow> pending = std::move(children);
    while (!pending.empty()) {
        FileViewRow last = std::move(pending.back());
        pending.pop_back();
        for (FileViewRow& child : last.children) pending.push_back(std::move(child));
        last.children.clear();
    }
}

// Returns exactly one root in every case: a message row without a document, the document with an
// empty-scene row when there is no scene, or the document with its recipe folder and nodes. The
// tree control accepts a single root, so AddRows depends on this.
FileViewTree BuildFileViewRows(const COrvoVuvezaDoc* doc, const FileExistsFn& exists) {
    FileViewTree tree;
    if (!doc) {
        tree.roots.push_back(MakeRow(FileRowKind::None, 0, Res(44107), 0));
        return tree;
    }
    const std::wstring& path = doc->GetPathName();
    FileViewRow root =
        MakeRow(FileRowKind::None, 0, path.empty() ? doc->GetTitle() : plat::FileNameOf(path), 0);
    root.bold = true;
    root.expanded = true;
    const SceneModel* scene = doc->Scene();
    if (!scene) {
        root.children.push_back(MakeRow(FileRowKind::None, 0, Res(44109), 2));
        tree.roots.push_back(std::move(root));
        return tree;
    }
    const RecipeMap& recipes = scene->recipes.recipes;
    if (!recipes.empty()) {
        FileViewRow folder =
            MakeRow(FileRowKind::RecipeFolder, 0,
                    plat::FormatWin(Res(44108), static_cast<int>(recipes.size())), 7);
        folder.expanded = true;
        for (const auto& [name, record] : recipes) {
            // Map keys are UTF-8, while the rows and the recipe commands use wide strings. The
            // converted name is kept in recipeName too, so commands need not parse the displayed
            // text.
            FileViewRow entry = MakeRow(FileRowKind::RecipeEntry, 0, plat::Utf8ToWide(name), 4);
            entry.recipeName = entry.text;
            folder.children.push_back(std::move(entry));
        }
        root.children.push_back(std::move(folder));
    }
    if (scene->rootIds.empty())
        root.children.push_back(MakeRow(FileRowKind::None, 0, Res(44109), 2));
    for (int32_t id : scene->rootIds) {
        const SceneNode* node = scene->FindNode(id);
        // A root id that names no node is skipped, not shown as an empty row.
        if (!node) continue;
        AddNodeRows(*scene, *node, root.children, exists);
        // A selected root node takes precedence, the first in root order. Only when no root is
        // selected does the loop below take the first selected node of the node table, so with
        // several selected nodes one row is highlighted and the others are just bold.
        if (node->selected && tree.selectedId == 0) tree.selectedId = id;
    }
    if (tree.selectedId == 0)
        for (const SceneNode& node : scene->nodes)
            if (node.selected) {
                tree.selectedId = node.id;
                break;
            }
    tree.roots.push_back(std::move(root));
    return tree;
}

// Allocated once on first use and not destroyed at exit, so code that runs during static
// destruction can still reach it.
TextureClipboardData& TextureClipboard() {
    static TextureClipboardData* clipboard = new TextureClipboardData();  // lives to the end
    return *clipboard;
}

namespace {

// Shared last step of cut and paste. The node must already hold its new texture, because the views
// refreshed here read it from the scene.
void AfterTextureChange(IFileViewActions& a, COrvoVuvezaDoc& doc, int32_t id) {
    a.RefreshNodeTexture(doc, id);
    a.RefreshPropertiesPane(&doc);
    a.RefreshFileView(&doc);
    a.UpdateSelectionStatus(&doc);
    doc.SetModifiedFlag(true);
}

}  // namespace

// Copy and cut act on a texture row, paste on a part row or one of its texture rows. Any other row
// sends the same id to the main window, whose node clipboard then handles it. PassedOn says the
// command was forwarded, whatever SendCommand returned.
FileCommandResult RunTextureClipboardCommand(uint32_t id, const FileRowRef* row,
                                             IFileViewActions& a) {
    auto passOn = [&] {
        a.SendCommand(id);
        return FileCommandResult::PassedOn;
    };
    COrvoVuvezaDoc* doc = a.ActiveDocument();
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    if (id == kCmdCopy || id == kCmdCut) {
        if (!row || row->kind != FileRowKind::Texture) return passOn();
        SceneNode* node = scene ? scene->FindNode(row->nodeId) : nullptr;
        // The row is a texture row but its node or texture has gone since the tree was built.
        // Nothing is forwarded here, so a command meant for a texture does not end up acting on
        // nodes.
        if (!node || node->texture.texturePath.empty()) return FileCommandResult::Nothing;
        // Only cut changes the document, so copy leaves the undo history alone. The undo state is
        // taken before the texture is cleared, otherwise undo would restore the empty one.
        if (id == kCmdCut) doc->PushUndo();
        // PushUndo may move the node table: look the node up again.
        node = scene->FindNode(row->nodeId);
        TextureClipboard().params = node->texture;
        TextureClipboard().hasContent = true;
        if (id == kCmdCopy) return FileCommandResult::Done;
        // Runs after the clipboard has its copy; resetting first would store an empty texture.
        node->texture = TextureMappingParams();
        AfterTextureChange(a, *doc, row->nodeId);
        return FileCommandResult::Done;
    }
    if (id == kCmdPaste) {
        // Group passes this test but fails IsPart() below, so pasting on a group reaches the main
        // window by the second passOn.
        if (!TextureClipboard().hasContent || !row ||
            (row->kind != FileRowKind::Part && row->kind != FileRowKind::Group &&
             row->kind != FileRowKind::Texture))
            return passOn();
        SceneNode* node = scene ? scene->FindNode(row->nodeId) : nullptr;
        if (!node || !node->IsPart()) return passOn();
        doc->PushUndo();
        // The pointer from before PushUndo may be stale, as with cut, so the node is found again
        // by id before it is written.
        node = scene->FindNode(row->nodeId);
        node->texture = TextureClipboard().params;
        AfterTextureChange(a, *doc, row->nodeId);
        return FileCommandResult::Done;
    }
    return FileCommandResult::Nothing;
}

// Strips blanks at both ends and keeps inner ones; U+3000 is the full-width space of East Asian
// input. For "  A b " first is 2 and last is 4, so substr(2, 3) gives "A b". Text of blanks alone
// returns empty, before last is used.
std::wstring TrimRecipeName(const std::wstring& text) {
    const wchar_t* blanks = L" \t\r\n\u3000";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool RecipeNameIsBlank(const std::wstring& text) {
    return TrimRecipeName(text).empty();
}

// Renames the recipe and then every node that refers to it, so no part is left with a dead name.
// True only when something changed: a cancelled dialog, a blank name, the same name, a name in use
// and a refused rename all return false with the scene untouched by this function.
bool RenameRecipe(const std::wstring& oldName, IFileViewActions& a, const RecipeNameAsker& ask) {
    COrvoVuvezaDoc* doc = a.ActiveDocument();
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    if (!scene) return false;
    std::wstring newName;
    if (!ask(oldName, newName)) return false;
    newName = TrimRecipeName(newName);
    if (newName.empty() || newName == oldName) return false;
    // Checked ahead of Rename so that a name in use gets its own message; Rename's failure shows a
    // general one.
    if (scene->recipes.Find(newName)) {
        plat::MessageBox(plat::FormatWin(Res(44111), newName.c_str()),
                         plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    if (!scene->recipes.Rename(oldName, newName)) {
        plat::MessageBox(Res(44112), plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    for (SceneNode& node : scene->nodes)
        if (node.mfgRecipeId == oldName) node.mfgRecipeId = newName;
    doc->SetModifiedFlag(true);
    ++scene->revision;
    a.RefreshFileView(doc);
    // The pane keeps its own copy of the name, so at this point it still reports the old one. It
    // is switched to the new name on the tab it was showing.
    if (a.ShownRecipe(doc) == oldName) {
        a.SetActiveRecipe(newName, doc, a.ShownTab());
    } else if (const int32_t part = a.ShownPart(doc)) {
        // The nodes were rewritten above, so a part that used the recipe is recognised by newName
        // here, not by oldName.
        const SceneNode* node = scene->FindNode(part);
        if (node && node->mfgRecipeId == newName) a.SetSelectedPart(*doc, part);
    }
    // One selected part is enough to send the notification, and it is sent once however many are
    // selected.
    for (const SceneNode& node : scene->nodes)
        if (node.selected && node.IsPart()) {
            a.OnSelectionChanged();
            break;
        }
    return true;
}

// A recipe that nodes still use is not deleted; the message lists them instead. Only an unused one
// leads to the confirmation question, and true means it was removed.
bool DeleteRecipe(const std::wstring& name, IFileViewActions& a) {
    COrvoVuvezaDoc* doc = a.ActiveDocument();
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    if (!scene) return false;
    int users = 0;
    std::wstring list;
    for (const SceneNode& node : scene->nodes) {
        if (node.mfgRecipeId != name) continue;
        ++users;
        // Ten names at most, so the message box stays readable. With 12 users the text holds ten
        // names and a "..." line, while the count passed to the message is still 12.
        if (users <= 10) list += (users > 1 ? L"\n" : L"") + std::wstring(L"  \u2027 ") + node.name;
    }
    if (users > 0) {
        if (users > 10) list += L"\n  ...";
        plat::MessageBox(plat::FormatWin(Res(44113), name.c_str(), users, list.c_str()),
                         plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    // The second button, No, is the default, so pressing Enter by reflex keeps the recipe.
    if (plat::MessageBox(plat::FormatWin(Res(44114), name.c_str()),
                         plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) !=
        plat::IDYES)
        return false;
    // The pane lets go of the recipe before it is removed, so it does not go on editing a name
    // that no longer exists.
    if (a.ShownRecipe(doc) == name) a.SetActiveRecipe(L"", nullptr, 0);
    scene->recipes.Remove(name);
    doc->SetModifiedFlag(true);
    ++scene->revision;
    a.RefreshFileView(doc);
    a.OnSelectionChanged();
    return true;
}

// --- The recipe name dialog (333) ---------------------------------------------

namespace {

// Asks for a recipe name, starting from the old one fully selected so that typing replaces it.
// Name() is meaningful only after ShowModal returned wxID_OK.
class CRecipeNameDlg : public wxDialog {
public:
    CRecipeNameDlg(wxWindow* parent, const std::wstring& name)
        : wxDialog(parent, 333, wxString(L"配方重新命名")) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString(L"請輸入新配方名稱:")), 0, wxALL, 8);
        edit_ = new wxTextCtrl(this, 1713, wxString(name));
        sizer->Add(edit_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(new wxButton(this, wxID_OK, wxString(L"確認")), 0, wxALL, 4);
        buttons->Add(new wxButton(this, wxID_CANCEL, wxString(L"取消")), 0, wxALL, 4);
        sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
        SetSizerAndFit(sizer);
        edit_->SetFocus();
        edit_->SelectAll();
        // Replaces the dialog's standard OK handling: OnOk does not call Skip(), so the dialog
        // closes with OK only through its own EndModal. Cancel keeps the standard behaviour.
        Bind(wxEVT_BUTTON, &CRecipeNameDlg::OnOk, this, wxID_OK);
    }
    std::wstring Name() const { return name_; }

private:
    void OnOk(wxCommandEvent&) {
        name_ = TrimRecipeName(edit_->GetValue().ToStdWstring());
        if (name_.empty()) {
            plat::MessageBox(LoadResString(44110), plat::MB_OK | plat::MB_ICONWARNING);
            return;  // stays open
        }
        EndModal(wxID_OK);
    }
    wxTextCtrl* edit_;
    std::wstring name_;
};

// Ties a tree item to its row. The tree control owns these objects and deletes them with their
// items, so a pointer to `ref` is good only until the next rebuild.
class RowData : public wxTreeItemData {
public:
    explicit RowData(FileRowRef ref) : ref(std::move(ref)) {}
    FileRowRef ref;
};

using settings::ui::CEngravingPropPane;

// The frame behind the file view.
class FrameActions : public IFileViewActions {
public:
    // main_ is null when the frame is not a CMainFrame. Calls that need it then do nothing, and
    // ActiveDocument() returns null, which makes the view show its no-document row.
    explicit FrameActions(IViewFrame& frame)
        : frame_(frame), main_(dynamic_cast<CMainFrame*>(&frame)) {}
    COrvoVuvezaDoc* ActiveDocument() override { return main_ ? main_->ActiveDocument() : nullptr; }
    void SelectNode(COrvoVuvezaDoc& doc, int32_t id, bool toggle) override {
        if (main_) main_->SelectNode(doc, id, toggle);
    }
    void RefreshPropertiesPane(COrvoVuvezaDoc* doc) override { frame_.RefreshPropertiesPane(doc); }
    void UpdateSelectionStatus(COrvoVuvezaDoc* doc) override { frame_.UpdateSelectionStatus(doc); }
    void OnSelectionChanged() override { frame_.OnSelectionChanged(); }
    void RefreshNodeTexture(COrvoVuvezaDoc& doc, int32_t id) override {
        if (main_) main_->RefreshNodeTexture(doc, id);
    }
    void RefreshFileView(COrvoVuvezaDoc* doc) override { frame_.RefreshFileView(doc); }
    void ShowNodeTexture(COrvoVuvezaDoc& doc, int32_t id) override {
        if (main_) main_->ShowNodeTexture(doc, id);
    }
    bool SendCommand(uint32_t id) override { return frame_.SendCommand(id); }
    void ShowContextMenu(uint32_t menu, wxWindow* w, int x, int y) override {
        frame_.ShowContextMenu(menu, w, x, y);
    }
    void SetActiveRecipe(const std::wstring& name, COrvoVuvezaDoc* doc, int tab) override {
        CEngravingPropPane* pane = Engraving();
        if (!pane) return;
        // The pane is brought up first and then given the recipe, so the selection lands in a
        // visible pane.
        if (main_) main_->ShowPane(cmd::PaneEngraving);
        pane->SetActiveRecipe(name, doc, tab);
    }
    // Empty unless the pane is in recipe edit mode for this very document; a recipe of the same
    // name open from another document does not count.
    std::wstring ShownRecipe(const COrvoVuvezaDoc* doc) override {
        CEngravingPropPane* pane = Engraving();
        if (!pane || !pane->Model().recipeEditMode || pane->Model().recipeEditDoc != doc) return {};
        return pane->Model().recipeEditName;
    }
    // Returns 0 when the pane shows no part, shows one of another document, or holds an id that is
    // not positive, so callers can test the result as a flag.
    int32_t ShownPart(const COrvoVuvezaDoc* doc) override {
        CEngravingPropPane* pane = Engraving();
        if (!pane || !pane->Model().hasPart || pane->Model().shownDoc != doc) return 0;
        return pane->Model().shownNodeId > 0 ? pane->Model().shownNodeId : 0;
    }
    int ShownTab() override {
        CEngravingPropPane* pane = Engraving();
        return pane ? pane->Model().currentTab : 0;
    }
    void SetSelectedPart(COrvoVuvezaDoc& doc, int32_t id) override {
        CEngravingPropPane* pane = Engraving();
        SceneNode* node = doc.Scene() ? doc.Scene()->FindNode(id) : nullptr;
        if (pane && node)
            pane->SetSelectedPart(pane->Model().partHasTexture, pane->Model().partFlag, doc, *node);
    }

private:
    // Looked up on every call, not stored; null when the frame has no engraving pane or has one of
    // another type, which each caller checks.
    CEngravingPropPane* Engraving() {
        return dynamic_cast<CEngravingPropPane*>(frame_.EngravingPane());
    }

    IViewFrame& frame_;
    CMainFrame* main_;
};

}  // namespace

// --- The pane -----------------------------------------------------------------

CFileView::CFileView(wxWindow* parent, std::unique_ptr<IFileViewActions> actions)
    : wxPanel(parent, wxID_ANY), actions_(std::move(actions)) {
    // Created before RefreshFromScene below, which fills it at once. wxTR_SINGLE allows one
    // highlighted item, so a multiple selection of nodes is shown in bold instead.
    tree_ = new wxTreeCtrl(this, 4, wxDefaultPosition, wxDefaultSize,
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tree_, 1, wxEXPAND | wxALL, 1);
    SetSizer(sizer);
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &CFileView::OnSelChanged, this);
    tree_->Bind(wxEVT_TREE_KEY_DOWN, &CFileView::OnKeyDown, this);
    tree_->Bind(wxEVT_TREE_ITEM_MENU, &CFileView::OnItemMenu, this);
    // Bound on the panel because OnItemMenu pops its menu up on the panel, so the chosen command
    // arrives here.
    Bind(wxEVT_MENU, &CFileView::OnMenu, this);
    RefreshFromScene(nullptr);
}

void CFileView::RefreshFromScene(COrvoVuvezaDoc*) {
    // The tree always shows the frame's active document.
    Rebuild();
}

void CFileView::AddRows(const wxTreeItemId& parent, const std::vector<FileViewRow>& rows,
                        int32_t selectedId, wxTreeItemId& select) {
    // Rows in the order of the tree (each row, then its children), from a
    // stack of our own; items are expanded once their children are in,
    // deepest first.
    std::vector<std::pair<const FileViewRow*, wxTreeItemId>> stack;
    // Pushed in reverse because the stack returns the last entry first. For rows A (a1, a2) and B
    // the items are created as A, a1, a2, B, and each parent item exists before its children ask
    // for it.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) stack.emplace_back(&*it, parent);
    std::vector<wxTreeItemId> toExpand;
    while (!stack.empty()) {
        // A copy, not a reference, since pop_back and the later emplace_back calls would
        // invalidate it.
        const auto [row, under] = stack.back();
        stack.pop_back();
        const wxTreeItemId item =
            under.IsOk() ? tree_->AppendItem(under, wxString(row->text), row->image, row->image,
                                             new RowData({row->kind, row->nodeId, row->recipeName}))
                         : tree_->AddRoot(wxString(row->text), row->image, row->image,
                                          new RowData({row->kind, row->nodeId, row->recipeName}));
        if (row->bold) tree_->SetItemBold(item, true);
        // Texture, recipe, slicing and plan rows carry the same node id as their part, so the kind
        // must be checked for the highlight to land on the node's own row. The first match is
        // kept.
        if (!select.IsOk() && selectedId != 0 && row->nodeId == selectedId &&
            (row->kind == FileRowKind::Part || row->kind == FileRowKind::Group))
            select = item;
        if (row->expanded && !row->children.empty()) toExpand.push_back(item);
        for (auto it = row->children.rbegin(); it != row->children.rend(); ++it)
            stack.emplace_back(&*it, item);
    }
    for (auto it = toExpand.rbegin(); it != toExpand.rend(); ++it) tree_->Expand(*it);
}

void CFileView::Rebuild() {
    // Missing files are looked up on each rebuild, once per textured part shown. The error_code
    // overload does not throw, so an unreachable path just counts as missing.
    ShowRows(BuildFileViewRows(actions_->ActiveDocument(), [](const std::wstring& p) {
        std::error_code ec;
        return std::filesystem::exists(plat::ToPath(p), ec);
    }));
}

void CFileView::ShowNoDocument() {
    ShowRows(BuildFileViewRows(nullptr, [](const std::wstring&) { return false; }));
}

void CFileView::ShowRows(const FileViewTree& rows) {
    // Clearing and selecting items can raise selection events. Without this flag OnSelChanged
    // would treat them as clicks, change the scene's selection and queue another rebuild.
    refreshing_ = true;
    tree_->Freeze();
    tree_->DeleteAllItems();
    wxTreeItemId select;
    // The invalid parent id makes AddRows create the root item.
    AddRows(wxTreeItemId(), rows.roots, rows.selectedId, select);
    if (tree_->GetRootItem().IsOk()) tree_->Expand(tree_->GetRootItem());
    if (select.IsOk()) tree_->SelectItem(select);
    tree_->Thaw();
    refreshing_ = false;
}

// The pointer leads into the tree item's data and dies with the item. Copy the row before calling
// anything that may rebuild the tree.
const FileRowRef* CFileView::SelectedRow() const {
    const wxTreeItemId item = tree_->GetSelection();
    if (!item.IsOk()) return nullptr;
    auto* data = dynamic_cast<RowData*>(tree_->GetItemData(item));
    return data ? &data->ref : nullptr;
}

void CFileView::OnSelChanged(wxTreeEvent& event) {
    if (refreshing_) return;
    auto* data = dynamic_cast<RowData*>(tree_->GetItemData(event.GetItem()));
    COrvoVuvezaDoc* doc = actions_->ActiveDocument();
    if (!data || !doc || !doc->Scene()) return;
    // Copied because the calls below may refresh the view and delete the item that owns the
    // original.
    const FileRowRef ref = data->ref;
    // The tree control allows one selected item, so Ctrl is read from the keyboard and passed on
    // as the toggle flag that adds or removes a node in the scene's selection.
    const bool ctrl = wxGetKeyState(WXK_CONTROL);
    SceneModel* scene = doc->Scene();
    // Rebuilding the tree inside its own selection event is not safe: later,
    // for the document active then (this one may have been closed meanwhile).
    auto rebuild = [this] {
        // Several clicks before the queue runs share one rebuild. The flag is cleared before
        // Rebuild, so a later request can be queued again.
        if (rebuildPending_) return;
        rebuildPending_ = true;
        CallAfter([this] {
            rebuildPending_ = false;
            Rebuild();
            actions_->UpdateSelectionStatus(actions_->ActiveDocument());
        });
    };
    switch (ref.kind) {
        case FileRowKind::Texture:
            actions_->SelectNode(*doc, ref.nodeId, ctrl);
            actions_->ShowNodeTexture(*doc, ref.nodeId);
            rebuild();
            break;
        case FileRowKind::RecipeLine:
        case FileRowKind::Slicing:
        case FileRowKind::Plan: {
            // Never toggles, even with Ctrl held: the recipe opened next belongs to this part, so
            // the part has to end up selected.
            actions_->SelectNode(*doc, ref.nodeId, false);
            const SceneNode* node = scene->FindNode(ref.nodeId);
            // Parts without a recipe open the one named "default", here and for part rows below.
            const std::wstring recipe =
                node && !node->mfgRecipeId.empty() ? node->mfgRecipeId : L"default";
            // The plan row opens tab 1; the recipe line and the slicing row open tab 0.
            actions_->SetActiveRecipe(recipe, doc, ref.kind == FileRowKind::Plan ? 1 : 0);
            break;
        }
        case FileRowKind::RecipeFolder:
            // The folder stands for no single recipe, so the first one in map order is opened.
            if (!scene->recipes.recipes.empty())
                actions_->SetActiveRecipe(plat::Utf8ToWide(scene->recipes.recipes.begin()->first),
                                          doc, 0);
            break;
        case FileRowKind::RecipeEntry:
            actions_->SetActiveRecipe(ref.recipeName, doc, 0);
            break;
        case FileRowKind::Part:
        case FileRowKind::Group: {
            actions_->SelectNode(*doc, ref.nodeId, ctrl);
            const SceneNode* node = scene->FindNode(ref.nodeId);
            if (node && node->IsPart())
                actions_->SetActiveRecipe(
                    node->mfgRecipeId.empty() ? L"default" : node->mfgRecipeId, doc, 0);
            actions_->RefreshPropertiesPane(doc);
            rebuild();
            break;
        }
        default:
            break;
    }
}

void CFileView::OnKeyDown(wxTreeEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE) {
        actions_->SendCommand(kCmdDeleteNodes);
        return;
    }
    // Other keys must reach the control, or arrow keys and the like would stop working in the
    // tree.
    event.Skip();
}

void CFileView::OnItemMenu(wxTreeEvent& event) {
    // The right-clicked row becomes the selection first, because both the choice of menu and the
    // command that follows go by the selected row. The rebuild this may trigger is deferred, so
    // `row` below is still valid while the menu is built.
    if (event.GetItem().IsOk()) tree_->SelectItem(event.GetItem());
    tree_->SetFocus();
    const FileRowRef* row = SelectedRow();
    wxMenu menu;
    if (row && row->kind == FileRowKind::RecipeEntry) {
        menu.Append(kCmdRenameRecipe, wxString(L"重新命名..."));
        menu.AppendSeparator();
        menu.Append(kCmdDeleteRecipe, wxString(L"刪除"));
    } else {
        menu.Append(136, wxString(L"開啟舊檔(&O)"));
        menu.Append(137, wxString(L"開啟方式(&W)..."));
        menu.AppendSeparator();
        menu.Append(138, wxString(L"編譯(&C)"));
        menu.AppendSeparator();
        menu.Append(kCmdCut, wxString(L"剪下(&T)\tCtrl+X"));
        menu.Append(kCmdCopy, wxString(L"複製(&C)\tCtrl+C"));
        menu.Append(kCmdPaste, wxString(LoadResString(44115)));
        menu.Append(kCmdClear, wxString(L"移除(&R)"));
        menu.AppendSeparator();
        menu.Append(kCmdProperties, wxString(L"屬性(&P)..."));
    }
    PopupMenu(&menu);
}

void CFileView::OnMenu(wxCommandEvent& event) {
    // Commands this pane does not know travel on to the parent windows.
    if (!OnCommand(static_cast<uint32_t>(event.GetId()))) event.Skip();
}

// Enables its commands whatever row is selected; OnCommand checks the row when the command runs.
bool CFileView::OnUpdateCommand(uint32_t id, plat::CommandState& state) {
    switch (id) {
        case kCmdCopy:
        case kCmdCut:
        case kCmdPaste:
        case kCmdClear:
        case kCmdProperties:
        case kCmdRenameRecipe:
        case kCmdDeleteRecipe:
            state.enabled = true;
            return true;
        default:
            return false;
    }
}

bool CFileView::OnCommand(uint32_t id) {
    const FileRowRef* selected = SelectedRow();
    // A copy, since renaming or deleting a recipe refreshes the view while its name is still being
    // used by reference.
    const std::optional<FileRowRef> row =
        selected ? std::optional<FileRowRef>(*selected) : std::nullopt;
    switch (id) {
        case kCmdCopy:
        case kCmdCut:
        case kCmdPaste:
            RunTextureClipboardCommand(id, row ? &*row : nullptr, *actions_);
            return true;
        case kCmdClear:
            actions_->SendCommand(kCmdDeleteNodes);
            return true;
        case kCmdProperties:
            plat::MessageBox(LoadResString(45095));
            return true;
        case 136:
        case 137:
        case 138:
            return true;
        case kCmdRenameRecipe:
            // On any other row the command is consumed without effect, so it does not reach the
            // frame.
            if (row && row->kind == FileRowKind::RecipeEntry)
                RenameRecipe(row->recipeName, *actions_,
                             [this](const std::wstring& old, std::wstring& name) {
                                 // `name` is written only after OK, when the dialog has already
                                 // trimmed it and made sure it is not blank.
                                 CRecipeNameDlg dlg(this, old);
                                 if (dlg.ShowModal() != wxID_OK) return false;
                                 name = dlg.Name();
                                 return true;
                             });
            return true;
        case kCmdDeleteRecipe:
            if (row && row->kind == FileRowKind::RecipeEntry)
                DeleteRecipe(row->recipeName, *actions_);
            return true;
        default:
            return false;
    }
}

// The same object fills all three slots of the result. As a child window it is deleted by
// `parent`, while it owns its FrameActions, which refers to `frame`; the frame must therefore
// outlive the pane.
FramePaneParts<IFileViewPane> MakeFileViewPane(wxWindow* parent, IViewFrame& frame) {
    auto* pane = new CFileView(parent, std::make_unique<FrameActions>(frame));
    return {pane, pane, pane};
}
