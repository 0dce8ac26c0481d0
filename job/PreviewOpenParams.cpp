#include "job/PreviewOpenParams.h"

#include "log/JsonText.h"
#include "platform/Text.h"

std::string PreviewOpenParams(const std::wstring& folder, int32_t layers, int32_t hatches) {
    // Grown as needed: a long folder is never cut, and a quote, a backslash
    // or any control character in it is escaped, so the record stays JSON
    // that any reader accepts.
    std::string p = "{\"folder\":\"";
    p += JsonEscapeText(plat::WideToUtf8(folder), JsonEscapeRule::Strict);
    p += "\",\"layers\":";
    p += std::to_string(layers);
    p += ",\"hatches\":";
    p += std::to_string(hatches);
    p += ",\"source\":\"";
    p += folder.empty() ? "slcx" : "folder";
    p += "\"}";
    return p;
}
