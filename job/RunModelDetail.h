#pragma once
// Small helpers shared by the run model's source files: the session log's
// records and the text conversions they need.
#include <cstdint>
#include <string>
#include <string_view>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace runmodel {

inline void Op(const char* cat, const char* act, bool ok, const std::wstring& msg,
               const std::string& params = "{}") {
    OrvoLogService::Instance().Op(cat, act, ok, msg.c_str(), params.c_str());
}
inline void Dbg(const char* cat, const char* act, const std::wstring& msg,
                const std::string& params = "{}") {
    OrvoLogService::Instance().Debug(cat, act, msg.c_str(), params.c_str());
}
inline std::wstring W(std::string_view s) {
    return plat::Utf8ToWide(s);
}
inline std::string U(std::wstring_view s) {
    return plat::WideToUtf8(s);
}
inline const wchar_t* R(uint32_t id) {
    return LoadResString(id);
}

// "第 %d 層 / Pass %d / 分區 %d", without the region when it is 0.
inline std::wstring PositionText(int32_t layer, int32_t pass, int32_t region) {
    return region > 0 ? plat::FormatWin(R(44050), layer, pass, region)
                      : plat::FormatWin(R(44051), layer, pass);
}

}  // namespace runmodel
