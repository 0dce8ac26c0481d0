/*
 * Holds the state that the tracers and recorders of one process share, and connects them to the
 * named shared memory. A user registers its channel name to get an index, opens that index's slot,
 * and then stores paths and lines in the slot's ring until it lets go. Slots are counted under
 * slotsMutex_, retention dates and archive settings sit under the tables mutex, and the name and
 * thread tables have named mutexes. File searches and archiving run outside the tables lock, with
 * remembered dates keeping them from being repeated.
 */
#include "tracer/TracingProcess.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/System.h"
#include "platform/Text.h"
#include "tracer/Retention.h"

namespace tracer {

namespace {

std::string Narrow(std::u16string_view s) {
    return plat::WideToUtf8(plat::Utf16ToWide(s));
}

}  // namespace

TracingProcess& TracingProcess::Get() {
    static TracingProcess instance;
    return instance;
}

TracingProcess::TracingProcess() {
    Open();
}

TracingProcess::~TracingProcess() {
    // Archive threads are detached and use this object's members, so they must be finished before
    // anything is torn down.
    WaitForZipThreads();
    Close();
}

int64_t TracingProcess::DefaultWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void TracingProcess::Report(const std::string& name, const char* what, int error) {
    char buf[512];
    // snprintf cuts a long channel name to fit the 512 bytes, terminator included. An installed
    // handler gets the bare message; only the stderr form has the extra prefix.
    std::snprintf(buf, sizeof buf, "CShareMem(%s)::Open Error Code=%d, %s", name.c_str(), error,
                  what);
    if (reportError)
        reportError(buf);
    else
        std::fprintf(stderr, "CShareMem::Open: %s\n", buf);
}

void TracingProcess::Open() {
    // A failed mapping is reported but doesn't stop the start: the view stays null and
    // RegisterChannelName then answers -1.
    if (!nameTable_.Open(kNameTableBlock, sizeof(ChannelNameTable)))
        Report(kNameTableBlock, "NULL m_hFileMap!", nameTable_.Error());
    if (!nameCount_.Open(kNameCountBlock, sizeof(ChannelCount)))
        Report(kNameCountBlock, "NULL m_hFileMap!", nameCount_.Error());
    nameTableMutex_.Open(kNameTableMutex);
    threadMutex_.Open(kThreadTableMutex);
}

void TracingProcess::Close() {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    // Slots are closed whatever their count says. Clearing open and refCount together makes a late
    // ReleaseSlot return early instead of counting below zero.
    for (ChannelSlot& s : slots_) {
        s.share.Close();
        s.ringMutex.Close();
        s.open = false;
        s.refCount = 0;
    }
    nameTable_.Close();
    nameCount_.Close();
    nameTableMutex_.Close();
    threadMutex_.Close();
}

void TracingProcess::Reopen() {
    // The order matters: archive threads still lock the tables and write zipThreadDate_, so they
    // must end before the state is cleared, and the old mappings must be closed before Open maps
    // the blocks again.
    WaitForZipThreads();
    Close();
    {
        std::lock_guard<std::mutex> lock(tables);
        for (auto& l : lastLines) l.clear();
        for (auto& e : exclusions) e.fill(std::wstring());
        checkpointCount = 0;
        recorderExclusions.fill(std::wstring());
        recorderLastText.clear();
        recorderLastThread = -1;
        tracerLogDate_.clear();
        recorderLogDate_.clear();
        archiveDate_.clear();
        zipStartDate_.clear();
        zipThreadDate_.clear();
        archiveFolder_.clear();
        archivePrefix_.clear();
        archiveKeepDays_ = 0;
    }
    threads_.fill(0);
    instances_ = 0;
    Open();
}

// ---------------------------------------------------------------------------
// Names and threads

int TracingProcess::RegisterChannelName(std::u16string_view name) {
    auto* table = static_cast<ChannelNameTable*>(nameTable_.View());
    auto* count = static_cast<ChannelCount*>(nameCount_.View());
    if (!table || !count) return -1;
    if (name.empty() || name.size() > static_cast<size_t>(kMaxTextUnits)) return -1;
    // Two processes registering new names at once would take the same slot:
    // the collector's table mutex serialises the writers too.
    plat::NamedLock lock(nameTableMutex_);
    // The search covers all the slots, whatever the count says, so a known name keeps its index.
    // Only a new one uses the count: with 3 names registered it gets index 3 and the count becomes
    // 4.
    for (int i = 0; i < kMaxChannels; ++i)
        if (SlotText(table->names[i]) == name) return i;
    const int32_t i = count->count;
    // The count lives in shared memory that other processes write, so it is checked on both sides
    // before it serves as an index. A full table ends here too.
    if (i < 0 || i >= kMaxChannels) return -1;
    StoreSlot(table->names[i], name);
    count->count = i + 1;
    return i;
}

int TracingProcess::GetThreadNumber(int threadId) {
    plat::NamedLock lock(threadMutex_);
    // Entries are filled from the front and are never removed singly, so the first 0 ends the used
    // part. With 4711 and 4712 stored, 4712 answers 2 and a new id 4713 takes the third entry and
    // answers 3.
    for (int i = 0; i < kMaxThreads; ++i) {
        if (threads_[i] == threadId) return i + 1;
        if (threads_[i] == 0) {
            threads_[i] = threadId;
            return i + 1;
        }
    }
    return -1;
}

void TracingProcess::AddInstance() {
    plat::NamedLock lock(threadMutex_);
    // Numbers start over only when no tracer or recorder is alive; clearing the table at any other
    // time would give running threads new numbers.
    if (instances_ == 0) threads_.fill(0);
    ++instances_;
}

void TracingProcess::RemoveInstance() {
    plat::NamedLock lock(threadMutex_);
    if (instances_ > 0) --instances_;
}

// ---------------------------------------------------------------------------
// Channel slots

void TracingProcess::StartSlot(int index, const std::u16string& channelName) {
    if (index < 0 || index >= kMaxChannels) return;
    std::lock_guard<std::mutex> lock(slotsMutex_);
    ChannelSlot& s = slots_[index];
    if (!s.open) {
        const std::string name = Narrow(channelName);
        if (!s.share.Open(name, sizeof(ChannelRing))) {
            Report(name, "NULL m_hFileMap!", s.share.Error());
            return;
        }
        s.ringMutex.Open(RingMutexName(name));
        s.open = true;
    }
    // Counted only once the ring is mapped; the failed open above returns first, so it leaves no
    // user behind.
    ++s.refCount;
    // Taken while slotsMutex_ is held. Code that needs both must keep this order, or two threads
    // could block each other.
    plat::NamedLock ringLock(s.ringMutex, 5000);
    RingReset(*s.Ring());
}

void TracingProcess::StartSlotRef(int index) {
    if (index < 0 || index >= kMaxChannels) return;
    std::lock_guard<std::mutex> lock(slotsMutex_);
    if (slots_[index].open) ++slots_[index].refCount;
}

void TracingProcess::ReleaseSlot(int index) {
    if (index < 0 || index >= kMaxChannels) return;
    std::lock_guard<std::mutex> lock(slotsMutex_);
    ChannelSlot& s = slots_[index];
    if (!s.open) return;
    // The last user unmaps the ring. Pointers obtained earlier from RingOf are invalid from then
    // on.
    if (--s.refCount <= 0) {
        s.share.Close();
        s.ringMutex.Close();
        s.open = false;
        s.refCount = 0;
    }
}

void TracingProcess::ShareSlot(int index, bool sourceStarted, bool& started) {
    started = false;
    if (!sourceStarted) return;
    StartSlotRef(index);
    started = true;
}

void TracingProcess::LetGoSlot(int index, bool& started) {
    if (started) ReleaseSlot(index);
    // Clearing the flag makes a second call for the same user harmless, so the count drops once
    // per start.
    started = false;
}

int TracingProcess::TakeSlot(int usedIndex, bool& started, const std::u16string& channelName) {
    // The old slot is let go first, even when the new name is the same channel; a sole user then
    // unmaps the ring and maps it again.
    LetGoSlot(usedIndex, started);
    const int index = RegisterChannelName(channelName);
    if (index >= 0) {
        StartSlot(index, channelName);
        // StartSlot returns nothing, so success is read from the ring. A valid index with started
        // false means the name was registered but the ring could not be mapped.
        started = RingOf(index) != nullptr;
    }
    return index;
}

ChannelRing* TracingProcess::RingOf(int index) {
    if (index < 0 || index >= kMaxChannels) return nullptr;
    // The lock covers the lookup only. The returned pointer stays usable just as long as the
    // caller's own use keeps the slot open.
    std::lock_guard<std::mutex> lock(slotsMutex_);
    return slots_[index].Ring();
}

bool TracingProcess::SetPath(int index, std::u16string_view path) {
    ChannelRing* ring = RingOf(index);
    if (!ring) return false;
    StoreSlot(ring->currentPath, path);
    return true;
}

bool TracingProcess::WriteLine(int index, std::u16string_view text) {
    ChannelRing* ring = RingOf(index);
    if (!ring) return false;
    return RingWrite(*ring, text);
}

// ---------------------------------------------------------------------------
// Retention

void TracingProcess::TracerDeleteOldFile(const std::wstring& folder, const std::wstring& prefix,
                                         int keepDays) {
    const std::string cutoff = CutoffDateText(NowMs() / 1000, keepDays);
    {
        std::lock_guard<std::mutex> lock(tables);
        if (cutoff == tracerLogDate_) return;
        // Stored before the search and under the lock, so a second thread with the same cutoff
        // returns at once. The deletion itself runs unlocked and doesn't hold up threads that need
        // the tables.
        tracerLogDate_ = cutoff;
    }
    DeleteLogsBefore(folder, prefix, cutoff);
}

void TracingProcess::RecorderDeleteOldFile(const std::wstring& folder, const std::wstring& prefix,
                                           int keepDays) {
    const std::string cutoff = CutoffDateText(NowMs() / 1000, keepDays);
    {
        std::lock_guard<std::mutex> lock(tables);
        if (cutoff == recorderLogDate_) return;
        recorderLogDate_ = cutoff;
    }
    DeleteLogsBefore(folder, prefix, cutoff);
}

void TracingProcess::SetArchiveKeepDays(int keepDays) {
    std::lock_guard<std::mutex> lock(tables);
    // Zero or a negative number leaves the earlier setting in force.
    if (keepDays > 0) archiveKeepDays_ = keepDays;
}

void TracingProcess::DeleteOldZipFiles(const std::wstring& folder, const std::wstring& prefix) {
    std::string cutoff;
    {
        std::lock_guard<std::mutex> lock(tables);
        cutoff = CutoffDateText(NowMs() / 1000, archiveKeepDays_);
        if (cutoff == archiveDate_) return;
        // Remembered after every search: a second search on the same day
        // would find the same files.
        archiveDate_ = cutoff;
    }
    DeleteArchivesBefore(folder, prefix, cutoff);
}

void TracingProcess::SetArchiveTarget(const std::wstring& folder, const std::wstring& prefix) {
    std::lock_guard<std::mutex> lock(tables);
    archiveFolder_ = folder;
    archivePrefix_ = prefix;
}

void TracingProcess::StartZipOldLogs() {
    std::wstring folder, prefix;
    std::string today;
    {
        std::lock_guard<std::mutex> lock(tables);
        today = LocalDateText(NowMs() / 1000);
        if (today == zipStartDate_) return;
        zipStartDate_ = today;
        // The thread works on a copy: later tracers may retarget the archive.
        folder = archiveFolder_;
        prefix = archivePrefix_;
    }
    // Counted before the thread exists; counting inside it would let WaitForZipThreads see 0 while
    // a thread is about to start. The catch below takes the count back when no thread could be
    // created.
    zipThreads_.fetch_add(1);
    try {
        std::thread([this, folder, prefix, today] {
            bool run = false;
            {
                std::lock_guard<std::mutex> lock(tables);
                run = today != zipThreadDate_;
            }
            // The date is remembered only when something was archived.
            if (run && ZipLogsBefore(folder, prefix, today) > 0) {
                std::lock_guard<std::mutex> lock(tables);
                zipThreadDate_ = today;
            }
            // Must stay the thread's last step: once the count reaches 0, the waiting destructor
            // may go on and destroy this object.
            zipThreads_.fetch_sub(1);
        }).detach();
    } catch (...) {
        zipThreads_.fetch_sub(1);
    }
}

void TracingProcess::WaitForZipThreads() const {
    while (zipThreads_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---------------------------------------------------------------------------

SplitPath SplitLogPath(const std::wstring& path) {
    SplitPath s;
    const size_t sep = path.find_last_of(L"/\\");
    const size_t nameStart = sep == std::wstring::npos ? 0 : sep + 1;
    s.folder = path.substr(0, nameStart);
    const std::wstring file = path.substr(nameStart);
    // The dot is sought in the file name alone, so dots in folders don't count: "/var/log.d/trace"
    // has no extension, while "/logs/a.b.txt" splits into "/logs/", "a.b" and ".txt".
    const size_t dot = file.rfind(L'.');
    if (dot == std::wstring::npos) {
        s.name = file;
    } else {
        s.name = file.substr(0, dot);
        s.ext = file.substr(dot);
    }
    return s;
}

std::wstring DatedPath(const std::wstring& path, int64_t epochSeconds) {
    const SplitPath s = SplitLogPath(path);
    const std::string date = LocalDateText(epochSeconds);
    const std::wstring dated =
        s.folder + s.name + L"-" + std::wstring(date.begin(), date.end()) + s.ext;
    // The cut is made in UTF-16 because the limit counts its units: a character outside the basic
    // plane counts as two, whatever the width of wchar_t.
    return plat::Utf16ToWide(CutUnits(plat::WideToUtf16(dated), kMaxTextUnits));
}

}  // namespace tracer
