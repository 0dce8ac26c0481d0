#pragma once
// The shared blocks between the tracing library and the collector, byte for
// byte: both programs map them, so every offset below is part of the
// agreement between them (checked by static_assert). Texts are UTF-16LE,
// NUL-terminated, at most 259 units.
//
// A ring has one writer at a time (the writers of a class serialise on their
// named mutex) and one reader, the collector. The writer alone moves
// writeIndex, the reader alone moves readIndex; a slot's text is published by
// a release store of writeIndex and consumed before the acquire-loaded
// readIndex moves on. The ring is empty when writeIndex == readIndex + 1 and
// full when writeIndex == readIndex (7,999 unread lines at most).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tracer {

constexpr int kMaxChannels = 10;
constexpr int kRingSlots = 8000;
constexpr int kSlotUnits = 260;  // 259 units and the NUL
constexpr int kMaxTextUnits = 259;
constexpr int kMaxThreads = 100;

struct ChannelRing {
    uint8_t reserved[10];
    uint16_t writeIndex;  // the slot the next line goes into
    uint16_t readIndex;   // the slot the collector consumed last
    char16_t lines[kRingSlots][kSlotUnits];
    uint8_t padding[2];
    // The collector's process id; 0 = nobody drains this ring. A dead id
    // counts as 0 (a crashed collector never cleared it).
    uint64_t collectorWindow;
    char16_t currentPath[kSlotUnits];  // the file the lines belong in
};
static_assert(offsetof(ChannelRing, writeIndex) == 10);
static_assert(offsetof(ChannelRing, readIndex) == 12);
static_assert(offsetof(ChannelRing, lines) == 14);
static_assert(sizeof(ChannelRing::lines) == 520 * 8000);
static_assert(offsetof(ChannelRing, padding) == 4160014);
static_assert(offsetof(ChannelRing, collectorWindow) == 4160016);
static_assert(offsetof(ChannelRing, currentPath) == 4160024);
static_assert(sizeof(ChannelRing) == 4160544);

struct ChannelNameTable {  // "KVT_File_Data"
    int32_t reserved;
    char16_t names[kMaxChannels][kSlotUnits];  // "" = free slot
};
static_assert(offsetof(ChannelNameTable, names) == 4);
static_assert(sizeof(ChannelNameTable) == 5204);

struct ChannelCount {  // "KVT_File_Info"
    int32_t count;     // names registered so far; 10 or more: full
};
static_assert(sizeof(ChannelCount) == 4);

// Names of the kernel objects.
inline constexpr const char* kNameTableBlock = "KVT_File_Data";
inline constexpr const char* kNameCountBlock = "KVT_File_Info";
inline constexpr const char* kNameTableMutex = "KVT_File_Data_Mutex";
inline constexpr const char* kTracerMutex = "KVTracerMutex";
inline constexpr const char* kRecorderMutex = "KVRecoderMutex";
inline constexpr const char* kThreadTableMutex = "KVTPIDMutex";
inline constexpr const char* kRefCountBlock = "KVLogHarbor_RefCnt";
inline constexpr const char* kRefCountMutex = "KVLogHarbor_Mutex";
inline constexpr const char* kCollectorInstance = "KVLogHarbor_SingleInst";
inline constexpr const char* kCollectorClass = "KVLogHarbor";
std::string RingMutexName(const std::string& channel);  // "<channel>_Mutex"

inline constexpr const char16_t* kTracerChannel = u"KVTDATA_TRACER";
inline constexpr const char16_t* kRecorderChannel = u"KVTDATA_RECODER";

// Window messages of the collector.
constexpr uint32_t WM_COLLECTOR_FLUSH = 0x0400 + 4000;  // 5024
constexpr uint32_t WM_COLLECTOR_QUIT = 0x0400 + 5000;   // 6024

// The text as a ring holds it: UTF-16, and a text of 260 units or more cut
// to its first 258 units and "\n" (257 when unit 258 would split a
// surrogate pair).
std::u16string ToRingText(std::wstring_view text);
std::u16string ToRingText(std::u16string_view text);
// The text cut to at most `maxUnits` units without splitting a pair (names
// and paths are cut, not refused).
std::u16string CutUnits(std::u16string_view text, size_t maxUnits);

// A slot's text: at most 259 units, stopping at the first NUL. Shared bytes
// are untrusted: a slot without a NUL never reads past its 260 units.
std::u16string_view SlotText(const char16_t (&slot)[kSlotUnits]);
// Copies `text` (cut to 259 units) with its NUL into the slot.
void StoreSlot(char16_t (&slot)[kSlotUnits], std::u16string_view text);

// --- writer side -----------------------------------------------------------
// Puts one line (already a ring text) into the ring. False when the ring is
// full (the line is dropped) or its indexes are out of range.
bool RingWrite(ChannelRing& ring, std::u16string_view ringText);
// Empties the ring: readIndex 0, then writeIndex 1. The caller holds the
// ring's mutex so the collector never sees half of it.
void RingReset(ChannelRing& ring);
// The collector's process id when it is alive, else 0.
uint64_t LiveCollector(const ChannelRing& ring);

// --- collector side ---------------------------------------------------------
// At attach: a ring nobody has used (0, 0) becomes (1, 0); one in use keeps
// its indexes. Indexes out of range are set to (1, 0) too.
void RingInitIfFresh(ChannelRing& ring);
// Takes the next unread line into `out`. False when the ring is empty. An
// index out of range (foreign or broken bytes) resets the ring to (1, 0)
// and reports it empty.
bool RingTakeOne(ChannelRing& ring, std::u16string& out);
bool RingHasUnread(const ChannelRing& ring);
// Free slots (readIndex - writeIndex) mod 8000; 0 when full.
int RingFreeSlots(const ChannelRing& ring);

}  // namespace tracer
