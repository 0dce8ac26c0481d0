/*
 * Filters trace texts and puts the accepted ones, with a header, into a channel's ring. Trace
 * tests the level mask, TraceUnlessRepeat compares the text with the channel's last line, and
 * _Trace sets the dated path, applies the exclusions and writes under the named mutex. Exclusions,
 * last lines and checkpoints live in the process-wide TracingProcess and are used under its
 * `tables` mutex, so tracers on one channel share them. Start has to succeed first, since _Trace
 * returns 0 while there is no named mutex.
 */
#include "tracer/KVTracer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "platform/Number.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "tracer/ChannelRing.h"
#include "tracer/TracingProcess.h"

using tracer::TracingProcess;

void* CKVTracer::m_fp = nullptr;

namespace tracer {

// Splits the time into seconds and milliseconds: 1700000000123 becomes 1700000000 and 123. The
// buffer has room to spare: with a four-digit year and two 11-character numbers the header takes
// 26 + 13 + 17 = 56 characters.
std::wstring TracerHeader(int64_t epochMs, int threadNumber, int sysId) {
    const plat::LocalTime t = plat::ToLocal(epochMs / 1000, static_cast<int>(epochMs % 1000));
    wchar_t buf[96];
    std::swprintf(buf, 96, L"[%04d/%02d/%02d](%02d:%02d:%02d:%03d)(%d)(Sys%d) ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond, threadNumber, sysId);
    return buf;
}

bool IsExcluded(const std::wstring& text, const std::wstring* exclusions, int count) {
    if (text.empty()) return false;
    std::wstring lowered;
    for (int i = 0; i < count; ++i) {
        // An empty exclusion has to be skipped: find() reports an empty string at position 0, so
        // it would exclude every line.
        if (exclusions[i].empty()) continue;
        // The text is lowered once, at the first non-empty exclusion. An empty `lowered` can stand
        // for "not done yet" because an empty text has already returned.
        if (lowered.empty()) {
            lowered = text;
            for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(c));
        }
        std::wstring e = exclusions[i];
        for (wchar_t& c : e) c = static_cast<wchar_t>(std::towlower(c));
        if (lowered.find(e) != std::wstring::npos) return true;
    }
    return false;
}

int CurrentThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

}  // namespace tracer

CKVTracer::CKVTracer() {
    m_fp = nullptr;
    TracingProcess::Get().AddInstance();
}

// The named mutex is shared with the source, not opened again. started_ is not copied like the
// other fields: it is false until ShareSlot gets it together with the source's flag, because it
// says whether this very object is counted in the slot.
CKVTracer::CKVTracer(const CKVTracer& o)
    : reserved_(nullptr),
      enableMask_(o.enableMask_),
      hMutex_(o.hMutex_),
      keepDays_(o.keepDays_),
      zip_(o.zip_),
      logPath_(o.logPath_),
      sysId_(o.sysId_),
      channelIndex_(o.channelIndex_) {
    // A copy is a tracer of its own: it counts as one more user of the slot.
    TracingProcess::Get().AddInstance();
    TracingProcess::Get().ShareSlot(channelIndex_, o.started_, started_);
}

CKVTracer& CKVTracer::operator=(const CKVTracer& o) {
    if (this == &o) return *this;
    // The old slot must be let go before channelIndex_ is overwritten, or the wrong slot would be
    // released. AddInstance is not called here, since this object was counted when it was
    // constructed.
    TracingProcess::Get().LetGoSlot(channelIndex_, started_);
    enableMask_ = o.enableMask_;
    hMutex_ = o.hMutex_;
    keepDays_ = o.keepDays_;
    zip_ = o.zip_;
    logPath_ = o.logPath_;
    sysId_ = o.sysId_;
    channelIndex_ = o.channelIndex_;
    TracingProcess::Get().ShareSlot(channelIndex_, o.started_, started_);
    return *this;
}

CKVTracer::~CKVTracer() {
    TracingProcess& p = TracingProcess::Get();
    p.RemoveInstance();
    p.LetGoSlot(channelIndex_, started_);
    // Drops this object's share only; the mutex lives on while a copy still holds it.
    hMutex_.reset();
    if (zip_) p.WaitForZipThreads();
}

int CKVTracer::Init(const wchar_t* section) {
    return Start(section, true);
}

int CKVTracer::Init() {
    return Start(L"", true);
}

// Path and mask are set before Start, which uses the path for the archive target and, with
// `false`, does not replace them. A null path becomes empty. Only the low 32 bits of the mask are
// kept.
int CKVTracer::Init(const wchar_t* path, unsigned long mask) {
    reserved_ = nullptr;
    m_fp = nullptr;
    logPath_ = path ? path : L"";
    enableMask_ = static_cast<uint32_t>(mask);
    return Start(L"", false);
}

int CKVTracer::SetSysID(int id) {
    sysId_ = id;
    return 1;
}

