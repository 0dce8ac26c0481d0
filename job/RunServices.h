#pragma once
// What a run needs from outside the job library: the machine connection
// settings (written by the system settings pane into the profile), the
// preview loader that reports a slot's regions, the operator's alert, and
// the keep-awake request held while a run lasts. Each has a default that
// works headless.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct RunConnectionSettings {
    std::string ip = "127.0.0.1";
    int32_t port = 9600;
    std::wstring kqmPath;         // base Kqm document; empty = none
    int32_t timeoutSec = 0;       // mark replies (E, END); 0 = rounds of 5000 ms
    int32_t moveTimeoutSec = 30;  // MOVE_TO echo
};

class IRunSettings {
public:
    virtual ~IRunSettings() = default;
    virtual RunConnectionSettings Connection() = 0;
    virtual double PartSafeZmm() = 0;  // mm
};

// Profile section RemoteOrvo (IP, Port, KqmPath, TimeoutSec, MoveTimeoutSec)
// and SystemPane/PartSafeZmm, with their defaults.
class ProfileRunSettings : public IRunSettings {
public:
    static ProfileRunSettings& Instance();
    RunConnectionSettings Connection() override;
    double PartSafeZmm() override;
};

class RunModel;

// Loads a slot for the preview and reports it with WM_PREVIEW_LAYER_READY.
class IPreviewLoader {
public:
    virtual ~IPreviewLoader() = default;
    // Asks a running load to stop and waits for it; the real loader keeps
    // the UI thread's messages flowing meanwhile, so StartPreviewLoad may be
    // entered again from inside this call.
    virtual void CancelAndWait(RunModel&) {}
    // Starts loading `slot`; reports it with WM_PREVIEW_LAYER_READY.
    virtual void Load(RunModel& model, int32_t slot, int32_t generation) = 0;
};

// Reports the slot's region count at once (headless runs, tests).
class ImmediatePreviewLoader : public IPreviewLoader {
public:
    void Load(RunModel& model, int32_t slot, int32_t generation) override;
};

// The operator's alert about a controller command.
struct RemoteAlert {
    bool timeoutVariant = false;
    std::wstring command, position, code, reason;
    // What the controller answered instead of the awaited reply (shown
    // form), or empty: the time-out alert then says so.
    std::wstring other;
    // Closes itself with 4 when the worker stores 4 (a late reply) and with
    // 5 when the run ends meanwhile.
    std::atomic<int32_t>* cell = nullptr;
};
// Returns 1 (Enter), 2 (skip / force on), 3 (abort), 4 (closed by a late
// reply) or 5 (closed because the run ended). The run model stores 2 or 3 into the alert's cell as
// its buttons do.
using AlertAnswerer = std::function<int(const RemoteAlert&)>;

// Keeps the computer awake while held: systemd-inhibit (idle and sleep)
// where it exists, nothing otherwise.
class KeepAwake {
public:
    KeepAwake() = default;
    ~KeepAwake() { Release(); }
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    void Acquire();
    void Release();  // ends and reaps the inhibitor
    bool Held() const { return held_; }

private:
    bool held_ = false;
    int pid_ = 0;
};
