#pragma once
// The recent-file list: wxFileHistory kept in the profile under
// "Recent File List" (File1..FileN, most recent first), as the framework's
// list is. Command ids run from `baseId` (57616 for the program).
#include <memory>
#include <string>

class wxFileHistory;
class wxMenu;

namespace plat {

class RecentFiles {
public:
    RecentFiles(size_t maxFiles, int baseId);
    ~RecentFiles();

    void Load();        // from the profile
    void Save() const;  // to the profile
    // Puts `path` first (moving it up when it is already listed) and saves.
    void Add(const std::wstring& path);
    void Remove(size_t index);
    size_t Count() const;
    std::wstring At(size_t index) const;  // empty outside the list
    int BaseId() const { return baseId_; }
    // Index of a recent-file command id, or -1.
    int IndexOfCommand(int id) const;
    wxFileHistory& History() { return *history_; }

private:
    std::unique_ptr<wxFileHistory> history_;
    int baseId_;
};

}  // namespace plat
