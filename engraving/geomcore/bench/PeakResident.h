#pragma once
// The bench programs' reading of their own peak resident size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// VmHWM of /proc/self/status, bytes (0 when it cannot be read). The
// process's own: getrusage's peak carries over that of the process that
// started it.
inline double PeakResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb * 1024.0;
}
