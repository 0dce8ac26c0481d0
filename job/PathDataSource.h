#pragma once
// The one interface through which a run reaches its inputs, wherever they
// live: the description file engraving_meta.json, the DXF file of a PathKey
// and the resume checkpoint (read, replaced atomically, deleted). An output
// folder is FolderPathSource; a slice package is SlcxPathSource.
//
// SlcxStatus is the result code of this interface and of all slice-package
// code.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "job/PathKey.h"

enum SlcxStatus : int {
    kSlcxOk = 0,
    kSlcxOpenFail = 1,       // a file cannot be opened or created
    kSlcxReadFail = 2,       // a size or chunk cannot be read
    kSlcxWriteFail = 3,      // a file cannot be written, copied or moved into place
    kSlcxBadMagic = 4,       // not "SLCX"
    kSlcxVersionTooNew = 5,  // format, player version or signature kind too new
    kSlcxBadHeader = 6,      // a length, value or index entry out of its limits
    kSlcxBadSignature = 7,   // the header digest does not match
    kSlcxTruncated = 8,      // the file ends early, or a chunk fails its hash or tag
    kSlcxBadKey = 9,         // no usable content key
    kSlcxChunkNotFound = 10,
    kSlcxCompressFail = 11,
    kSlcxCryptoFail = 12,  // a cryptographic call failed, or no id or name could be made
    kSlcxStateError = 13,  // out of order or past the writer's limits
    kSlcxCancelled = 14,
};

// "Ok", "OpenFail", ... "Cancelled"; "Unknown" for any other value.
const char* SlcxStatusName(int status);

class IPathDataSource {
public:
    virtual ~IPathDataSource() = default;
    // The whole text of engraving_meta.json.
    virtual bool ReadMeta(std::string& out) = 0;
    // The same text handed to `sink` piece by piece as it is read, for a
    // caller that scans it instead of holding it; `sink` returns false to
    // stop. True when every piece was taken. By default ReadMeta's text in
    // one piece.
    virtual bool StreamMeta(const std::function<bool(std::string_view piece)>& sink);
    // Whether the source holds the file of `key`. A package answers from its
    // index; a folder's files are looked for when they are played, so a
    // folder says yes.
    virtual bool HoldsFile(const PathKey&) { return true; }
    // A path that can be opened for reading; isTemp tells the caller to hand
    // it back through ReleasePath (every successful call gets one).
    virtual SlcxStatus ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) = 0;
    virtual void ReleasePath(const std::wstring& path, bool isTemp) = 0;
    virtual bool ReadResume(std::string& out) = 0;
    // Replaces the checkpoint atomically: the old or the whole new text.
    virtual bool WriteResume(const std::string& text) = 0;
    virtual void DeleteResume() = 0;
    // The file the checkpoint lives in, for a writer that stages the next
    // checkpoint ahead (StagedCheckpoint); empty when the source keeps none.
    virtual std::wstring ResumeFile() { return {}; }
};

// An analysis output folder.
class FolderPathSource : public IPathDataSource {
public:
    // A separator is appended unless the folder already ends with one.
    explicit FolderPathSource(std::wstring folder);
    FolderPathSource(const FolderPathSource&) = delete;
    FolderPathSource& operator=(const FolderPathSource&) = delete;

    const std::wstring& Folder() const { return folder_; }

    bool ReadMeta(std::string& out) override;
    // 10 for an invalid kind (outputs untouched) or when no regular file of
    // that name exists (the path is still filled); nothing is opened.
    SlcxStatus ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) override;
    void ReleasePath(const std::wstring&, bool) override {}
    bool ReadResume(std::string& out) override;
    bool WriteResume(const std::string& text) override;
    void DeleteResume() override;
    std::wstring ResumeFile() override { return folder_ + L"mfg_resume.json"; }

private:
    std::wstring folder_;  // ends with a separator
};

// Whole file into `out`; an empty file gives true and an empty text.
bool ReadWholeFile(const std::wstring& path, std::string& out);
// Through path + ".tmp", synced and renamed over the target; a failure
// leaves the old file and no ".tmp".
bool WriteFileAtomic(const std::wstring& path, std::string_view bytes);
// A resume checkpoint: in place at once, then flushed (plat::ReplaceFileThenSync).
bool WriteCheckpointFile(const std::wstring& path, std::string_view bytes);

// A checkpoint written and flushed ahead of the event it records, under the
// checkpoint's ".tmp" sibling, and put in place by one rename when the event
// comes: between the event and the checkpoint in place there is nothing but
// that rename, on the folder opened at staging (no path to look up or
// convert, no file to create, no data to allocate or flush). Unless
// committed, the sibling is removed again.
class StagedCheckpoint {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    StagedCheckpoint() = default;
    ~StagedCheckpoint() { Discard(); }
    StagedCheckpoint(const StagedCheckpoint&) = delete;
    StagedCheckpoint& operator=(const StagedCheckpoint&) = delete;

    // False when it could not be written; nothing is staged then.
    bool Stage(const std::wstring& file, std::string_view text);
    bool Staged() const { return state_ == State::Staged; }
    // Renames it over the checkpoint, then makes the rename durable. False
    // when nothing was staged or the rename failed (the sibling is gone).
    // Once committed, a further call returns the first call's result.
    bool Commit();
    // When the rename returned (steady clock); the epoch unless committed.
    TimePoint PlacedAt() const { return placedAt_; }
    void Discard();

private:
    enum class State { Empty, Staged, Placed, Failed };
    void CloseFolder();

    int folder_ = -1;  // the checkpoint's folder, open from Stage to Commit
    std::string name_, tmpName_;
    bool exchange_ = false;  // an old checkpoint file stood in place at staging
    State state_ = State::Empty;
    TimePoint placedAt_{};
};

// Appends '/' unless the text is empty or ends with '/' or '\\'.
std::wstring WithTrailingSeparator(std::wstring folder);
