// Recipes between the document and the per-user system recipe file
// (system_recipes.mfg), and the bottom alignment of the shown part.
//
// The system file holds every recipe the operator ever exported, so export
// never writes over a file it could not read whole, and a failed write is
// reported as such.
#include <algorithm>
#include <system_error>

#include "document/DocEditCommands.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/RecipeCollection.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingPaneModel.h"
#include "settings/RecipeRanges.h"

namespace settings {

namespace {

// The pieces of a recipe file that were not read, one line each.
std::wstring DescribeUnread(const std::vector<MfgUnreadPiece>& unread) {
    std::wstring out;
    for (const MfgUnreadPiece& piece : unread) {
        if (!out.empty()) out += L"\n";
        // The first case that fits decides the wording: a cut piece, then key and name, key alone,
        // neither, and last the name alone. The key tests must stay ahead of the name tests, or a
        // piece with both would lose its key in the message.
        if (piece.cut)
            out += plat::FormatWin(Str(45793).c_str(), piece.line);
        else if (!piece.key.empty() && !piece.name.empty())
            out += plat::FormatWin(Str(45794).c_str(), piece.line,
                                   plat::Utf8ToWide(piece.name).c_str(),
                                   plat::Utf8ToWide(piece.key).c_str());
        else if (!piece.key.empty())
            out += plat::FormatWin(Str(45795).c_str(), piece.line,
                                   plat::Utf8ToWide(piece.key).c_str());
        else if (piece.name.empty())
            out += plat::FormatWin(Str(45783).c_str(), piece.line);
        else
            out += plat::FormatWin(Str(piece.assignment ? 45782 : 45781).c_str(), piece.line,
                                   plat::Utf8ToWide(piece.name).c_str());
    }
    // A list that reaches kMfgUnreadNoted entries ends with an ellipsis, since there may be more.
    // OnExportRecipe shortens its list to exactly this length and so gets the mark too.
    if (unread.size() >= kMfgUnreadNoted) out += L"\n" + Str(45792).substr(0, 0) + L"…";
    return out;
}

// The imported values of one recipe brought into range, one line each.
std::wstring DescribeFixes(const std::wstring& recipe, const std::vector<RecipeValueIssue>& fixes) {
    std::wstring out;
    for (const RecipeValueIssue& f : fixes) {
        if (!out.empty()) out += L"\n";
        // Only numbers carry a lower end. Pens and choices both lack one and are told apart by
        // their row.
        if (!f.low.empty())
            out += plat::FormatWin(Str(45785).c_str(), recipe.c_str(), f.label.c_str(),
                                   f.was.c_str(), f.low.c_str(), f.high.c_str(), f.now.c_str());
        else if (f.row == kMainPen || f.row == kCleanPen || f.row == kFinishPen)
            out += plat::FormatWin(Str(45787).c_str(), recipe.c_str(), f.label.c_str(),
                                   f.was.c_str(), f.now.c_str());
        else
            out += plat::FormatWin(Str(45786).c_str(), recipe.c_str(), f.label.c_str(),
                                   f.was.c_str(), f.now.c_str());
    }
    return out;
}

// Keeps a long list of lines readable in a message box.
std::wstring FirstLines(const std::vector<std::wstring>& lines, size_t limit) {
    // The limit counts entries, not rows on the screen: the import passes one entry per recipe,
    // and each may hold several lines.
    std::wstring out;
    for (size_t i = 0; i < lines.size() && i < limit; ++i) {
        if (i) out += L"\n";
        out += lines[i];
    }
    // With 15 entries and a limit of 12, twelve are shown and the closing line gets the number 3.
    if (lines.size() > limit)
        out += L"\n" + plat::FormatWin(Str(45792).c_str(), static_cast<int>(lines.size() - limit));
    return out;
}

}  // namespace

void EngravingPaneModel::OnImportRecipes() {
    // Asked here because ImportSystemRecipes returns without a word when no part is shown.
    if (!ShownNode()) {
        plat::MessageBox(Str(43150), plat::MB_ICONWARNING);
        return;
    }
    ImportSystemRecipes(false, false);
}

// Reads the system file, lets the operator pick, then checks, confirms and stores one recipe after
// another, and ends with a single report. `single` limits the import to one recipe; `assign` also
// gives that recipe to the shown part.
void EngravingPaneModel::ImportSystemRecipes(bool single, bool assign) {
    if (!ShownNode()) return;
    RecipeCollection system;
    const std::wstring path = SystemRecipesPath();
    std::vector<MfgUnreadPiece> unread;
    // Kept to quote values as the file writes them.
    std::string bytes;
    const bool readable = !path.empty() && plat::ReadFileBytes(plat::ToPath(path), bytes);
    // Parsing is tried only when the bytes were read. False here does not end the import: a partly
    // read file still offers the recipes it gave, after a warning.
    const bool complete = readable && system.LoadFromText(bytes, &unread);
    if (!readable || system.recipes.empty()) {
        std::wstring text = Str(43146);
        if (!unread.empty()) text += L"\n\n" + DescribeUnread(unread);
        plat::MessageBox(text, plat::MB_ICONWARNING);
        return;
    }
    if (!complete) {
        // What the file holds beyond this point is not offered: say so first.
        plat::MessageBox(
            plat::FormatWin(Str(45784).c_str(), path.c_str(), DescribeUnread(unread).c_str()),
            plat::MB_ICONWARNING);
    }
    std::vector<std::wstring> names;
    for (const auto& [key, r] : system.recipes) names.push_back(plat::Utf8ToWide(key));
    // Ignores ASCII case when ordering. The sort is stable, so names that differ only in case keep
    // the order they have in the collection.
    std::stable_sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return plat::AsciiLower(a) < plat::AsciiLower(b);
    });
    std::optional<std::vector<RecipePick>> picks = services_->PickSystemRecipes(names, single);
    // No value means no import: the document stays untouched and no report appears.
    if (!picks) return;
    // Holds the limit even if the service returns more picks than asked for; the first one counts.
    if (single && picks->size() > 1) picks->resize(1);

    // The import and its assignment are one undo step, taken before the
    // first recipe is stored.
    UndoScope oneStep(*this);
    int imported = 0, skipped = 0;
    std::wstring lastImported;
    std::vector<std::wstring> fixLines;
    for (const RecipePick& pick : *picks) {
        // An empty name on either side, or a system name the file does not have, leaves `src`
        // null, and the pick is counted as skipped.
        const RecipeRecord* src = pick.systemName.empty() || pick.localName.empty()
                                      ? nullptr
                                      : system.Find(pick.systemName);
        // A local name that cannot be stored would make the project's recipes unreadable.
        if (!src || !RecipeTextIsStorable(pick.localName)) {
            ++skipped;
            continue;
        }
        // Renaming and range fixes go to a copy, so a system recipe picked again starts from its
        // loaded values.
        RecipeRecord copy = *src;
        copy.name = pick.localName;
        // A value the pane would refuse never enters the document. The
        // message quotes the file: a count past the 32-bit range was read
        // as the range's end, which the operator never wrote.
        if (auto fixes = BringRecipeIntoRange(copy, sliceMode); !fixes.empty()) {
            for (RecipeValueIssue& f : fixes) {
                if (!f.key) continue;
                // Searched under the system name, because the file does not know the local one.
                const std::string text =
                    MfgRecipeValueText(bytes, plat::WideToUtf8(pick.systemName), f.part, f.key);
                // When the file's text is not found, `was` keeps the formatted number.
                if (!text.empty()) f.was = plat::Utf8ToWide(text);
            }
            fixLines.push_back(DescribeFixes(pick.localName, fixes));
        }
        // Checked for each pick after the earlier ones were stored, so two picks with the same
        // local name raise the question at the second.
        if (ShownScene()->recipes.Find(pick.localName)) {
            const std::wstring q = plat::FormatWin(Str(43147).c_str(), pick.localName.c_str());
            if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) {
                ++skipped;
                continue;
            }
            // Comes after the answer, so a refused replacement asks for no undo step.
            TakeUndoStep(*shownDoc);
            ShownScene()->recipes.Store(copy, true);
        } else {
            TakeUndoStep(*shownDoc);
            ShownScene()->recipes.Store(copy, false);
        }
        ++imported;
        lastImported = pick.localName;
    }
    if (imported > 0) MarkRecipeChange(*shownDoc);
    // Exactly one recipe must have come in; with several there would be no telling which the part
    // should get.
    const bool assigned = assign && imported == 1 && !lastImported.empty();
    if (assigned) {
        // Runs while the part still names its former recipe. After the next line, open grid edits
        // would be committed with the new recipe already assigned.
        CommitGrid();
        ShownNode()->mfgRecipeId = lastImported;
        MarkRecipeChange(*shownDoc);
    }
    // Selects the part already shown, so the pane is set up again after the import, even when
    // nothing was stored.
    SetSelectedPart(partHasTexture, partFlag, shownDoc, shownNodeId);
    if (assigned) {
        RebuildGrid();
        if (const SceneNode* node = ShownNode()) {
            const std::wstring want = plat::AsciiLower(node->mfgRecipeId);
            for (size_t i = 0; i < comboItems.size(); ++i)
                if (plat::AsciiLower(comboItems[i]) == want) {
                    // The combo takes the list's own spelling, which may differ in case from the
                    // part's. Without a match the selection stays as SetSelectedPart and
                    // RebuildGrid left it.
                    comboSel = static_cast<int>(i);
                    comboText = comboItems[i];
                }
            view_->ComboChanged();
        }
    }
    std::wstring report = plat::FormatWin(Str(43148).c_str(), imported);
    if (skipped > 0) report += plat::FormatWin(Str(43149).c_str(), skipped);
    if (!fixLines.empty()) report += Str(45788) + L"\r\n" + FirstLines(fixLines, 12);
    // An import that stored nothing is shown as a warning, though the text is built the same way.
    plat::MessageBox(report, imported == 0 ? plat::MB_ICONWARNING : plat::MB_ICONINFORMATION);
}

