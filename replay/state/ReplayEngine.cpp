#include "replay/state/ReplayEngine.h"

ReplayEngine& ReplayEngine::Instance() {
    struct Process : ReplayEngine {};
    static Process engine;
    return engine;
}

void ReplayEngine::AddPathRemap(const std::wstring& recorded, const std::wstring& replacement) {
    std::lock_guard<std::mutex> lock(mutex_);
    remap_[recorded] = replacement;
}

std::wstring ReplayEngine::RemapPath(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = remap_.find(path);
    return it == remap_.end() ? path : it->second;
}

std::map<std::wstring, std::wstring> ReplayEngine::PathRemaps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remap_;
}
