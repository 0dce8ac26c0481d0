/*
 * Builds a package from an analysis folder: the description becomes chunk 0 and the *.dxf files
 * whose names parse follow. Worker threads read, compress and encrypt small files, while one
 * appending thread writes the results in list order and streams large files itself.
 * SlcxExportPackage directs this into a ".part" file and moves it to the target only after the
 * pack succeeded. The functions after it prepare names, the default path, the header, the progress
 * percentage and the log text of an export.
 */
#include "job/SlcxPack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "job/PathDataSource.h"
#include "job/SlcxWriter.h"
#include "log/JsonText.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// listedSize is taken while listing the folder and feeds only the progress total; the bytes really
// packed are counted separately and may differ.
struct PackFile {
    std::wstring path;
    uint64_t id = 0;
    uint64_t listedSize = 0;
};

// Files up to this size are read whole and sealed on the worker threads;
// larger ones are streamed into the package by the appending thread, so the
// memory of a pack does not grow with the size of a file.
constexpr uint64_t kPackInMemoryBytes = 4194304;  // bytes

enum class FileRead {
    Whole,     // `out` holds the file
    Skip,      // unreadable or empty
    TooLarge,  // more than kPackInMemoryBytes: to be streamed
};

// Reads a file of at most kPackInMemoryBytes into `out` (reused).
FileRead ReadSmallFile(const std::wstring& path, std::string& out) {
    const int fd = ::open(plat::ToPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileRead::Skip;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > static_cast<off_t>(kPackInMemoryBytes)) {
        ::close(fd);
        return st.st_size > 0 ? FileRead::TooLarge : FileRead::Skip;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One byte more than the size tells a file that grew since.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    bool failed = false;
    for (;;) {
        // A full buffer means the file is longer than fstat said. It then doubles, up to one byte
        // past the limit, which is enough to tell TooLarge. A 1000-byte file gets 1001 bytes and,
        // if unchanged, leaves the last one unused.
        if (got == out.size()) {
            if (got > kPackInMemoryBytes) break;
            out.resize(std::min<size_t>(2 * got, kPackInMemoryBytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        // A signal interrupted the read before any data came, so it is repeated and not taken for
        // a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    if (failed || got == 0) return FileRead::Skip;
    return got > kPackInMemoryBytes ? FileRead::TooLarge : FileRead::Whole;
}

// Streams a file into the package. False when it is to be skipped
// (unreadable or empty); else `status` is the writer's result.
bool StreamFile(SlcxWriter& writer, const PackFile& f, uint64_t& rawSize, SlcxStatus& status) {
    const int fd = ::open(plat::ToPath(f.path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    bool take = ::fstat(fd, &st) == 0 && st.st_size > 0;
    if (take) {
        status = writer.AddChunkFromFd(f.id, fd, rawSize);
        take = status != kSlcxReadFail;  // nothing of it was kept
    }
    ::close(fd);
    return take;
}

// One file's result, sealed by a worker and appended by the caller.
struct Slot {
    // Guarded by the mutex of ParallelSealer, and decides who owns the other fields: a worker
    // while it is false, the appending thread from true until Release.
    bool ready = false;
    bool skip = false;    // unreadable or empty
    bool stream = false;  // too large for memory: the appending thread streams it
    SlcxStatus status = kSlcxOk;
    std::string stored;
    uint64_t rawSize = 0;
    uint8_t hash16[16] = {};
};

// Seals files in parallel but hands them over in order, through a ring where file i uses slot i %
// slots. With 4 threads there are 5 slots: files 0 to 4 may be under way, while file 5 needs slot
// 0 and waits for Release(0). The ring also bounds the memory, as no worker can run further ahead.
// One thread must call Take and Release in pairs for i = 0, 1, 2 and so on.
class ParallelSealer {
public:
    ParallelSealer(const SlcxWriter& writer, const std::vector<PackFile>& files, int threads)
        : files_(files), slots_(static_cast<size_t>(threads) + 1) {
        // Started in the body, once all members exist, because a worker uses mutex, counters and
        // slots at once. The writer and the file list are held by reference and must outlive this
        // object.
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this, &writer] { Work(writer); });
    }
    // Lets PackChunks return early: a worker finishes the file it holds, then sees stop_ and
    // leaves. The join must come before the members are destroyed, since workers use them to the
    // end.
    ~ParallelSealer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    // Waits for file i (in order) and hands its slot over.
    Slot& Take(size_t i) {
        std::unique_lock<std::mutex> lock(m_);
        Slot& s = slots_[i % slots_.size()];
        cv_.wait(lock, [&] { return s.ready; });
        return s;
    }
    // The slot of file i may be reused.
    void Release(size_t i) {
        {
            // Both changes belong under one lock: if appended_ moved while ready was still true,
            // Take could later mistake the old result for that of the next file in this slot.
            std::lock_guard<std::mutex> lock(m_);
            slots_[i % slots_.size()].ready = false;
            appended_ = i + 1;
        }
        // Workers and the appending thread wait on the same condition variable, so notify_one
        // could wake the wrong one.
        cv_.notify_all();
    }

private:
    void Work(const SlcxWriter& writer) {
        // Each worker has its own sealer because cipher and buffers cannot be shared. A failed key
        // setup is reported as the status of the files it would have sealed, and so reaches the
        // caller through their slots.
        SlcxChunkSealer sealer;
        const bool keyed = writer.KeySealer(sealer);
        std::string raw;
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m_);
                // appended_ + slots_.size() is the first index whose slot is still taken; claiming
                // it would overwrite a result not yet appended.
                cv_.wait(lock, [&] {
                    return stop_ || next_ >= files_.size() || next_ < appended_ + slots_.size();
                });
                if (stop_ || next_ >= files_.size()) return;
                // Claimed under the lock, so no two workers get the same file; reading and sealing
                // then run outside it.
                i = next_++;
            }
            Slot& s = slots_[i % slots_.size()];  // owned by this worker until ready
            s.skip = s.stream = false;
            s.status = kSlcxOk;
            const FileRead read = ReadSmallFile(files_[i].path, raw);
            if (read == FileRead::Skip) {
                s.skip = true;
            } else if (read == FileRead::TooLarge) {
                s.stream = true;
            } else if (!keyed) {
                s.status = kSlcxCryptoFail;
            } else {
                s.rawSize = raw.size();
                s.status = sealer.Seal(files_[i].id, reinterpret_cast<const uint8_t*>(raw.data()),
                                       raw.size(), s.hash16);
                // Swapping saves copying the chunk and gives the sealer the slot's former buffer
                // to reuse.
                if (s.status == kSlcxOk) s.stored.swap(sealer.Stored());
            }
            {
                // Setting ready under the lock also makes the slot's other fields visible to the
                // thread in Take.
                std::lock_guard<std::mutex> lock(m_);
                s.ready = true;
            }
            cv_.notify_all();
        }
    }

    const std::vector<PackFile>& files_;
    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    size_t next_ = 0, appended_ = 0;
    bool stop_ = false;
};

// A positive request is used as it is. hardware_concurrency may return 0 when the count is
// unknown, which becomes 1; 16 becomes 8.
int PackThreads(int requested) {
    if (requested > 0) return requested;
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 8u));
}

