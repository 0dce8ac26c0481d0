// orvo_geometry_reader: decodes one untrusted model file, or a batch of
// binary shapes, in a process of its own and writes every shape back in the
// kernel's binary form (protocol in GeometryReaderProtocol.h).
//
// In:  mode, input path, output path, memory budget (MiB), CPU seconds.
// Out: the records in the output file, events on fd 3, exit 0 on success.
//
// The kernel's readers recurse without bound on some cyclic references and
// allocate what a count in the file asks for; here that ends this process
// (stack overflow, address-space limit, CPU limit) and the program only sees
// a refusal. No kernel signal handler is installed: a crash is an exit.
//
// Built twice: orvo_geometry_reader reads every mode; with
// ORVO_READER_NO_EXCHANGE, orvo_geometry_reader_mesh reads "stl" and "bin"
// only and so loads none of the kernel's STEP and IGES libraries, which make
// up two thirds of a reader's start-up.
#include <BRep_Builder.hxx>
#include <BinTools.hxx>
#ifndef ORVO_READER_NO_EXCHANGE
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#endif
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <RWStl.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "document/reader/FileRange.h"
#include "document/reader/GeometryReaderProtocol.h"
#ifndef ORVO_READER_NO_EXCHANGE
#include "document/CadFilePrecheck.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_READER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_READER_ASAN 1
#endif
#endif

#ifdef ORVO_READER_ASAN
// AddressSanitizer reserves terabytes of address space, so the address-space
// limit cannot be used; its allocator refuses huge requests instead.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=2048:"
           "detect_leaks=0";
}
#endif

namespace {

constexpr double kStlMergeAngle = 1.5707963267948966;  // radians: as the import merges nodes

// One line to the caller on fd 3; nothing when it is closed.
void Tell(char kind, long long value) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%c %lld\n", kind, value);
    if (n > 0) (void)!write(georeader::kStatusFd, line, size_t(n));
}

void TellFailure(const std::string& reason) {
    std::string line = "E " + reason.substr(0, 200);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    (void)!write(georeader::kStatusFd, line.data(), line.size());
}

// The kernel's progress as "P <permille>" lines, one per change.
class StatusProgress : public Message_ProgressIndicator {
public:
    void Show(const Message_ProgressScope&, const Standard_Boolean force) override {
        const long long permille = static_cast<long long>(GetPosition() * 1000.0 + 0.5);
        if (permille == last_ && !force) return;
        last_ = permille;
        Tell('P', permille);
    }

private:
    long long last_ = -1;
};

// The process's mapped size now (kB), from /proc/self/status; 0 if unknown.
unsigned long long AddressSpaceKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            unsigned long long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void LimitSelf(unsigned long long memoryMiB, unsigned long long cpuSeconds) {
    // One malloc arena: further arenas would reserve address space per thread.
    mallopt(M_ARENA_MAX, 1);
    // A crash is the expected end of some hostile inputs: no core file, also
    // not through a core-dump handler that ignores the limit.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef ORVO_READER_ASAN
    const rlim_t bytes = (AddressSpaceKb() << 10) + (memoryMiB << 20);
    const rlimit space{bytes, bytes};
    setrlimit(RLIMIT_AS, &space);
#else
    (void)memoryMiB;
#endif
}

// The output file's records, flushed one by one so that the records before
// a crash reach the caller whole.
// A stream buffer writing through to a C file, which does the buffering.
class FileOutBuf : public std::streambuf {
public:
    explicit FileOutBuf(FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return std::streamsize(std::fwrite(s, 1, size_t(n), file_));
    }

private:
    FILE* file_;
};

class RecordFile {
public:
    explicit RecordFile(const char* path) : file_(std::fopen(path, "wb")) {}
    ~RecordFile() {
        if (file_) std::fclose(file_);
    }
    bool Open() const { return file_ != nullptr; }
    bool Put(const std::string& bytes) {
        unsigned char header[georeader::kRecordHeaderBytes];
        georeader::PutRecordLength(bytes.size(), header);
        return std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
               std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() &&
               std::fflush(file_) == 0;
    }
    // The shape's binary form as the project stores it (triangles kept),
    // written straight into its record (a shape of a few hundred megabytes
    // is never held as bytes here); an empty record for a null shape. False
    // when the file cannot be written; throws when the kernel fails, the
    // record then left unfinished (see Rewind).
    bool PutShape(const TopoDS_Shape& shape) {
        if (shape.IsNull()) return Put(std::string());
        const long start = std::ftell(file_);
        unsigned char header[georeader::kRecordHeaderBytes] = {};
        if (start < 0 || std::fwrite(header, 1, sizeof header, file_) != sizeof header)
            return false;
        FileOutBuf buffer(file_);
        std::ostream out(&buffer);
        BinTools::Write(shape, out, Standard_True, Standard_True, BinTools_FormatVersion_VERSION_4);
        if (!out) throw std::runtime_error("binary write failed");
        const long end = std::ftell(file_);
        if (end < start + long(sizeof header)) return false;
        georeader::PutRecordLength(uint64_t(end - start) - sizeof header, header);
        return std::fseek(file_, start, SEEK_SET) == 0 &&
               std::fwrite(header, 1, sizeof header, file_) == sizeof header &&
               std::fseek(file_, end, SEEK_SET) == 0 && std::fflush(file_) == 0;
    }
    // Where the next record begins (-1 when unknown).
    long Position() { return std::ftell(file_); }
    // Drops whatever was written from `start` on (a record left unfinished).
    bool Rewind(long start) {
        return start >= 0 && std::fflush(file_) == 0 && ftruncate(fileno(file_), start) == 0 &&
               std::fseek(file_, start, SEEK_SET) == 0;
    }

private:
    FILE* file_;
};