void EngravingPaneModel::OnExportRecipe() {
    if (!hasPart) {
        plat::MessageBox(Str(43152), plat::MB_ICONWARNING);
        return;
    }
    SceneNode* node = ShownNode();
    if (!node) return;
    // Held as a copy, so the name stays the same through CommitGrid and the dialogs below.
    const std::wstring partRecipe = node->mfgRecipeId;
    if (!ShownScene()->recipes.Find(partRecipe)) {
        plat::MessageBox(Str(43153), plat::MB_ICONWARNING);
        return;
    }
    CommitGrid();
    // Looked up again after CommitGrid, so the export takes the recipe as that call leaves it and
    // holds no pointer from before it.
    const RecipeRecord* r = ShownScene()->recipes.Find(partRecipe);
    if (!r) return;

    const std::wstring path = SystemRecipesPath();
    RecipeCollection system;
    bool complete = true;
    std::vector<MfgUnreadPiece> unread, notKept;
    std::error_code ec;
    // A file that does not exist yet is no failure: the collection starts empty and the first
    // export creates the file.
    const bool exists = !path.empty() && plat::fs::exists(plat::ToPath(path), ec);
    if (exists && (!system.LoadFromFile(path, &complete, &unread, &notKept) || !complete ||
                   !notKept.empty())) {
        // Writing now would replace the recipes that could not be read, or
        // drop or change members of the file that nobody asked to change
        // (keys this program does not keep, counts it read as another).
        if (unread.empty()) {
            // Members that would be lost are listed only when nothing was unreadable, so the
            // message names the graver cause first.
            unread.assign(notKept.begin(),
                          notKept.begin() + std::min(notKept.size(), kMfgUnreadNoted));
        }
        plat::MessageBox(
            plat::FormatWin(Str(45780).c_str(), path.c_str(), DescribeUnread(unread).c_str()),
            plat::MB_ICONWARNING);
        return;
    }
    std::vector<std::wstring> names;
    for (const auto& [key, rec] : system.recipes) names.push_back(plat::Utf8ToWide(key));
    const std::optional<std::wstring> chosen = services_->AskExportName(partRecipe, names);
    if (!chosen) return;
    const std::wstring name = *chosen;
    if (name.empty()) return;
    // Tested again although ExportNameForOk refuses such names: this one comes through the
    // services interface, and a bad name must not reach the file.
    if (!RecipeTextIsStorable(name)) {
        plat::MessageBox(Str(45651), plat::MB_ICONWARNING);
        return;
    }
    if (system.Find(name)) {
        const std::wstring q = plat::FormatWin(Str(43154).c_str(), name.c_str());
        if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    }
    if (!path.empty()) {
        // The error code is not examined; the result of SaveToFile decides what the operator is
        // told.
        plat::fs::create_directories(plat::ToPath(path).parent_path(), ec);
    }
    // The new name goes to a copy, so the document's recipe keeps its own.
    RecipeRecord copy = *r;
    copy.name = name;
    // Replacing is allowed without a further test because the question above has already been
    // answered with yes.
    system.Store(copy, true);
    // Writes the whole collection, not just the added recipe, which is why an incompletely read
    // file had to be turned away earlier.
    if (!system.SaveToFile(path)) {
        plat::MessageBox(plat::FormatWin(Str(45653).c_str(), path.c_str()), plat::MB_ICONERROR);
        return;
    }
    plat::MessageBox(Str(43155) + name, plat::MB_ICONINFORMATION);
}