int CKVTracer::Start(const wchar_t* section, bool readConfig) {
    reserved_ = nullptr;
    m_fp = nullptr;
    TracingProcess& p = TracingProcess::Get();
    // The mutex is opened once and kept for later starts. It is assigned only after Open
    // succeeded, so a non-null hMutex_ means an opened mutex.
    if (!hMutex_) {
        auto m = std::make_shared<plat::NamedMutex>();
        if (!m->Open(tracer::kTracerMutex)) return 0;
        hMutex_ = std::move(m);
    }
    plat::NamedLock lock(*hMutex_);
    const tracer::SplitPath split = tracer::SplitLogPath(logPath_);
    const std::wstring prefix = split.name + L"-";
    if (keepDays_ > 0) {
        DeleteOldFile(split.folder, prefix);
        p.SetArchiveKeepDays(keepDays_);
        p.DeleteOldZipFiles(split.folder, prefix);
    }
    p.SetArchiveTarget(split.folder, prefix);
    if (zip_) p.StartZipOldLogs();

    const std::wstring channel = section && *section ? section : L"KVTDATA_TRACER";
    const std::u16string channel16 = plat::WideToUtf16(channel);
    // The slot comes before the configuration, because ReadConfig files the exclusions under this
    // index.
    channelIndex_ = p.TakeSlot(channelIndex_, started_, channel16);  // a second start moves it
    if (readConfig) ReadConfig(channel.c_str(), channelIndex_);
    return 1;
}

void CKVTracer::ReadConfig(const wchar_t* section, int channelIndex) {
    const tracer::ChannelConfig c = tracer::LoadChannelConfig(section ? section : L"");
    enableMask_ = c.enable;
    logPath_ = c.logPath;
    keepDays_ = c.keepDays;
    zip_ = c.zip;
    // With an index out of range the tracer still takes its own settings, but the exclusions have
    // no row to go to.
    if (channelIndex >= 0 && channelIndex < tracer::kMaxChannels) {
        TracingProcess& p = TracingProcess::Get();
        std::lock_guard<std::mutex> lock(p.tables);
        for (int n = 0; n < tracer::kExclusions; ++n)
            p.exclusions[channelIndex][n] = c.exclusions[n];
    }
}

void CKVTracer::DeleteOldFile(std::wstring folder, std::wstring prefix) {
    // Zero or negative keep days turn deletion off.
    if (keepDays_ <= 0) return;
    TracingProcess::Get().TracerDeleteOldFile(folder, prefix, keepDays_);
}

void CKVTracer::ModifyPathByDate(std::wstring* path) {
    TracingProcess& p = TracingProcess::Get();
    *path = tracer::DatedPath(*path, p.NowMs() / 1000);
    // The clean-up works from the undated logPath_, not from the dated *path: a name "app" gives
    // the prefix "app-", which fits the files of every day. logPath_ itself stays undated, so each
    // line can be dated afresh.
    const tracer::SplitPath split = tracer::SplitLogPath(logPath_);
    const std::wstring prefix = split.name + L"-";
    if (keepDays_ > 0) {
        DeleteOldFile(split.folder, prefix);
        p.SetArchiveKeepDays(keepDays_);
        p.DeleteOldZipFiles(split.folder, prefix);
    }
    p.SetArchiveTarget(split.folder, prefix);
    if (zip_) p.StartZipOldLogs();
}

int CKVTracer::Open(const wchar_t* path) {
    return TracingProcess::Get().SetPath(channelIndex_, plat::WideToUtf16(path)) ? 1 : 0;
}

int CKVTracer::_Trace(unsigned long /*level*/, const wchar_t* text) {
    if (enableMask_ == 0) return 1;
    TracingProcess& p = TracingProcess::Get();
    if (!hMutex_ || channelIndex_ < 0 || channelIndex_ >= tracer::kMaxChannels) return 0;
    tracer::ChannelRing* ring = p.RingOf(channelIndex_);
    // Without a live collector the line is given up before the named mutex is taken or the path is
    // touched.
    if (!ring || tracer::LiveCollector(*ring) == 0) return 0;
    plat::NamedLock lock(*hMutex_);
    std::wstring dated = logPath_;
    ModifyPathByDate(&dated);
    // The path goes to the channel before the line, so the collector can know the file by the time
    // it finds the line.
    if (!Open(dated.c_str())) return 0;
    const int thread = p.GetThreadNumber(tracer::CurrentThreadId());
    const std::wstring body = text ? text : L"";
    {
        // Lock order is the named mutex first, then `tables`, as when Start calls ReadConfig. The
        // exclusions are tested on the bare text, so they cannot match the date or the Sys number
        // of the header.
        std::lock_guard<std::mutex> tl(p.tables);
        if (tracer::IsExcluded(body, p.exclusions[channelIndex_].data(), tracer::kExclusions))
            return 0;
    }
    const std::wstring line = tracer::TracerHeader(p.NowMs(), thread, sysId_) + body;
    return p.WriteLine(channelIndex_, tracer::ToRingText(line)) ? 1 : 0;
}

