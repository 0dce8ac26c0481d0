#pragma once
#include <string>

namespace plat {
// Traditional -> Simplified Chinese through ICU's "Hant-Hans" transform.
// Returns the input unchanged when the transform is not available.
std::wstring HantToHans(const std::wstring& text);
}  // namespace plat
