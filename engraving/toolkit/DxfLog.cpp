#include "engraving/toolkit/DxfLog.h"

#include <string>

#include "log/OrvoLogService.h"
#include "platform/Number.h"

namespace {

// A JSON string literal of a UTF-8 path (quote, backslash and control
// characters escaped).
std::string JsonQuoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += plat::CFormat("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

void LogDxfWriteFailure(const std::filesystem::path& path, DxfWriteResult result, int err) {
    std::string params =
        plat::CFormat("{\"file\":%s,\"result\":%d,\"errno\":%d}", JsonQuoted(path.string()).c_str(),
                      static_cast<int>(result), err);
    OrvoLogService::Instance().Debug("Engraving", "DxfWriteFailed", nullptr, params.c_str());
}

void LogDxfSkippedRecords(const std::filesystem::path& path, size_t skipped) {
    std::string params =
        plat::CFormat("{\"file\":%s,\"skipped\":%zu}", JsonQuoted(path.string()).c_str(), skipped);
    OrvoLogService::Instance().Debug("Engraving", "DxfSkipInvalid", nullptr, params.c_str());
}
