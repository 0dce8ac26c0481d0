#pragma once
// The timed autosave of modified documents and the offer to bring a copy
// back after an unclean exit.
//
// Each modified document is saved, on every tick, as "<32 hex digits>.slc"
// in the autosave folder (the local application-data folder) through the
// project writer's autosave branch: no texture copies, the document keeps
// its own path and stays modified. An index file (autosave.ini beside the
// program's other local data) remembers each copy's original path, so a
// copy left by a crash or a kill can be offered at the next start. A save
// or a close of the document deletes its copy; so a clean exit leaves none.
// The end of the session (a logout, SIGTERM) writes every modified
// document's copy and keeps it (Keep), so the next start offers it.
// A restored copy stays the restored document's copy (Adopt) until then, so
// a second crash before the save offers it again.
//
// UI thread only.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class COrvoVuvezaDoc;

class AutosaveManager {
public:
    // `folder`: where the copies go; `index`: the file that lists them.
    AutosaveManager(std::filesystem::path folder, std::filesystem::path index);

    // Saves every modified document of `docs` to its copy. Returns how many
    // were written.
    int SaveModified(const std::vector<COrvoVuvezaDoc*>& docs);
    // True while `path` is the copy being written for `doc`.
    bool IsAutosaveCopy(const COrvoVuvezaDoc& doc, const std::wstring& path) const;
    // True for any path inside the autosave folder named like a copy.
    bool IsCopyPath(const std::wstring& path) const;
    // The document's copy (empty when it has none yet).
    std::wstring CopyPathOf(const COrvoVuvezaDoc& doc) const;
    // Deletes the document's copy and its index entry.
    void Forget(const COrvoVuvezaDoc& doc);
    // Lets go of the document's copy and keeps the file and its index entry:
    // the document closes as the session ends, and the next start offers it.
    void Keep(const COrvoVuvezaDoc& doc);

    struct Leftover {
        std::wstring copyPath;
        std::wstring originalPath;  // empty: the document was never saved
    };
    // Copies listed in the index that still exist and belong to no live
    // document of this process.
    std::vector<Leftover> Leftovers() const;
    // Deletes a leftover copy and its index entry.
    void Discard(const Leftover& leftover);
    // Makes a leftover the copy of `doc`, the document restored from it: the
    // copy and its index entry stay until the document is saved or closed
    // (Forget), and its next autosave replaces that copy.
    void Adopt(const COrvoVuvezaDoc& doc, const Leftover& leftover);

    static std::wstring NewCopyName();  // 32 lower-case hex digits + ".slc"

private:
    void Record(const std::wstring& copyName, const std::wstring& originalPath);
    void Unrecord(const std::wstring& copyName);

    std::filesystem::path folder_;
    std::filesystem::path index_;
    std::map<const COrvoVuvezaDoc*, std::wstring> copies_;  // doc -> copy file name
    const COrvoVuvezaDoc* saving_ = nullptr;
    std::wstring savingPath_;
};
