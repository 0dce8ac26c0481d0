#pragma once
// The millisecond time sources of the controller link. Every wait for a
// controller reply takes its deadline from an IClock: a live run reads the
// tick count, a replayed run a virtual clock that moves only when the tape
// plays a recorded wait. Deadlines are compared through the signed 32-bit
// difference deadline - now, so they survive the wrap of the counter.
//
// The fixed pauses of a run (between commands, prompt polls) go through an
// ISleeper, so tests and benchmarks can take them out.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t NowMs() = 0;  // ms, wraps in 32 bits
    virtual void Advance(int32_t ms) = 0;
    virtual bool IsVirtual() = 0;
};

// plat::TickCount.
class CRealClock : public IClock {
public:
    // The process-wide instance (created on first use).
    static CRealClock& Instance();
    uint32_t NowMs() override;
    void Advance(int32_t) override {}
    bool IsVirtual() override { return false; }
};

class CVirtualClock : public IClock {
public:
    explicit CVirtualClock(uint32_t start = 100000) : now_(start) {}
    uint32_t NowMs() override { return now_; }
    void Advance(int32_t ms) override { now_ += static_cast<uint32_t>(ms); }
    bool IsVirtual() override { return true; }

private:
    uint32_t now_;
};

// Remaining time of a deadline: the signed difference, never a plain compare.
inline int32_t MsUntil(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now);
}

class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void SleepMs(int ms) = 0;
};

// std::this_thread::sleep_for.
class RealSleeper : public ISleeper {
public:
    static RealSleeper& Instance();
    void SleepMs(int ms) override;
};

// Yields the thread instead of sleeping: polls still let other threads run.
class InstantSleeper : public ISleeper {
public:
    void SleepMs(int ms) override;
};
