/*
 * Turns failed or incomplete DXF writes into debug records with JSON parameters and keeps the
 * latest nonzero errno in one process-wide atomic. A write failure does both, while skipped
 * records are only logged. The stored value survives later successful writes until it is cleared.
 */
#include "engraving/toolkit/DxfLog.h"

#include <atomic>
#include <string>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"

namespace {

// A JSON string literal of a UTF-8 path.
std::string JsonQuoted(const std::string& s) {
    return "\"" + JsonEscapeText(s) + "\"";
}

std::atomic<int> lastWriteError{0};

}  // namespace

int LastDxfWriteError() {
    return lastWriteError.load(std::memory_order_relaxed);
}

void NoteDxfWriteError(int err) {
    // Zero means the failure came without an errno; storing it would wipe out an earlier real one.
    if (err != 0) lastWriteError.store(err, std::memory_order_relaxed);
}

void ClearLastDxfWriteError() {
    lastWriteError.store(0, std::memory_order_relaxed);
}

void LogDxfWriteFailure(const std::filesystem::path& path, DxfWriteResult result, int err) {
    std::string params =
        plat::CFormat("{\"file\":%s,\"result\":%d,\"errno\":%d}", JsonQuoted(path.string()).c_str(),
                      static_cast<int>(result), err);
    NoteDxfWriteError(err);
    OrvoLogService::Instance().Debug("Engraving", "DxfWriteFailed", nullptr, params.c_str());
}

void LogDxfSkippedRecords(const std::filesystem::path& path, size_t skipped) {
    std::string params =
        plat::CFormat("{\"file\":%s,\"skipped\":%zu}", JsonQuoted(path.string()).c_str(), skipped);
    OrvoLogService::Instance().Debug("Engraving", "DxfSkipInvalid", nullptr, params.c_str());
}
