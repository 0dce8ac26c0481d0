#pragma once
// The level-filtered trace writer. A tracer is bound to one channel; each
// line it accepts gets the header
//   "[YYYY/MM/DD](hh:mm:ss:mmm)(<thread number>)(Sys<id>) "
// and goes into the channel's ring with the dated path of the file it
// belongs in, for the collector to write. The library exports these classes
// with all their members, so they keep the shape other programs link to.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstdint>
#include <memory>
#include <string>

#define KVT_API __attribute__((visibility("default")))

namespace plat {
class NamedMutex;
}

class KVT_API CKVTracer {
public:
    CKVTracer();
    CKVTracer(const CKVTracer& other);
    CKVTracer& operator=(const CKVTracer& other);
    ~CKVTracer();

    // Starts on the channel named by the section (null or empty:
    // KVTDATA_TRACER) and reads its configuration. 0 when the writer mutex
    // cannot be made.
    int Init(const wchar_t* section);
    int Init();
    // Starts on KVTDATA_TRACER with this log path and level mask; reads no
    // configuration.
    int Init(const wchar_t* path, unsigned long mask);

    unsigned long IsEnable() { return enableMask_; }
    int SetSysID(int id);

    // 1 when the line went into the ring (or repeats the channel's last
    // line); 0 when its level is masked out, it is excluded, or it was lost
    // (no ring, no collector, ring full).
    int Trace(unsigned long level, const wchar_t* text);
    int Trace(const wchar_t* text);  // level 1, whenever the mask is non-zero

    // Deletes the past log files of the prefix in the folder (about once a
    // day), when the keep days are positive.
    void DeleteOldFile(std::wstring folder, std::wstring prefix);

    int ChannelIndex() const { return channelIndex_; }

private:
    friend long KVTracer_Time_End(const wchar_t* message, CKVTracer* tracer);
    friend long KVTracer_Time_End(unsigned long level, const wchar_t* message, CKVTracer* tracer);

    int Start(const wchar_t* section, bool readConfig);
    void ReadConfig(const wchar_t* section, int channelIndex);
    void ModifyPathByDate(std::wstring* path);
    int Open(const wchar_t* path);
    // 1 when written (or the mask is 0); 0 when lost or excluded.
    int _Trace(unsigned long level, const wchar_t* text);
    void Close() {}
    // The repeat check and the write, for Trace and the checkpoints.
    int TraceUnlessRepeat(const std::u16string& text, const wchar_t* raw);

    void* reserved_ = nullptr;
    uint32_t enableMask_ = 0;
    std::shared_ptr<plat::NamedMutex> hMutex_;  // KVTracerMutex
    int32_t keepDays_ = 0;
    uint32_t zip_ = 0;
    std::wstring logPath_;
    int32_t sysId_ = 0;
    int32_t channelIndex_ = 0;
    std::wstring reserved1_, reserved2_;
    bool started_ = false;  // counted in its channel slot

    static void* m_fp;
};

// printf-style tracing and process probes.
class KVT_API CKVTracer2 : public CKVTracer {
public:
    CKVTracer2() = default;
    CKVTracer2(const CKVTracer2&) = default;
    CKVTracer2& operator=(const CKVTracer2&) = default;
    ~CKVTracer2() = default;

    // Windows format rules (%s is a wide string).
    int Trace(unsigned long level, const wchar_t* format, ...);
    int Trace(const wchar_t* text) { return CKVTracer::Trace(text); }
    // Working set and private bytes in MB; 0 when /proc cannot be read.
    long GetProcessMemoryUsage(double* workingSetMB, double* privateMB);
    // GUI object counts do not exist here: both 0.
    long GetGuiResourcesUsage(unsigned long* gdiObjects, unsigned long* userObjects);
};

// Process-wide checkpoints: up to 64 names with the time they were taken,
// traced in one line and cleared.
KVT_API long KVTracer_Time_Add(const wchar_t* name);
KVT_API long KVTracer_Time_End(const wchar_t* message, CKVTracer* tracer);
// The level is not applied: both forms write whenever the mask is non-zero.
KVT_API long KVTracer_Time_End(unsigned long level, const wchar_t* message, CKVTracer* tracer);

namespace tracer {
// The header of a tracer's line at that time (milliseconds since the epoch).
std::wstring TracerHeader(int64_t epochMs, int threadNumber, int sysId);
// Whether the text contains a non-empty exclusion, both lowered.
bool IsExcluded(const std::wstring& text, const std::wstring* exclusions, int count);
// gettid()
int CurrentThreadId();
}  // namespace tracer
