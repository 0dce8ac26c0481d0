// Loads the tracing library by path, as any program of the system would, and
// traces numbered lines on a channel:
//   tracer_test_writer <library> <channel> <id> <count>
// It prints "ready" after its tracer exists and waits for a line on standard
// input before tracing, so several writers can start their tracers first.
// A refused line (no collector yet, ring full) is tried again for up to 10 s.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using InitFn = void* (*)(const wchar_t*);
    using TraceFn = int (*)(void*, const wchar_t*);
    using ReleaseFn = void (*)(void*);
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "KVTracer_Init"));
    auto trace = reinterpret_cast<TraceFn>(dlsym(lib, "KVTracer_TraceW"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(lib, "KVTracer_Release"));
    if (!init || !trace || !release) return 4;
    std::wstring channel;
    for (const char* c = argv[2]; *c; ++c) channel.push_back(static_cast<wchar_t>(*c));
    void* t = init(channel.c_str());
    if (!t) return 5;
    std::printf("ready\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 6;
    const int count = std::atoi(argv[4]);
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring text = L"P" + std::to_wstring(std::atoi(argv[3])) + L" line " +
                                  std::to_wstring(i) + L" \u00e4\U0001F600\n";
        int tries = 0;
        while (!trace(t, text.c_str())) {
            if (++tries > 10000) {
                ++lost;
                break;
            }
            usleep(1000);
        }
    }
    release(t);
    std::printf("done %d\n", lost);
    std::fflush(stdout);
    dlclose(lib);
    return lost == 0 ? 0 : 1;
}
