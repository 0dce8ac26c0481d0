#pragma once
// Model geometry from untrusted files, decoded in the geometry reader process
// (orvo_geometry_reader, document/reader/) so that the kernel's crashes,
// runaway recursions and huge allocations on hostile bytes end that process
// and never the program.
//
// In:  a STEP, IGES or STL file, or the binary shapes of a project.
// Out: the shapes, rebuilt here from the binary form the reader wrote; or a
//      refusal with a short reason for the log. The reader runs with limits
//      on its address space and CPU time and is killed after a wall-clock
//      limit or on a cancel; its output is bounded before it is read.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <TopoDS_Shape.hxx>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class GeometryReaderMode { Step, Iges, Stl };

// What the caller hears while the reader runs, all on the calling thread.
struct GeometryReaderEvents {
    std::function<void(int stage)> stage;           // georeader::Stage: read, transfer, write
    std::function<void(double position)> progress;  // 0..1 within the transfer (STL: the read)
    // Polled about every 25 ms; false ends the reader at once (a cancel).
    std::function<bool()> keepGoing;
};

enum class GeometryReadStatus {
    Done,       // the file was read; the shape may be null (a file with no shape)
    Refused,    // the file cannot be read (also: the reader crashed or hit a limit)
    Cancelled,  // keepGoing said no
};

// Which of the reader's limits ended a refused read, so the operator can be
// told that the model is too demanding rather than damaged.
enum class GeometryReadLimit {
    None,
    Time,    // its CPU time or the wall clock
    Memory,  // its address space
};

struct GeometryReadResult {
    GeometryReadStatus status = GeometryReadStatus::Refused;
    std::string why;  // Refused: the reason, for the log
    TopoDS_Shape shape;
    GeometryReadLimit limit = GeometryReadLimit::None;
    uint64_t limitAmount = 0;  // Time: the seconds allowed; Memory: the MiB allowed
};

// Reads one model file in the reader process. `decode` runs the rebuilding
// of the shape from the reader's output (a kernel step that takes a while on
// a large model); a caller with a dialog passes one that keeps it painted,
// by default it runs here.
GeometryReadResult ReadModelGeometry(
    GeometryReaderMode mode, const std::string& utf8Path, const GeometryReaderEvents& events = {},
    const std::function<void(const std::function<void()>&)>& decode = {});

// Takes one piece of an entry's bytes; false stops the handing over.
using BinaryShapeSink = std::function<bool(const uint8_t* data, size_t size)>;

// One binary shape of a project as stored: its size and its bytes, handed
// over in pieces (from the project file itself, so a part of a few hundred
// megabytes is never held whole to be read).
struct BinaryShapeSource {
    uint64_t size = 0;
    // Hands the `size` bytes to the sink in order; false when they cannot
    // all be had.
    std::function<bool(const BinaryShapeSink&)> bytes;
};

// Reads each binary shape of a project in the reader process: one null shape
// per entry that cannot be had or read or holds a coordinate that is not a
// finite number. A crash on one entry costs that entry only; the entries
// after it are read by a new reader. The shapes are parsed from the
// reader's output file, which is never read whole into memory.
std::vector<TopoDS_Shape> ReadBinaryShapes(const std::vector<BinaryShapeSource>& entries);
// The same for bytes held in memory.
std::vector<TopoDS_Shape> ReadBinaryShapes(const std::vector<const std::vector<uint8_t>*>& entries);

// The reader program: $ORVO_GEOMETRY_READER, else orvo_geometry_reader beside
// the running executable, else the one the build made; empty when none exists.
// STL and binary shapes go to orvo_geometry_reader_mesh, found the same way,
// when it exists and no reader is configured.
std::string GeometryReaderProgram();

// The reader's limits for an input of `inputBytes` (the memory budget also
// bounds what a 1 MiB hostile file can cost).
struct GeometryReaderLimits {
    uint64_t memoryMiB;       // address space beyond the reader's own start-up size
    uint64_t cpuSeconds;      // CPU time
    uint64_t wallSeconds;     // time standing still before the reader is killed
    uint64_t outputBytes;     // the largest output accepted back
    uint64_t ceilingSeconds;  // wall-clock time however the reader spent it
};
GeometryReaderLimits GeometryReaderLimitsFor(uint64_t inputBytes);

// The reader's clock. The time it stood still, neither running nor waiting
// for a processor, counts against `stillMs`: a reader blocked on something
// never ends on its own. The time it ran or waited for the processors of a
// busy machine does not: its processor time has a limit of its own, and a
// sound model read beside other work must not be refused for the machine's
// load. Past `ceilingMs` of wall time it ends whatever it did. A reading
// whose schedule is unknown counts as standing still (the plain wall clock).
class ReaderWallClock {
public:
    ReaderWallClock(uint64_t stillMs, uint64_t ceilingMs)
        : stillLimitMs_(stillMs), ceilingMs_(ceilingMs) {}
    // A reading `wallMs` after the start; `runAndWaitMs` is the reader's
    // running plus run-queue time so far (plat::ProcessScheduledMs).
    void Note(uint64_t wallMs, bool scheduleKnown, uint64_t runAndWaitMs);
    bool Expired() const { return stillMs_ > stillLimitMs_ || wallMs_ > ceilingMs_; }
    bool PastCeiling() const { return wallMs_ > ceilingMs_; }
    uint64_t StillMs() const { return stillMs_; }

private:
    uint64_t stillLimitMs_, ceilingMs_;
    uint64_t wallMs_ = 0, busyMs_ = 0, stillMs_ = 0;
};
