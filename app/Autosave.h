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
// A copy belongs to the live program that writes it: beside each copy lies
// "<copy>.lock", which the writing program holds (flock) for as long as the
// copy is its own. The kernel drops the lock when the program dies, so only
// copies of programs that are gone are offered, and a second program never
// picks, offers, deletes or writes a copy a live program holds.
//
// UI thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class COrvoVuvezaDoc;

class AutosaveManager {
public:
    // `folder`: where the copies go; `index`: the file that lists them.
    AutosaveManager(std::filesystem::path folder, std::filesystem::path index);
    // Lets go of every copy it holds and leaves the files as they are: after
    // an end without a save or a close, they are offered at the next start.
    ~AutosaveManager();
    AutosaveManager(const AutosaveManager&) = delete;
    AutosaveManager& operator=(const AutosaveManager&) = delete;

    // Saves every modified document of `docs` to its copy. Returns how many
    // were written; LastFailure() tells why one was not. Never asks anything.
    int SaveModified(const std::vector<COrvoVuvezaDoc*>& docs);

    // Why the last SaveModified could not write a copy.
    struct Failure {
        std::wstring folder;
        int error = 0;  // errno; 0 when the system named no cause
        // ENOSPC from a file system with room left but no file it can make
        // (every inode in use): told as such, not as a full disk.
        bool noFreeFiles = false;
        bool operator==(const Failure&) const = default;
    };
    // Empty when the last SaveModified wrote every copy it tried.
    const std::optional<Failure>& LastFailure() const { return lastFailure_; }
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
    // Copies listed in the index that still exist and whose program is gone.
    // Each is claimed (its lock taken) until Discard or Adopt, so two
    // programs starting together never offer the same copy.
    std::vector<Leftover> Leftovers();
    // Deletes a leftover copy and its index entry; a copy some other live
    // program holds is left alone.
    void Discard(const Leftover& leftover);
    // Makes a leftover the copy of `doc`, the document restored from it: the
    // copy and its index entry stay until the document is saved or closed
    // (Forget), and its next autosave replaces that copy. When another live
    // program holds it, the document gets a copy of its own instead.
    void Adopt(const COrvoVuvezaDoc& doc, const Leftover& leftover);

    static std::wstring NewCopyName();  // 32 lower-case hex digits + ".slc"
    // The lock file of the copy `copyName` in `folder`.
    static std::filesystem::path LockPathOf(const std::filesystem::path& folder,
                                            const std::wstring& copyName);
    // True while some live program (this one included) holds the copy.
    static bool IsHeld(const std::filesystem::path& folder, const std::wstring& copyName);

private:
    // False when the index could not be written.
    bool Record(const std::wstring& copyName, const std::wstring& originalPath);
    void Unrecord(const std::wstring& copyName);
    // Takes the lock of `copyName`; 0 when held now, else the errno (EWOULDBLOCK:
    // another live program holds it).
    int Lock(const std::wstring& copyName);
    // Lets go of the lock; `remove` deletes the lock file first.
    void Unlock(const std::wstring& copyName, bool remove);
    bool Holds(const std::wstring& copyName) const { return locks_.count(copyName) > 0; }
    // False when the lock held on `copyName` is not the lock file at its
    // path in the folder (or none is held).
    bool LockInPlace(const std::wstring& copyName) const;
    // 0 when the copy is this manager's to write or delete (its lock held
    // at its path, or no lock can be taken in its folder and none is held);
    // EWOULDBLOCK when another live program holds it.
    int Claim(const std::wstring& copyName);
    // A name no live program holds, locked for this manager; 0 or the errno.
    int NewLockedName(std::wstring& name);

    std::filesystem::path folder_;
    std::filesystem::path index_;
    std::map<const COrvoVuvezaDoc*, std::wstring> copies_;  // doc -> copy file name
    std::map<std::wstring, int> locks_;                     // copy file name -> lock descriptor
    std::map<std::wstring, int> liveNames_;  // copy file name -> its bound live name's socket
    const COrvoVuvezaDoc* saving_ = nullptr;
    std::wstring savingPath_;
    std::optional<Failure> lastFailure_;
};

// The operator's notice of a copy that could not be written: the folder and
// the cause, in words.
std::wstring AutosaveFailureNotice(const AutosaveManager::Failure& failure);
