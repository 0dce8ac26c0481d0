#pragma once
// The open documents and the framework's file operations on them: new,
// open (an already open copy is activated), save, save as, the save
// question before a close, and close. Documents are owned here; their
// windows belong to the frame, reached through IDocWindows. Every question
// goes through plat::MessageBox, so an unattended run answers it.
//
// UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class COrvoVuvezaDoc;

class IDocWindows {
public:
    virtual ~IDocWindows() = default;
    virtual void OpenWindow(COrvoVuvezaDoc& doc) = 0;
    virtual void ActivateWindow(COrvoVuvezaDoc& doc) = 0;
    virtual COrvoVuvezaDoc* ActiveDocument() = 0;
};

// Filter of the save-as dialog.
inline constexpr const wchar_t* kSlcSaveFilter = L"SLC Files (*.slc)|*.slc||";

class DocManager {
public:
    explicit DocManager(IDocWindows& windows);
    ~DocManager();

    // A new untitled document ("OrvoVuveza1", "OrvoVuveza2", ...) with its
    // window; null when the document refuses to start.
    COrvoVuvezaDoc* NewDocument();
    // Activates an open document of the same path, else reads a new one;
    // null when it cannot be read (the reader has said why).
    COrvoVuvezaDoc* OpenDocument(const std::wstring& path);
    // Saves under the document's path, asking for one when it has none.
    bool Save(COrvoVuvezaDoc& doc);
    // Asks for a path (".slc" added when missing) and saves there.
    bool SaveAs(COrvoVuvezaDoc& doc);
    // A modified document asks Yes/No/Cancel; Yes saves. False on Cancel or
    // a failed save (the caller then stops).
    bool SaveModified(COrvoVuvezaDoc& doc);
    bool SaveAllModified();
    // Asks (when `ask`), then closes the document and its window. False
    // when the operator cancelled.
    bool CloseDocument(COrvoVuvezaDoc& doc, bool ask = true);
    void CloseAll();  // no questions
    // Exactly one document open, unmodified and without a path: closed.
    void CloseUntouchedNewDocument();

    const std::vector<std::unique_ptr<COrvoVuvezaDoc>>& Documents() const { return docs_; }
    bool Contains(const COrvoVuvezaDoc* doc) const;
    // Called before a document closes and after every successful save.
    std::function<void(COrvoVuvezaDoc&)> onClosing;
    std::function<void(COrvoVuvezaDoc&)> onSaved;

private:
    COrvoVuvezaDoc* Adopt(std::unique_ptr<COrvoVuvezaDoc> doc);

    IDocWindows& windows_;
    std::vector<std::unique_ptr<COrvoVuvezaDoc>> docs_;
    int untitledCount_ = 0;
};