#ifndef ORVO_READER_NO_EXCHANGE
TopoDS_Shape ReadCad(const std::string& mode, const char* input) {
    std::unique_ptr<XSControl_Reader> reader;
    if (mode == georeader::kModeIges)
        reader = std::make_unique<IGESControl_Reader>();
    else
        reader = std::make_unique<STEPControl_Reader>();
    Tell('S', georeader::kStageRead);
    // The cycles the kernel's readers are known to recurse on are refused
    // before the kernel sees them; the scan reads the whole file, here under
    // the reader's limits and the caller's cancel.
    if (mode == georeader::kModeIges) {
        if (!IgesCurveReferencesAcyclic(input))
            throw std::runtime_error("curves refer to each other in a cycle");
    } else if (!StepOrientedEdgesSound(input)) {
        throw std::runtime_error("oriented edges in a cycle or naming no instance");
    }
    if (reader->ReadFile(input) != IFSelect_RetDone) throw std::runtime_error("read status");
    Tell('S', georeader::kStageTransfer);
    opencascade::handle<StatusProgress> progress = new StatusProgress();
    reader->TransferRoots(progress->Start());
    return reader->OneShape();
}
#else
TopoDS_Shape ReadCad(const std::string&, const char*) {
    throw std::runtime_error("this reader reads no STEP or IGES");
}
#endif

TopoDS_Shape ReadStl(const char* input) {
    Tell('S', georeader::kStageRead);
    opencascade::handle<StatusProgress> progress = new StatusProgress();
    const opencascade::handle<Poly_Triangulation> mesh =
        RWStl::ReadFile(input, kStlMergeAngle, progress->Start());
    if (mesh.IsNull() || mesh->NbTriangles() < 1) throw std::runtime_error("no triangles");
    Tell('S', georeader::kStageTransfer);
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, mesh);
    return face;
}

// One binary shape of the batch, the `length` bytes at `at` of the input,
// parsed straight from the input and re-written straight into its record;
// an empty record when it cannot be read or written. False when the output
// cannot be written.
bool RewriteBinary(int input, uint64_t at, uint64_t length, RecordFile& out) {
    const long start = out.Position();
    try {
        georeader::FileRangeBuf bytes(input, at, length);
        std::istream in(&bytes);
        TopoDS_Shape shape;
        BinTools::Read(shape, in);
        return out.PutShape(shape);
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return out.Rewind(start) && out.Put(std::string());
}

// The batch: every input record in turn. A few bytes too few for a record's
// length at the end are the batch's end; a record running past the end of
// the input is a damaged batch.
bool RewriteBatch(const char* input, RecordFile& out) {
    const int fd = open(input, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    Tell('S', georeader::kStageRead);
    bool ok = true;
    for (uint64_t at = 0; ok && size - at >= georeader::kRecordHeaderBytes;) {
        unsigned char header[georeader::kRecordHeaderBytes];
        ok = georeader::ReadAt(fd, at, header, sizeof header);
        const uint64_t length = georeader::RecordLengthAt(header);
        at += georeader::kRecordHeaderBytes;
        ok = ok && length <= size - at && RewriteBinary(fd, at, length, out);
        at += length;
    }
    close(fd);
    return ok;
}

int Run(const std::string& mode, const char* input, const char* output) {
    RecordFile out(output);
    if (!out.Open()) {
        TellFailure("cannot open the output");
        return georeader::kExitCannotRead;
    }
    if (mode == georeader::kModeBinary) {
        if (RewriteBatch(input, out)) return 0;
        TellFailure("damaged batch");
        return georeader::kExitCannotRead;
    }
    const TopoDS_Shape shape = mode == georeader::kModeStl ? ReadStl(input) : ReadCad(mode, input);
    Tell('S', georeader::kStageWrite);
    if (!out.PutShape(shape)) throw std::runtime_error("output write failed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return georeader::kExitUsage;
    const std::string mode = argv[1];
    if (mode != georeader::kModeStep && mode != georeader::kModeIges &&
        mode != georeader::kModeStl && mode != georeader::kModeBinary)
        return georeader::kExitUsage;
    LimitSelf(std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10));
    try {
        return Run(mode, argv[2], argv[3]);
    } catch (const Standard_Failure& failure) {
        const char* text = failure.GetMessageString();
        TellFailure(std::string(failure.DynamicType()->Name()) + ": " + (text ? text : ""));
    } catch (const std::bad_alloc&) {
        TellFailure("out of memory");
    } catch (const std::exception& e) {
        TellFailure(e.what());
    } catch (...) {
        TellFailure("unknown exception");
    }
    return georeader::kExitCannotRead;
}
