#include "document/GeometryReader.h"

#include <BinTools.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <memory>
#include <new>

#include "document/FiniteGeometry.h"
#include "document/reader/FileRange.h"
#include "document/reader/GeometryReaderProtocol.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/System.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr int kPollMs = 25;
constexpr int kClockReadingMs = 250;  // how often the reader's schedule is read
constexpr const char* kProgramName = "orvo_geometry_reader";
constexpr const char* kMeshProgramName = "orvo_geometry_reader_mesh";

// A private file in the temporary folder (mkstemp), removed on every way out.
class TempFile {
public:
    TempFile() {
        std::string pattern = (plat::TempDir() / "orvo-geometry-XXXXXX").string();
        fd_ = mkstemp(pattern.data());
        if (fd_ >= 0) path_ = pattern;
    }
    ~TempFile() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Made() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

bool IsProgram(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string ReaderFor(const char* mode);

// Where one record of the reader's output lies in its output file.
struct OutputRecord {
    uint64_t offset = 0;  // of the shape's bytes, past the record's length
    uint64_t length = 0;  // 0: no shape
};

// The reader's own run: what it said on its status pipe, how it ended, what
// it wrote. The records stay in the output file, which lives as long as the
// run: a shape of a few hundred megabytes is parsed from there rather than
// held in memory a second and third time.
struct ReaderRun {
    GeometryReadStatus status = GeometryReadStatus::Refused;
    bool started = false;
    std::string why;
    std::unique_ptr<TempFile> output;
    std::vector<OutputRecord> records;  // the complete records of its output
    GeometryReadLimit limit = GeometryReadLimit::None;
    uint64_t limitAmount = 0;
};

// The limit that ended a reader, from how it ended and what it said last.
void NoteReaderLimit(ReaderRun& run, int waitStatus, uint64_t wallClockSeconds,
                     const GeometryReaderLimits& limits) {
    if (wallClockSeconds) {
        run.limit = GeometryReadLimit::Time;
        run.limitAmount = wallClockSeconds;
    } else if (waitStatus != -1 && WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGXCPU) {
        run.limit = GeometryReadLimit::Time;
        run.limitAmount = limits.cpuSeconds;
    } else if (run.why == "out of memory" || run.why.rfind("Standard_OutOfMemory", 0) == 0) {
        run.limit = GeometryReadLimit::Memory;
        run.limitAmount = limits.memoryMiB;
    }
}

// Passes the complete lines of the status pipe to the events.
class StatusLines {
public:
    StatusLines(const GeometryReaderEvents& events, std::string& why)
        : events_(events), why_(why) {}
    void Feed(const char* data, size_t size) {
        pending_.append(data, size);
        size_t start = 0;
        for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            Line(pending_.substr(start, end - start));
        pending_.erase(0, start);
        if (pending_.size() > 4096) pending_.clear();  // no reader of ours writes that
    }

private:
    void Line(const std::string& line) {
        if (line.size() < 3 || line[1] != ' ') return;
        const std::string rest = line.substr(2);
        if (line[0] == 'E') {
            why_ = rest;
            return;
        }
        const long long value = std::strtoll(rest.c_str(), nullptr, 10);
        if (line[0] == 'S' && events_.stage) events_.stage(static_cast<int>(value));
        if (line[0] == 'P' && events_.progress)
            events_.progress(std::clamp(double(value) / 1000.0, 0.0, 1.0));
    }

    const GeometryReaderEvents& events_;
    std::string& why_;
    std::string pending_;
};

// The places of the first `most` records of the reader's output, up to the
// first incomplete one (only their lengths are read).
std::vector<OutputRecord> OutputRecords(int fd, uint64_t limit, size_t most, std::string& why) {
    std::vector<OutputRecord> records;
    struct stat st {};
    if (fstat(fd, &st) != 0) return records;
    const uint64_t size = uint64_t(st.st_size);
    if (size > limit) {
        why = "reader output above its limit";
        return records;
    }
    uint64_t at = 0;
    while (records.size() < most && size - at >= georeader::kRecordHeaderBytes) {
        unsigned char head[georeader::kRecordHeaderBytes];
        if (!georeader::ReadAt(fd, at, head, sizeof head)) break;
        const uint64_t length = georeader::RecordLengthAt(head);
        at += georeader::kRecordHeaderBytes;
        if (length > size - at) break;
        records.push_back({at, length});
        at += length;
    }
    return records;
}

std::string EndText(int waitStatus) {
    if (waitStatus == -1) return "reader end unknown";
    if (WIFSIGNALED(waitStatus))
        return "reader ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return "reader exit " + std::to_string(WEXITSTATUS(waitStatus));
}

// Starts the reader on `input` and waits for it, polling the events.
// At most `most` records of its output are looked at.
ReaderRun RunReader(const char* mode, const std::string& input, uint64_t inputBytes, size_t most,
                    const GeometryReaderEvents& events) {
    ReaderRun run;
    const std::string program = ReaderFor(mode);
    run.output = std::make_unique<TempFile>();
    const TempFile& output = *run.output;
    if (program.empty() || !output.Made()) {
        run.why = program.empty() ? "geometry reader not found" : "no temporary file";
        return run;
    }
    const GeometryReaderLimits limits = GeometryReaderLimitsFor(inputBytes);
    int statusFd = -1;
    const int pid =
        plat::SpawnWithPipe(program,
                            {mode, input, output.Path(), std::to_string(limits.memoryMiB),
                             std::to_string(limits.cpuSeconds)},
                            georeader::kStatusFd, statusFd);
    if (pid == 0) {
        run.why = "geometry reader not started";
        return run;
    }
    run.started = true;
    StatusLines lines(events, run.why);
    const auto start = std::chrono::steady_clock::now();
    auto lastReading = start;
    ReaderWallClock clock(limits.wallSeconds * 1000, limits.ceilingSeconds * 1000);
    int waitStatus = -1;
    uint64_t wallClock = 0;
    for (bool open = true;;) {
        pollfd pfd{statusFd, POLLIN, 0};
        if (poll(&pfd, open ? 1 : 0, kPollMs) > 0) {
            char buffer[512];
            const ssize_t n = read(statusFd, buffer, sizeof buffer);
            if (n > 0) lines.Feed(buffer, size_t(n));
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
        }
        if (events.keepGoing && !events.keepGoing()) {
            plat::KillChild(pid);
            close(statusFd);
            run.status = GeometryReadStatus::Cancelled;
            return run;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReading >= std::chrono::milliseconds(kClockReadingMs)) {
            lastReading = now;
            uint64_t busyMs = 0;
            const bool known = plat::ProcessScheduledMs(pid, busyMs);
            clock.Note(
                uint64_t(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()),
                known, busyMs);
        }
        if (clock.Expired()) {
            plat::KillChild(pid);
            waitStatus = SIGKILL;  // reported as a kill
            run.why = clock.PastCeiling() ? "reader wall-clock ceiling" : "reader stood still";
            wallClock = clock.PastCeiling() ? limits.ceilingSeconds : limits.wallSeconds;
            break;
        }
        if (!open && plat::ChildEnded(pid, waitStatus)) break;
    }
    close(statusFd);
    std::string outputWhy;
    run.records = OutputRecords(output.Fd(), limits.outputBytes, most, outputWhy);
    if (waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 &&
        outputWhy.empty()) {
        run.status = GeometryReadStatus::Done;
        return run;
    }
    if (!outputWhy.empty()) run.why = outputWhy;
    NoteReaderLimit(run, waitStatus, wallClock, limits);
    if (run.why.empty()) run.why = EndText(waitStatus);
    return run;
}

// A shape from the binary form our reader wrote, parsed straight from its
// output file (still kept inside the kernel's guard: the bytes passed
// through a file).
bool ShapeFromRecord(const TempFile& output, const OutputRecord& record, TopoDS_Shape& shape,
                     std::string& why) {
    try {
        OCC_CATCH_SIGNALS
        georeader::FileRangeBuf bytes(output.Fd(), record.offset, record.length);
        std::istream in(&bytes);
        TopoDS_Shape read;
        BinTools::Read(read, in);
        shape = read;
        return !shape.IsNull();
    } catch (const Standard_Failure& failure) {
        const char* text = failure.GetMessageString();
        why = std::string(failure.DynamicType()->Name()) + ": " + (text ? text : "");
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& e) {
        why = e.what();
    }
    shape.Nullify();
    return false;
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

const char* ModeName(GeometryReaderMode mode) {
    switch (mode) {
        case GeometryReaderMode::Iges:
            return georeader::kModeIges;
        case GeometryReaderMode::Stl:
            return georeader::kModeStl;
        case GeometryReaderMode::Step:
            break;
    }
    return georeader::kModeStep;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Appends one record of the reader's input at `at` (moved past it): the
// entry's length, then its bytes as its source hands them over, never held
// whole here. An entry whose bytes cannot all be had or written becomes an
// empty record, which the reader answers with no shape; false when not even
// that can be written.
bool WriteShapeRecord(int fd, const BinaryShapeSource& entry, size_t index, uint64_t& at) {
    unsigned char header[georeader::kRecordHeaderBytes];
    georeader::PutRecordLength(entry.size, header);
    if (!WriteAll(fd, header, sizeof header)) return false;
    uint64_t handed = 0;
    const bool whole = entry.bytes && entry.bytes([&](const uint8_t* data, size_t size) {
        if (size > entry.size - handed || !WriteAll(fd, data, size)) return false;
        handed += size;
        return true;
    });
    if (whole && handed == entry.size) {
        at += sizeof header + entry.size;
        return true;
    }
    const std::string params = "{\"entry\":" + std::to_string(index) + "}";
    OrvoLogService::Instance().Debug("File", "GeometryEntryUnread", nullptr, params.c_str());
    georeader::PutRecordLength(0, header);
    if (ftruncate(fd, off_t(at)) != 0 || lseek(fd, off_t(at), SEEK_SET) != off_t(at) ||
        !WriteAll(fd, header, sizeof header))
        return false;
    at += sizeof header;
    return true;
}

}  // namespace

GeometryReaderLimits GeometryReaderLimitsFor(uint64_t inputBytes) {
    const uint64_t mib = (inputBytes + kMiB - 1) / kMiB;
    GeometryReaderLimits limits{};
    // A model takes some tens of times its file size while it is read; a
    // small file gets a fixed budget that any sound one stays well inside.
    limits.memoryMiB = std::max<uint64_t>(256, 128 * mib);
    // CPU time: ten seconds and ten more per MiB, far above what the kernel
    // spends on a sound model of that size; the wall clock allows for a busy
    // machine.
    limits.cpuSeconds = 10 + 10 * inputBytes / kMiB;
    limits.wallSeconds = 3 * limits.cpuSeconds;
    limits.outputBytes = 64 * kMiB + 16 * inputBytes;
    // A machine busy enough to give the reader a quarter of a processor still
    // reads a sound model to its processor-time limit within the ceiling.
    limits.ceilingSeconds = 4 * limits.wallSeconds;
    return limits;
}

void ReaderWallClock::Note(uint64_t wallMs, bool scheduleKnown, uint64_t runAndWaitMs) {
    if (wallMs < wallMs_) return;
    const uint64_t elapsed = wallMs - wallMs_;
    wallMs_ = wallMs;
    uint64_t busy = 0;
    if (scheduleKnown && runAndWaitMs >= busyMs_) {
        busy = runAndWaitMs - busyMs_;
        busyMs_ = runAndWaitMs;
    }
    // Threads running side by side may add up to more than the wall clock.
    stillMs_ += elapsed - std::min(elapsed, busy);
}

namespace {

// The program of that name beside the running executable, else the one the
// build made; empty when neither exists.
std::string InstalledReader(const char* name, const char* built) {
    const std::string beside = (plat::ProgramDir() / name).string();
    if (IsProgram(beside)) return beside;
    return IsProgram(built) ? std::string(built) : std::string();
}

// The reader for a mode: the one without the STEP and IGES libraries starts
// faster, so STL and binary shapes go there when it is installed.
std::string ReaderFor(const char* mode) {
    const std::string configured = plat::GetEnv("ORVO_GEOMETRY_READER");
    if (!configured.empty()) return GeometryReaderProgram();
    if (std::string(mode) == georeader::kModeStl || std::string(mode) == georeader::kModeBinary) {
        const std::string mesh = InstalledReader(kMeshProgramName, ORVO_GEOMETRY_READER_MESH_BUILT);
        if (!mesh.empty()) return mesh;
    }
    return GeometryReaderProgram();
}

}  // namespace

std::string GeometryReaderProgram() {
    const std::string configured = plat::GetEnv("ORVO_GEOMETRY_READER");
    if (!configured.empty()) return IsProgram(configured) ? configured : std::string();
    return InstalledReader(kProgramName, ORVO_GEOMETRY_READER_BUILT);
}

GeometryReadResult ReadModelGeometry(
    GeometryReaderMode mode, const std::string& utf8Path, const GeometryReaderEvents& events,
    const std::function<void(const std::function<void()>&)>& decode) {
    GeometryReadResult result;
    if (!plat::IsRegularFile(utf8Path)) {
        result.why = "not a regular file";
        return result;
    }
    // Two records at most: a second one marks the output as damaged.
    ReaderRun run = RunReader(ModeName(mode), utf8Path, FileBytes(utf8Path), 2, events);
    result.why = run.why;
    if (run.status != GeometryReadStatus::Done) {
        result.status = run.status;
        result.limit = run.limit;
        result.limitAmount = run.limitAmount;
        return result;
    }
    if (run.records.size() != 1) {
        result.why = "reader output damaged";
        return result;
    }
    result.status = GeometryReadStatus::Done;
    if (run.records[0].length == 0) return result;  // the file holds no shape
    bool ok = false;
    const auto rebuild = [&] {
        ok = ShapeFromRecord(*run.output, run.records[0], result.shape, result.why);
    };
    if (decode)
        decode(rebuild);
    else
        rebuild();
    if (!ok) result.status = GeometryReadStatus::Refused;
    return result;
}

std::vector<TopoDS_Shape> ReadBinaryShapes(const std::vector<BinaryShapeSource>& entries) {
    std::vector<TopoDS_Shape> shapes(entries.size());
    for (size_t next = 0; next < entries.size();) {
        TempFile input;
        if (!input.Made()) break;
        bool written = true;
        uint64_t inputBytes = 0;
        for (size_t i = next; i < entries.size() && written; ++i)
            written = WriteShapeRecord(input.Fd(), entries[i], next + (i - next), inputBytes);
        if (!written) break;
        const ReaderRun run =
            RunReader(georeader::kModeBinary, input.Path(), inputBytes, entries.size() - next, {});
        const size_t count = std::min(run.records.size(), entries.size() - next);
        for (size_t i = 0; i < count; ++i) {
            std::string why;
            TopoDS_Shape& shape = shapes[next + i];
            if (run.records[i].length > 0) ShapeFromRecord(*run.output, run.records[i], shape, why);
            // A NaN or infinite coordinate would give the part a box nothing can use.
            if (!shape.IsNull() && !ShapeCoordinatesFinite(shape)) {
                const std::string params = "{\"entry\":" + std::to_string(next + i) + "}";
                OrvoLogService::Instance().Debug("File", "GeometryNotFinite", nullptr,
                                                 params.c_str());
                shape.Nullify();
            }
        }
        if (run.status == GeometryReadStatus::Done && count == entries.size() - next) break;
        if (!run.started) break;  // no reader to be had: nothing more can be read
        // The reader ended on the entry after its last record: that entry stays
        // without a shape and a new reader takes the rest.
        const std::string params = "{\"entry\":" + std::to_string(next + count) + ",\"reason\":\"" +
                                   JsonEscapeText(run.why) + "\"}";
        OrvoLogService::Instance().Debug("File", "GeometryReaderFailed", nullptr, params.c_str());
        next += count + 1;
    }
    return shapes;
}

std::vector<TopoDS_Shape> ReadBinaryShapes(
    const std::vector<const std::vector<uint8_t>*>& entries) {
    std::vector<BinaryShapeSource> sources;
    sources.reserve(entries.size());
    for (const std::vector<uint8_t>* bytes : entries)
        sources.push_back({bytes->size(), [bytes](const BinaryShapeSink& sink) {
                               return sink(bytes->data(), bytes->size());
                           }});
    return ReadBinaryShapes(sources);
}