// The comparison uses the text without its header, whose time would make repeats look different.
// The texts a, a, b, a are written as a, b, a.
int CKVTracer::TraceUnlessRepeat(const std::u16string& text16, const wchar_t* raw) {
    TracingProcess& p = TracingProcess::Get();
    const bool indexed = channelIndex_ >= 0 && channelIndex_ < tracer::kMaxChannels;
    if (indexed) {
        std::lock_guard<std::mutex> lock(p.tables);
        if (p.lastLines[channelIndex_] == text16) return 1;
    }
    // `tables` must be free here, because _Trace locks it again and std::mutex is not recursive.
    // _Trace also returns 1 for a zero mask without writing, hence the extra mask test before the
    // line is remembered.
    const int r = _Trace(1, raw);
    // Only an accepted line becomes the last one: a line lost while no
    // collector ran is written when it comes again.
    if (r == 1 && indexed && enableMask_ != 0) {
        std::lock_guard<std::mutex> lock(p.tables);
        p.lastLines[channelIndex_] = text16;
    }
    return r;
}

int CKVTracer::Trace(unsigned long level, const wchar_t* text) {
    // One common bit is enough: level 0x14 passes a mask of 0x10.
    if ((level & enableMask_) == 0) return 0;
    return TraceUnlessRepeat(plat::WideToUtf16(text ? text : L""), text);
}

int CKVTracer::Trace(const wchar_t* text) {
    if (enableMask_ == 0) return 0;
    return TraceUnlessRepeat(plat::WideToUtf16(text ? text : L""), text);
}

// ---------------------------------------------------------------------------

int CKVTracer2::Trace(unsigned long level, const wchar_t* format, ...) {
    if (!format) return 0;
    va_list ap;
    va_start(ap, format);
    const std::wstring text = plat::FormatWinV(format, ap);
    va_end(ap);
    // The class name is needed: a plain Trace(level, ...) would pick this same function again and
    // recurse without end.
    return CKVTracer::Trace(level, text.c_str());
}

long CKVTracer2::GetProcessMemoryUsage(double* workingSetMB, double* privateMB) {
    uint64_t ws = 0, priv = 0;
    // On failure the outputs are left untouched. Either pointer may be null; 52428800 bytes give
    // 50.0.
    if (!plat::ProcessMemoryCounters(ws, priv)) return 0;
    if (workingSetMB) *workingSetMB = static_cast<double>(ws) / (1024.0 * 1024.0);
    if (privateMB) *privateMB = static_cast<double>(priv) / (1024.0 * 1024.0);
    return 1;
}

long CKVTracer2::GetGuiResourcesUsage(unsigned long* gdiObjects, unsigned long* userObjects) {
    if (gdiObjects) *gdiObjects = 0;
    if (userObjects) *userObjects = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Checkpoints

long KVTracer_Time_Add(const wchar_t* name) {
    TracingProcess& p = TracingProcess::Get();
    // The time is taken before the lock, so waiting for it does not count. A checkpoint beyond the
    // table's size is refused with 0.
    const uint64_t now = p.tickMs ? p.tickMs() : plat::TickCount64();
    std::lock_guard<std::mutex> lock(p.tables);
    if (p.checkpointCount >= tracer::kMaxCheckpoints) return 0;
    p.checkpoints[p.checkpointCount].name = name ? name : L"";
    p.checkpoints[p.checkpointCount].ms = now;
    ++p.checkpointCount;
    return 1;
}

long KVTracer_Time_End(unsigned long /*level*/, const wchar_t* message, CKVTracer* tracer) {
    return KVTracer_Time_End(message, tracer);
}

long KVTracer_Time_End(const wchar_t* message, CKVTracer* t) {
    // With no tracer or a zero mask the checkpoints are kept, not cleared.
    if (!t || t->enableMask_ == 0) return 0;
    TracingProcess& p = TracingProcess::Get();
    std::wstring text;
    {
        std::lock_guard<std::mutex> lock(p.tables);
        if (p.checkpointCount > 0) {
            text = p.checkpoints[0].name;
            for (int i = 1; i < p.checkpointCount; ++i) {
                // Times count from the first checkpoint, not from the previous one: A at 1000 ms,
                // B at 1250 and C at 3000 give "AB:0.250;C:2.000;" and then "(s)".
                const double s =
                    static_cast<double>(p.checkpoints[i].ms - p.checkpoints[0].ms) / 1000.0;
                text += plat::CFormatW(L"%ls:%.3f;", p.checkpoints[i].name.c_str(), s);
            }
        }
        // Cleared under the same lock that read them, so a checkpoint added by another thread
        // falls either into this line or into the next.
        p.checkpointCount = 0;
    }
    text += L"(s)";
    if (message) text += message;
    text += L"\n";
    // Called after the block has released `tables`, which TraceUnlessRepeat locks itself. Its
    // result is not passed on: 1 is returned even for a lost line.
    t->TraceUnlessRepeat(plat::WideToUtf16(text), text.c_str());
    return 1;
}
