// Started by the platform tests: restarts itself as the program does, then
// runs one parallel loop so the OpenMP runtime is loaded and in use, and
// prints its arguments.
#include <cstdio>

#include "platform/System.h"

int main(int argc, char** argv) {
    plat::RestartWithSleepingWorkers(argv);
    int sum = 0;
#pragma omp parallel for reduction(+ : sum)
    for (int i = 0; i < 64; ++i) sum += i;
    std::printf("sum=%d args=", sum);
    for (int i = 1; i < argc; ++i) std::printf("[%s]", argv[i]);
    std::printf("\n");
    return 0;
}
