#pragma once
// Helpers shared by every test executable.
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Points XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and
// TMPDIR at folders below one temporary folder, so a test never touches the
// user's own files.
class IsolatedHome {
public:
    IsolatedHome();
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv data_, state_, config_, runtime_, tmp_;
};

// The whole file as bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& file);
// Writes the bytes as the whole file, creating missing parent folders.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// Path of a file under the source tree (ORVO_SOURCE_DIR is set by CTest).
std::filesystem::path SourcePath(const std::string& relative);
// Sample models installed by the occt-misc package.
std::filesystem::path OcctDataPath(const std::string& relative);
// Runs a shell command, returns its exit status; output captured into `out`.
int RunCommand(const std::string& cmd, std::string* out = nullptr);
// The Python interpreter with Debian's packages (ezdxf).
std::string Python();

}  // namespace testsupport