// Appends in list order whichever worker finishes first, so the thread count does not change the
// order of chunks. The first error ends it, as does a progress callback that returns false.
SlcxStatus PackChunks(SlcxWriter& writer, const std::vector<PackFile>& files, int threads,
                      uint64_t& bytesDone, uint64_t bytesTotal, SlcxPackStats& st,
                      const SlcxPackProgressFn& progress) {
    const int filesTotal = static_cast<int>(files.size());
    // i + 1 is the position in the list, not the number packed: if the first of three files was
    // skipped, the second still reports 2 of 3.
    auto appended = [&](size_t i, uint64_t raw) {
        bytesDone += raw;
        ++st.chunks;
        if (progress && !progress(bytesDone, bytesTotal, static_cast<int>(i) + 1, filesTotal))
            return kSlcxCancelled;
        return kSlcxOk;
    };
    // Without workers even small files are streamed, so no slots are needed.
    if (threads <= 1) {
        for (size_t i = 0; i < files.size(); ++i) {
            uint64_t raw = 0;
            SlcxStatus s = kSlcxOk;
            if (!StreamFile(writer, files[i], raw, s)) {
                ++st.skipped;
                continue;
            }
            if (s != kSlcxOk) return s;
            if ((s = appended(i, raw)) != kSlcxOk) return s;
        }
        return kSlcxOk;
    }
    ParallelSealer sealer(writer, files, threads);
    for (size_t i = 0; i < files.size(); ++i) {
        Slot& slot = sealer.Take(i);
        SlcxStatus s = kSlcxOk;
        uint64_t raw = 0;
        if (slot.skip) {
            ++st.skipped;
        } else if (slot.stream) {
            if (!StreamFile(writer, files[i], raw, s)) ++st.skipped;
        } else {
            s = slot.status;
            if (s == kSlcxOk) {
                // A name listed twice cannot happen, but the writer's own
                // checks (duplicate id, count) still apply.
                s = writer.AddSealedChunk(files[i].id, slot.stored, slot.rawSize, slot.hash16);
                raw = slot.rawSize;
            }
        }
        // From here a worker may refill the slot, so the lines below use only the copies s and
        // raw.
        sealer.Release(i);
        if (s != kSlcxOk) return s;
        // raw is still 0 for a slot marked skip, which keeps that file out of the chunk count and
        // the progress calls.
        if (raw && (s = appended(i, raw)) != kSlcxOk) return s;
    }
    return kSlcxOk;
}

}  // namespace

