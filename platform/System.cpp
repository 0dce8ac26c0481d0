#include "platform/System.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace plat {

uint64_t TickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t TickCount() {
    return static_cast<uint32_t>(TickCount64());
}

LocalTime ToLocal(int64_t epochSeconds, int millisecond) {
    const time_t t = static_cast<time_t>(epochSeconds);
    struct tm tmv {};
    LocalTime out;
    if (!localtime_r(&t, &tmv)) return out;
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;  // a leap second reads as :59
    out.millisecond = millisecond < 0 ? 0 : (millisecond > 999 ? 999 : millisecond);
    out.dayOfWeek = tmv.tm_wday;
    return out;
}

LocalTime NowLocal() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToLocal(static_cast<int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000));
}

std::string HostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    buf[sizeof buf - 1] = '\0';
    return buf;
}

void DebugOutput(const std::string& text) {
    const char* flag = std::getenv("ORVOVUVEZA_DEBUG");
    if (!flag || !*flag) return;
    std::string line = text;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

DynLib::~DynLib() {
    Close();
}

bool DynLib::Open(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

bool DynLib::OpenPinned(const std::string& path) {
    Close();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return handle_ != nullptr;
}

void* DynLib::Symbol(const char* name) const {
    return DynSymbol(handle_, name);
}

void DynLib::Close() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* DynSymbol(void* handle, const char* name) {
    if (!handle || !name) return nullptr;
    return ::dlsym(handle, name);
}

std::string GetEnv(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return v ? std::string(v) : std::string();
}

}  // namespace plat
