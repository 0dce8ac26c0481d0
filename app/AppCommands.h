#pragma once
// The application's commands, last on the command route: new, open, the
// recent files, save, save as, import, the debug package, about and exit,
// and the routing of every opened file (a ".slcx" slice package never
// becomes a document; it goes to package playback).
#include <cstdint>
#include <string>

#include "platform/ui/CommandRouter.h"

class CMainFrame;
class COrvoVuvezaDoc;

// Filter of the open command.
inline constexpr const wchar_t* kOpenFilter =
    L"Orvo Zezidi (*.slc;*.slcx)|*.slc;*.slcx|Orvo Package (*.slcx)|*.slcx|All Files (*.*)|*.*||";

class AppCommands : public plat::ICommandTarget {
public:
    explicit AppCommands(CMainFrame& frame) : frame_(frame) {}

    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override;
    bool OnCommand(uint32_t id) override;

    // Packages go to playback (never a document, never a recent file);
    // other paths are opened as documents. Null when no document results.
    COrvoVuvezaDoc* OpenDocumentFile(const std::wstring& path, bool addToRecentFiles = true);
    void OnFileOpen();
    void OnRecentFile(int index);
    void OnImportModel();
    void OnExportDebugPackage();

    // While set, paths the document reports are not added to the recent list.
    bool suppressRecent = false;

private:
    CMainFrame& frame_;
};
