#include "app/Autosave.h"

#include <random>
#include <system_error>

#include "app/AppStartup.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {
const wchar_t* const kPathKey = L"path";
}

AutosaveManager::AutosaveManager(fs::path folder, fs::path index)
    : folder_(std::move(folder)), index_(std::move(index)) {}

std::wstring AutosaveManager::NewCopyName() {
    std::random_device rd;
    static const wchar_t* const kHex = L"0123456789abcdef";
    std::wstring name;
    for (int i = 0; i < 32; ++i) name += kHex[rd() & 0xF];
    return name + L".slc";
}

void AutosaveManager::Record(const std::wstring& copyName, const std::wstring& originalPath) {
    plat::IniFile ini;
    ini.Load(index_);
    // A leading '=' keeps an empty (never saved) path distinguishable.
    ini.Set(copyName, kPathKey, L"=" + originalPath);
    std::error_code ec;
    fs::create_directories(index_.parent_path(), ec);
    ini.Save(index_);
}

void AutosaveManager::Unrecord(const std::wstring& copyName) {
    plat::IniFile ini;
    if (!ini.Load(index_) || !ini.HasSection(copyName)) return;
    ini.RemoveSection(copyName);
    ini.Save(index_);
}

int AutosaveManager::SaveModified(const std::vector<COrvoVuvezaDoc*>& docs) {
    int written = 0;
    for (COrvoVuvezaDoc* doc : docs) {
        if (!doc || !doc->IsModified()) continue;
        std::wstring& name = copies_[doc];
        if (name.empty()) name = NewCopyName();
        std::error_code ec;
        fs::create_directories(folder_, ec);
        Record(name, doc->GetPathName());
        saving_ = doc;
        savingPath_ = plat::FromPath(folder_ / plat::ToPath(name));
        const bool ok = doc->OnSaveDocument(savingPath_);
        saving_ = nullptr;
        savingPath_.clear();
        if (ok) ++written;
    }
    return written;
}

bool AutosaveManager::IsAutosaveCopy(const COrvoVuvezaDoc& doc, const std::wstring& path) const {
    return saving_ == &doc && path == savingPath_;
}

bool AutosaveManager::IsCopyPath(const std::wstring& path) const {
    const fs::path p = plat::ToPath(path);
    std::error_code ec;
    return IsTempSceneCopyName(p.filename().string()) &&
           fs::equivalent(p.parent_path(), folder_, ec);
}

std::wstring AutosaveManager::CopyPathOf(const COrvoVuvezaDoc& doc) const {
    auto it = copies_.find(&doc);
    if (it == copies_.end()) return std::wstring();
    return plat::FromPath(folder_ / plat::ToPath(it->second));
}

void AutosaveManager::Forget(const COrvoVuvezaDoc& doc) {
    auto it = copies_.find(&doc);
    if (it == copies_.end()) return;
    std::error_code ec;
    fs::remove(folder_ / plat::ToPath(it->second), ec);
    Unrecord(it->second);
    copies_.erase(it);
}

void AutosaveManager::Keep(const COrvoVuvezaDoc& doc) {
    copies_.erase(&doc);
}

std::vector<AutosaveManager::Leftover> AutosaveManager::Leftovers() const {
    std::vector<Leftover> out;
    plat::IniFile ini;
    if (!ini.Load(index_)) return out;
    for (const std::wstring& name : ini.Sections()) {
        if (name.empty()) continue;
        bool live = false;
        for (const auto& [doc, copy] : copies_) live = live || copy == name;
        if (live || !IsTempSceneCopyName(plat::WideToUtf8(name))) continue;
        const fs::path copy = folder_ / plat::ToPath(name);
        std::error_code ec;
        if (!fs::is_regular_file(copy, ec)) continue;
        std::wstring original = ini.Get(name, kPathKey).value_or(L"=");
        if (!original.empty() && original[0] == L'=') original.erase(0, 1);
        out.push_back({plat::FromPath(copy), original});
    }
    return out;
}

void AutosaveManager::Discard(const Leftover& leftover) {
    std::error_code ec;
    fs::remove(plat::ToPath(leftover.copyPath), ec);
    Unrecord(plat::FileNameOf(leftover.copyPath));
}

void AutosaveManager::Adopt(const COrvoVuvezaDoc& doc, const Leftover& leftover) {
    const std::wstring name = plat::FileNameOf(leftover.copyPath);
    std::wstring& current = copies_[&doc];
    if (current == name) return;
    // A copy the document had before is superseded by the adopted one.
    if (!current.empty()) {
        std::error_code ec;
        fs::remove(folder_ / plat::ToPath(current), ec);
        Unrecord(current);
    }
    current = name;
}
