#pragma once
// Helpers for the session log tests: a service instance of the test's own
// (fresh counter, own journal), a fixed clock, a pane that records posts and
// a journal reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace logtest {

struct TestLogService : OrvoLogService {};

inline plat::LocalTime At(int y, int mo, int d, int h = 7, int mi = 8, int s = 9, int ms = 45) {
    plat::LocalTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.millisecond = ms;
    return t;
}

// Stands in for the output pane: keeps every WM_LOG_LINE it receives.
class PaneSink : public plat::IMessageSink {
public:
    struct Line {
        uintptr_t wParam;
        std::wstring text;
    };
    PaneSink() : handle_(plat::RegisterWindow(this)) {}
    ~PaneSink() override { Close(); }
    void Close() {
        if (handle_) plat::UnregisterWindow(handle_);
        handle_ = 0;
    }
    plat::WindowHandle handle() const { return handle_; }
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg == WM_LOG_LINE && text) lines_.push_back({wParam, text->text});
    }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    plat::WindowHandle handle_ = 0;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

struct Journal {
    bool exists = false;
    bool bom = false;
    int bomCount = 0;
    std::vector<std::string> lines;  // without CR LF
    bool allCrLf = true;             // every line ends in CR LF
};

inline Journal ReadJournal(const std::filesystem::path& path) {
    Journal j;
    std::string bytes;
    if (!plat::ReadFileBytes(path, bytes)) return j;
    j.exists = true;
    for (size_t pos = 0; (pos = bytes.find("\xEF\xBB\xBF", pos)) != std::string::npos; pos += 3)
        ++j.bomCount;
    size_t start = 0;
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        j.bom = true;
        start = 3;
    }
    while (start < bytes.size()) {
        const size_t lf = bytes.find('\n', start);
        if (lf == std::string::npos) {
            j.lines.push_back(bytes.substr(start));
            j.allCrLf = false;
            break;
        }
        if (lf == start || bytes[lf - 1] != '\r') j.allCrLf = false;
        const size_t end = (lf > start && bytes[lf - 1] == '\r') ? lf - 1 : lf;
        j.lines.push_back(bytes.substr(start, end - start));
        start = lf + 1;
    }
    return j;
}

inline Journal ReadJournal(const std::wstring& path) {
    return ReadJournal(std::filesystem::path(plat::WideToUtf8(path)));
}

inline std::wstring W(const std::string& utf8) {
    return plat::Utf8ToWide(utf8);
}
inline std::string U(const std::wstring& wide) {
    return plat::WideToUtf8(wide);
}

// Every test gets its own home folders, its own service and a fixed clock.
class LogFixture : public ::testing::Test {
protected:
    LogFixture() {
        log->SetClock([this] { return now; });
        log->SetOutputWindow(pane.handle());
    }

    testsupport::IsolatedHome home;
    // The tracing configuration file lives in the isolated home too.
    testsupport::ScopedEnv config{"KVLOGHARBOR_CONFIG",
                                  (home.root() / "config" / "KVLogHarbor.config").string()};
    plat::LocalTime now = At(2024, 3, 5);
    PaneSink pane;
    std::unique_ptr<TestLogService> log = std::make_unique<TestLogService>();

    std::filesystem::path LogsDir() const { return home.root() / "data" / "OrvoVuveza" / "logs"; }
    Journal ReadCurrentJournal() const { return ReadJournal(log->JournalPath()); }
};

}  // namespace logtest
