/*
 * Writes trace lines and call logs into the recorder's shared channel. Init loads or takes the
 * settings, and Start opens the named mutex and takes a channel slot; before that an enabled
 * recorder refuses every line. Trace, Trace0 and the CKVOCXLog calls all end in _Trace, which sets
 * the dated path and writes the line under the named mutex. Slots, exclusions and the last
 * recorded text belong to the TracingProcess singleton, so recorders in one process affect each
 * other.
 */
#include "tracer/KVRecoder.h"

#include <cwchar>

#include "platform/Number.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "tracer/ChannelRing.h"
#include "tracer/TracingProcess.h"

using tracer::TracingProcess;

void* CKVRecoder::m_fp = nullptr;

namespace {

std::wstring RecorderHeader(int64_t epochMs, int threadNumber) {
    // Split into whole seconds and the rest: 1500 ms becomes second 1 and 500 ms.
    const plat::LocalTime t = plat::ToLocal(epochMs / 1000, static_cast<int>(epochMs % 1000));
    wchar_t buf[96];
    std::swprintf(buf, 96, L"[%04d/%02d/%02d](%02d:%02d:%02d:%03d)(%d) ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond, threadNumber);
    return buf;
}

}  // namespace

CKVRecoder::CKVRecoder() {
    m_fp = nullptr;
    TracingProcess& p = TracingProcess::Get();
    {
        std::lock_guard<std::mutex> lock(p.tables);
        // The last text is shared by the process, so a new recorder also lets the other recorders
        // write a repeated line once more.
        p.recorderLastText.clear();
        p.recorderLastThread = -1;
    }
    p.AddInstance();
}

CKVRecoder::CKVRecoder(const CKVRecoder& o)
    : enable_(o.enable_),
      hMutex_(o.hMutex_),
      logPath_(o.logPath_),
      keepDays_(o.keepDays_),
      channelIndex_(o.channelIndex_) {
    // Each constructor adds an instance and the destructor removes one, so a copy must be counted
    // as well. ShareSlot works from the source's started_ state, which is why started_ is not
    // copied in the list above.
    TracingProcess::Get().AddInstance();
    TracingProcess::Get().ShareSlot(channelIndex_, o.started_, started_);
}

CKVRecoder& CKVRecoder::operator=(const CKVRecoder& o) {
    if (this == &o) return *this;
    // The old slot is let go while channelIndex_ and started_ still describe it. The instance
    // count stays as it is, since both objects are already counted.
    TracingProcess::Get().LetGoSlot(channelIndex_, started_);
    enable_ = o.enable_;
    hMutex_ = o.hMutex_;
    logPath_ = o.logPath_;
    keepDays_ = o.keepDays_;
    channelIndex_ = o.channelIndex_;
    TracingProcess::Get().ShareSlot(channelIndex_, o.started_, started_);
    return *this;
}

CKVRecoder::~CKVRecoder() {
    TracingProcess& p = TracingProcess::Get();
    p.RemoveInstance();
    p.LetGoSlot(channelIndex_, started_);
}

int CKVRecoder::Init() {
    ReadConfig(L"");
    return Start();
}

// Takes path and enable value from the caller instead of the configuration. keepDays_ and the
// process's exclusions stay as they were.
int CKVRecoder::Init(const wchar_t* path, int value) {
    m_fp = nullptr;
    enable_ = static_cast<uint32_t>(value);
    logPath_ = path ? path : L"";
    return Start();
}

void CKVRecoder::ReadConfig(const wchar_t* section) {
    m_fp = nullptr;
    const std::wstring s = section && *section ? section : L"KVTDATA_RECODER";
    const tracer::ChannelConfig c = tracer::LoadChannelConfig(s);
    enable_ = c.enable;
    logPath_ = c.logPath;
    keepDays_ = c.keepDays;
    TracingProcess& p = TracingProcess::Get();
    std::lock_guard<std::mutex> lock(p.tables);
    // Replaces the exclusions for every recorder in the process, so the last section read applies
    // to all. _Trace reads them under the same lock.
    p.recorderExclusions = c.exclusions;
}

int CKVRecoder::Start() {
    TracingProcess& p = TracingProcess::Get();
    // A second Init, or one on a copy, keeps the mutex it already has. On failure hMutex_ stays
    // null and _Trace goes on returning 0 while enabled.
    if (!hMutex_) {
        auto m = std::make_shared<plat::NamedMutex>();
        // Call traces hold it around a write that takes it again.
        if (!m->Open(tracer::kRecorderMutex, true)) return 0;
        hMutex_ = std::move(m);
    }
    plat::NamedLock lock(*hMutex_);
    if (keepDays_ > 0) {
        // Taken from the undated logPath_, so the prefix covers the files of all days: a name
        // "rec" gives "rec-".
        const tracer::SplitPath split = tracer::SplitLogPath(logPath_);
        DeleteOldFile(split.folder, split.name + L"-");
    }
    channelIndex_ = p.TakeSlot(channelIndex_, started_, tracer::kRecorderChannel);
    return 1;
}

void CKVRecoder::DeleteOldFile(std::wstring folder, std::wstring prefix) {
    if (keepDays_ <= 0) return;
    TracingProcess::Get().RecorderDeleteOldFile(folder, prefix, keepDays_);
}

void CKVRecoder::ModifyPathByDate(std::wstring* path) {
    TracingProcess& p = TracingProcess::Get();
    *path = tracer::DatedPath(*path, p.NowMs() / 1000);
    // Reached for each line that gets as far as the path, so old files are also looked for in a
    // process that runs for many days.
    if (keepDays_ > 0) {
        const tracer::SplitPath split = tracer::SplitLogPath(logPath_);
        DeleteOldFile(split.folder, split.name + L"-");
    }
}

int CKVRecoder::Open(const wchar_t* path) {
    return TracingProcess::Get().SetPath(channelIndex_, plat::WideToUtf16(path)) ? 1 : 0;
}

int CKVRecoder::Trace(const wchar_t* text) {
    return _Trace(text, true);
}

int CKVRecoder::Trace0(const wchar_t* text) {
    return _Trace(text, false);
}

int CKVRecoder::_Trace(const wchar_t* text, bool withHeader) {
    // 1 means there is nothing left to do, which includes a disabled recorder, an excluded text
    // and a repeat. 0 means the line could not be written.
    if (enable_ == 0) return 1;
    TracingProcess& p = TracingProcess::Get();
    if (!hMutex_ || channelIndex_ < 0 || channelIndex_ >= tracer::kMaxChannels) return 0;
    tracer::ChannelRing* ring = p.RingOf(channelIndex_);
    // Without a live collector nothing would drain the ring, so the line is given up before the
    // lock is taken.
    if (!ring || tracer::LiveCollector(*ring) == 0) return 0;
    // Held from setting the path to writing the line, so another writer using this mutex cannot
    // put its own path in between.
    plat::NamedLock lock(*hMutex_);
    std::wstring dated = logPath_;
    ModifyPathByDate(&dated);
    if (!Open(dated.c_str())) return 0;
    const std::wstring body = text ? text : L"";
    // Lines without a header skip the exclusions and the repeat check, and do not change the
    // remembered text.
    if (!withHeader) return p.WriteLine(channelIndex_, tracer::ToRingText(body)) ? 1 : 0;

    const int thread = p.GetThreadNumber(tracer::CurrentThreadId());
    const std::u16string body16 = plat::WideToUtf16(body);
    {
        std::lock_guard<std::mutex> tl(p.tables);
        if (tracer::IsExcluded(body, p.recorderExclusions.data(), tracer::kExclusions)) return 1;
        // Compares the body alone, as the time in the header would make every line differ. If
        // thread 1 sends A twice, the second is dropped; A from thread 2 is written, and then A
        // from thread 1 is written again.
        if (body16 == p.recorderLastText && thread == p.recorderLastThread) return 1;
    }
    const std::wstring line = RecorderHeader(p.NowMs(), thread) + body;
    // The header counts toward the 259 units. With a one-digit thread number it takes 30, so a
    // body of up to 229 units fits uncut.
    if (!p.WriteLine(channelIndex_, tracer::ToRingText(line))) return 0;
    std::lock_guard<std::mutex> tl(p.tables);
    // Remembered only after a successful write, so a line that failed can be tried again with the
    // same text.
    p.recorderLastText = body16;
    p.recorderLastThread = thread;
    return 1;
}

// ---------------------------------------------------------------------------

CKVOCXLog::CKVOCXLog(const wchar_t* name, const wchar_t* arguments, CKVRecoder* recorder)
    : recorder_(recorder), name_(name ? name : L""), sysNo_(0) {
    Begin(arguments);
}

CKVOCXLog::CKVOCXLog(long sysNo, const wchar_t* name, const wchar_t* arguments,
                     CKVRecoder* recorder)
    : recorder_(recorder), name_(name ? name : L""), sysNo_(sysNo) {
    Begin(arguments);
}

CKVOCXLog::~CKVOCXLog() = default;

void CKVOCXLog::Begin(const wchar_t* arguments) {
    if (!recorder_) return;
    // The number is printed one higher than stored, so the constructor without a sysNo logs as
    // Sys1. Round brackets hold the arguments and square ones the result: "(Sys3) Open (1,2)",
    // later "(Sys3) Open [0]".
    const std::wstring line = plat::CFormatW(L"(Sys%ld) %ls (%ls)\n", sysNo_ + 1, name_.c_str(),
                                             arguments ? arguments : L"");
    // Goes through the repeat check, so two identical calls in a row with no result logged between
    // them leave one line.
    recorder_->_Trace(line.c_str(), true);
}

namespace {

// Holds the recorder's mutex around formatting and writing, as the write
// takes it again (it is recursive).
template <typename Fn>
void UnderRecorderMutex(const std::shared_ptr<plat::NamedMutex>& m, Fn fn) {
    // A recorder that was not started has no mutex; the function still runs, and _Trace then
    // writes nothing.
    if (!m) {
        fn();
        return;
    }
    plat::NamedLock lock(*m);
    fn();
}

}  // namespace

void CKVOCXLog::ReturnS(const wchar_t* text) {
    if (!recorder_) return;
    // The outer lock keeps other writers out from formatting until the line is written. _Trace
    // locks the same mutex again, so it must stay recursive.
    UnderRecorderMutex(recorder_->hMutex_, [&] {
        const std::wstring line =
            plat::CFormatW(L"(Sys%ld) %ls [%ls]\n", sysNo_ + 1, name_.c_str(), text ? text : L"");
        recorder_->_Trace(line.c_str(), true);
    });
}

void CKVOCXLog::ReturnI(long value) {
    if (!recorder_) return;
    UnderRecorderMutex(recorder_->hMutex_, [&] {
        const std::wstring line =
            plat::CFormatW(L"(Sys%ld) %ls [%ld]\n", sysNo_ + 1, name_.c_str(), value);
        recorder_->_Trace(line.c_str(), true);
    });
}

// %f prints six decimals, so 1.5 is logged as [1.500000], and results that differ only beyond that
// look the same.
void CKVOCXLog::ReturnD(double value) {
    if (!recorder_) return;
    UnderRecorderMutex(recorder_->hMutex_, [&] {
        const std::wstring line =
            plat::CFormatW(L"(Sys%ld) %ls [%f]\n", sysNo_ + 1, name_.c_str(), value);
        recorder_->_Trace(line.c_str(), true);
    });
}