// laserPasses must be finished JSON, since it is inserted unchanged. stats is written only when
// the whole pack succeeds.
SlcxStatus SlcxPackFolder(const std::wstring& folder, const std::wstring& outputPath,
                          SlcxHeader& header, std::string_view extra, std::string_view laserPasses,
                          SlcxPackStats* stats, const SlcxPackProgressFn& progress,
                          SlcxPackOptions options) {
    const std::wstring dir = WithTrailingSeparator(folder);
    // The description is read whole, here and by the player: one larger
    // than a player takes is refused before it is read.
    const long long metaSize = plat::FileSize(plat::ToPath(dir + L"engraving_meta.json"));
    if (metaSize > static_cast<long long>(kSlcxMaxChunkInMemory)) return kSlcxStateError;
    std::string meta;
    if (!ReadWholeFile(dir + L"engraving_meta.json", meta)) return kSlcxOpenFail;
    if (!laserPasses.empty()) {
        // The last closing brace ends the outer object, so the key joins the top level: {"a":1}
        // with passes [2] becomes {"a":1,"laser_passes":[2]}.
        const size_t close = meta.rfind('}');
        if (close != std::string::npos)
            meta.insert(close, ",\"laser_passes\":" + std::string(laserPasses));
    }
    // The insertion may have pushed the text over the limit that the file itself met.
    if (meta.size() > kSlcxMaxChunkInMemory) return kSlcxStateError;
    SlcxPackStats st;
    std::vector<PackFile> files;
    uint64_t bytesTotal = meta.size();
    for (const plat::fs::path& p : plat::ListWildcard(plat::ToPath(dir), "*.dxf")) {
        PathKey key;
        // The chunk id is derived from the parsed name, so a file whose name does not parse has
        // none; it is counted and passed over.
        if (!ParsePathKeyFromFileName(p.filename().native(), key)) {
            ++st.skipped;
            continue;
        }
        const long long size = plat::FileSize(p);
        PackFile f{plat::FromPath(p), PathKeyChunkId(key), size > 0 ? uint64_t(size) : 0};
        bytesTotal += f.listedSize;
        files.push_back(std::move(f));
    }
    SlcxWriter writer;
    SlcxStatus s = writer.Begin(outputPath);
    if (s == kSlcxOk)
        s = writer.AddChunk(0, reinterpret_cast<const uint8_t*>(meta.data()), meta.size());
    // The description counts as done from the start because bytesTotal includes it.
    uint64_t bytesDone = meta.size();
    if (s == kSlcxOk) {
        st.chunks = 1;
        s = PackChunks(writer, files, PackThreads(options.threads), bytesDone, bytesTotal, st,
                       progress);
    }
    // The description alone makes no package: at least one path file must have been added.
    if (s == kSlcxOk && st.chunks < 2) s = kSlcxStateError;
    if (s == kSlcxOk) s = writer.Finalize(header, extra);
    writer.Abort();  // no payload file and no key survive
    if (s == kSlcxOk && stats) {
        st.bytes = bytesDone;
        *stats = st;
    }
    return s;
}

// For plate.slcx the pack writes plate.slcx.part. moveFailed tells a finished pack that could not
// be moved from a write failure inside the pack, as both give kSlcxWriteFail.
SlcxExportOutcome SlcxExportPackage(const std::wstring& folder, const std::wstring& path,
                                    SlcxHeader& header, const SlcxPackProgressFn& progress,
                                    SlcxPackOptions options) {
    SlcxExportOutcome r;
    const std::wstring part = path + L".part";
    r.status = SlcxPackFolder(folder, part, header, {}, {}, &r.stats, progress, options);
    if (r.status == kSlcxOk && !plat::MoveReplace(plat::ToPath(part), plat::ToPath(path))) {
        r.status = kSlcxWriteFail;
        r.moveFailed = true;
    }
    // Serves cancel, failed pack and failed move alike. The result is ignored because the file may
    // never have been created.
    if (r.status != kSlcxOk) ::unlink(plat::ToPath(part).c_str());
    return r;
}

