#pragma once
// Capture of the process's session log for tests that link the log library:
// the detailed lines it posts to its output window and the OP / DBG records
// in them. Header-only, since orvo_testsupport does not link the log.
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/OrvoLogService.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace testsupport {

// One OP or DBG record of a detailed line.
struct LogRecord {
    std::string cat, act, ok, msg, params;
};

// The value of "|key=" in a record, up to `until`; empty when the key is missing.
inline std::string LogRecordField(const std::string& rec, const std::string& key,
                                  const std::string& until = "|") {
    const size_t at = rec.find("|" + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    const size_t end = rec.find(until, from);
    return rec.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A record from its "[OP |" or "[DBG|" to its closing "]".
inline LogRecord ParseLogRecord(const std::string& rec) {
    LogRecord r;
    r.cat = LogRecordField(rec, "cat");
    r.act = LogRecordField(rec, "act");
    r.ok = LogRecordField(rec, "ok");
    r.msg = LogRecordField(rec, "msg", "|p=");
    const size_t p = rec.find("|p=");
    if (p != std::string::npos) r.params = rec.substr(p + 3, rec.size() - p - 4);  // drop "]"
    return r;
}

// Every detailed line (OP and DBG records) of the session log while the
// object lives. It takes the log's output window: use one at a time.
class LogLineCapture : public plat::IMessageSink {
public:
    LogLineCapture() : handle_(plat::RegisterWindow(this)) {
        OrvoLogService::Instance().SetOutputWindow(handle_);
    }
    ~LogLineCapture() override {
        OrvoLogService::Instance().SetOutputWindow(0);
        plat::UnregisterWindow(handle_);
    }
    LogLineCapture(const LogLineCapture&) = delete;
    LogLineCapture& operator=(const LogLineCapture&) = delete;

    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || !text) return;
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(plat::WideToUtf8(text->text));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The records of the lines that hold `tag` ("[OP |" or "[DBG|"), from the tag on.
    std::vector<std::string> Tagged(const std::string& tag) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            const size_t at = line.find(tag);
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }
    // The lines that hold every one of the needles.
    int Count(std::initializer_list<std::string> needles) const {
        int n = 0;
        for (const std::string& line : Lines()) {
            bool all = true;
            for (const std::string& needle : needles)
                all = all && line.find(needle) != std::string::npos;
            n += all;
        }
        return n;
    }

private:
    plat::WindowHandle handle_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
