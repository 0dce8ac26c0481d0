#pragma once
// The property grid window of the settings panes: shows the rows of a
// PropGridModel (categories, texts, choices keeping their option texts,
// booleans, a file row with a browse button), draws marked rows with a bold
// name, and hands every committed edit back to the model with the note
// whether Enter confirmed it.
//
// wxPropertyGrid commits an edit on Enter and also when the editor loses the
// focus; the key hook notes Enter before the commit arrives, so the model
// can refuse the focus-loss commit.
#include <wx/propgrid/manager.h>
#include <wx/propgrid/props.h>

#include <functional>

#include "settings/PropGridModel.h"

namespace settings::ui {

// The file row: the browse button goes through the platform's file dialog
// (answerable in tests) and notes that a file was picked.
class CFilePickerProp : public wxFileProperty {
public:
    CFilePickerProp(const wxString& label, const wxString& name, const wxString& value,
                    const std::wstring& filter);
    bool picked = false;

protected:
    bool DisplayEditorDialog(wxPropertyGrid* pg, wxVariant& value) override;

private:
    std::wstring filter_;
};

class CEngravingPropGrid : public wxPropertyGridManager, public IGridView {
public:
    // `onChanged` receives the row id after the model's row took the new value.
    CEngravingPropGrid(wxWindow* parent, wxWindowID id, PropGridModel& model,
                       std::function<void(int)> onChanged);
    ~CEngravingPropGrid() override;

    // IGridView
    void GridRebuilt() override;
    void Redraw() override;
    void SelectRow(int rowId) override;
    void SelectNextRow() override;

    wxPGProperty* PropertyOf(int rowId) const;
    PropGridModel& Model() { return model_; }

    bool ProcessEvent(wxEvent& e) override;

private:
    void OnChanged(wxPropertyGridEvent& e);
    void OnCharHook(wxKeyEvent& e);
    // The name column as wide as its longest name, at most two thirds of
    // the grid, until the operator drags it.
    void FitNameColumn();
    void Rebuild();
    void SyncValues();
    static int RowIdOf(wxPGProperty* p);

    PropGridModel& model_;
    std::function<void(int)> onChanged_;
    bool inEvent_ = false;
    bool rebuildPending_ = false;
    bool splitterDragged_ = false;  // the operator set the name column's width
};

}  // namespace settings::ui