// Replaces one for one the characters Windows forbids in file names, so a slash in a label cannot
// start a new folder: a/b:c becomes a_b_c.
std::wstring SanitizeSlcxLabel(std::wstring_view label) {
    std::wstring out(label);
    for (wchar_t& c : out)
        if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) c = L'_';
    return out;
}

// partIndex is 0-based while the label counts from 1: index 0 gives part_001. A given name is
// returned as it stands; MakeSlcxExportName replaces its forbidden characters.
std::wstring SlcxPartLabel(std::wstring_view partName, int partIndex) {
    if (!partName.empty()) return std::wstring(partName);
    wchar_t buf[32];
    std::swprintf(buf, 32, L"part_%03d", partIndex + 1);
    return buf;
}

SlcxExportName MakeSlcxExportName(std::wstring_view displayName,
                                  const std::optional<std::wstring>& partLabel) {
    SlcxExportName r;
    r.name = displayName.empty() ? std::wstring(LoadResString(45176)) : std::wstring(displayName);
    r.baseName = r.name;
    const size_t dot = r.baseName.rfind(L'.');
    // A dot in first place is no extension; cutting there would leave an empty name.
    if (dot != std::wstring::npos && dot != 0) r.baseName.resize(dot);
    if (partLabel) {
        const std::wstring label = SanitizeSlcxLabel(*partLabel);
        r.baseName += L"_" + label;
        r.name += L" [" + label + L"]";
    }
    return r;
}

std::wstring SlcxDefaultPath(const std::wstring& desktop, const std::wstring& baseName) {
    if (desktop.empty()) return baseName + L".slcx";
    return WithTrailingSeparator(desktop) + baseName + L".slcx";
}

// Scales to 95, rounding down: 50 of 200 bytes gives 23. Files may have grown since they were
// listed, so bytesDone is capped at the total. True is returned only when the whole percent has
// changed.
bool SlcxExportPercent::Update(uint64_t bytesDone, uint64_t bytesTotal) {
    const int percent =
        bytesTotal == 0
            ? 0
            : static_cast<int>(std::min<uint64_t>(bytesDone, bytesTotal) * 95 / bytesTotal);
    if (percent == last_) return false;
    last_ = percent;
    return true;
}

// Takes the largest scan size and the highest layer number of the main entries as they come:
// layers 1, 2 and 7 give 7, not 3.
SlcxHeader MakeSlcxExportHeader(const MetaCatalog& catalog, int dialogLayerCount) {
    SlcxHeader h;
    h.distribution_mode = "universal";
    int32_t maxLayer = 0;
    for (const MetaCatalogEntry& e : catalog.main) {
        maxLayer = std::max(maxLayer, e.layer);
        h.scan_w_mm = std::max(h.scan_w_mm, e.scan_w_mm);
        h.scan_h_mm = std::max(h.scan_h_mm, e.scan_h_mm);
    }
    // The dialog's count is used only when no entry has a positive layer; a negative count becomes
    // 0, as the cast would turn it into a huge number.
    if (maxLayer > 0)
        h.n_layers = static_cast<uint32_t>(maxLayer);
    else
        h.n_layers = static_cast<uint32_t>(std::max(0, dialogLayerCount));
    return h;
}

std::string SlcxExportParams(const std::wstring& path, const std::wstring& folder, int chunks) {
    // Quote and backslash get a backslash; a control character in a path
    // (a tab is a valid file name character here) is escaped too, so the
    // record stays JSON.
    auto esc = [](const std::wstring& w) {
        return JsonEscapeText(plat::WideToUtf8(w), JsonEscapeRule::Strict);
    };
    return "{\"path\":\"" + esc(path) + "\",\"folder\":\"" + esc(folder) +
           "\",\"chunks\":" + std::to_string(chunks) + "}";
}

// Goes by the name pattern alone and not by ParsePathKeyFromFileName, so the count can differ from
// the number of chunks packed.
int CountRegionFiles(const std::wstring& folder) {
    return static_cast<int>(plat::ListWildcard(plat::ToPath(folder), "*region*.dxf").size());
}
