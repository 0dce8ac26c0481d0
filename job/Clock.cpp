/*
 * The real clock reads the platform tick count and the sleepers use the standard thread calls;
 * both shared instances are built on first use.
 */
#include "job/Clock.h"

#include <chrono>
#include <thread>

#include "platform/System.h"

CRealClock& CRealClock::Instance() {
    static CRealClock clock;
    return clock;
}

uint32_t CRealClock::NowMs() {
    return plat::TickCount();
}

RealSleeper& RealSleeper::Instance() {
    static RealSleeper sleeper;
    return sleeper;
}

void RealSleeper::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void InstantSleeper::SleepMs(int) {
    std::this_thread::yield();
}
