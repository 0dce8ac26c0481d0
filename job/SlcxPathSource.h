#pragma once
// A slice package behind IPathDataSource: the description file is chunk 0,
// a DXF file is extracted into a fresh file of the package player's
// player_temp folder (deleted again by ReleasePath), and the resume
// checkpoint lives in player_resume under the package's file id.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <string>

#include "job/PathDataSource.h"
#include "job/SlcxPackage.h"

// LocalDataDir()/OrvoVuveza/<name>/ (every missing level made, mode 0700),
// ending with a separator; "./OrvoVuveza/<name>/" when no folder is known.
std::wstring LocalAppDataSubfolder(const std::wstring& name);

class SlcxPathSource : public IPathDataSource {
public:
    SlcxPathSource() = default;
    SlcxPathSource(const SlcxPathSource&) = delete;
    SlcxPathSource& operator=(const SlcxPathSource&) = delete;

    // The package's status; a failed open leaves the source closed.
    SlcxStatus Open(const std::wstring& path);
    const SlcxPackage& Package() const { return package_; }
    SlcxPackage& Package() { return package_; }
    const std::wstring& ResumePath() const { return resumePath_; }

    // The description chunk, refused when its index entry declares more
    // than kSlcxMaxChunkInMemory.
    bool ReadMeta(std::string& out) override;
    // The description chunk as it is inflated, never held whole; refused
    // under the same size limit as ReadMeta.
    bool StreamMeta(const std::function<bool(std::string_view piece)>& sink) override;
    // True when the index holds the chunk of `key` (a valid kind only).
    bool HoldsFile(const PathKey& key) override;
    // Every call extracts a new file (mode 0600), also for the same key,
    // streamed to disk in pieces; after a failure no file is left.
    SlcxStatus ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) override;
    void ReleasePath(const std::wstring& path, bool isTemp) override;
    bool ReadResume(std::string& out) override;
    bool WriteResume(const std::string& text) override;
    void DeleteResume() override;
    std::wstring ResumeFile() override { return resumePath_; }

private:
    SlcxPackage package_;
    std::string fileId_;
    std::wstring resumePath_;
};