void EngravingPaneModel::OnAlignBottom() {
    if (!AlignBottomToWorktable(nullptr)) plat::MessageBox(Str(43331), plat::MB_ICONINFORMATION);
}

// Returns false without redrawing or logging when no single part is shown or ModelAlignBottom
// declines. `shift` may be null; otherwise it is 0 on each false return and holds the distance
// moved on success.
bool EngravingPaneModel::AlignBottomToWorktable(double* shift) {
    if (shift) *shift = 0;
    if (!hasPart || multiSelection || !ShownNode()) return false;
    double moved = 0;
    if (!ModelAlignBottom(*shownDoc, shownNodeId, &moved)) return false;
    GridRow* zs = grid.Find(kZStart);
    GridRow* ze = grid.Find(kZEnd);
    // Both rows are needed, since the two ends are measured and written as a pair. Without them
    // the alignment still counts and is logged.
    if (zs && ze) {
        double top = 0, bottom = -5;
        MeasurePartZRange(top, bottom);
        SetPropDouble(zs, top, 3);
        SetPropDouble(ze, bottom, 3);
        // The measured ends become the accepted values too, so `value` and `accepted` agree after
        // the move.
        zs->accepted = zs->value;
        ze->accepted = ze->value;
    }
    grid.View().Redraw();
    const SceneNode* node = ShownNode();
    // Read after the move, so the log holds the new top; it falls back to 0 if the node is not
    // found.
    const double newTop = node ? node->zTop : 0;
    const std::wstring msg = plat::FormatWin(Str(45082).c_str(), shownNodeId, moved, newTop);
    OrvoLogService::Instance().Op(
        "Model", "AlignBottom", true, msg.c_str(),
        plat::CFormat("{\"node\":%d,\"shift\":%.6f}", shownNodeId, moved).c_str());
    if (shift) *shift = moved;
    return true;
}

}  // namespace settings
