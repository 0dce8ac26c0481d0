// Slice packages arrive from other computers: every byte is untrusted. The
// header digest is recomputed over the input first, so the fuzzer also gets
// past the signature into the index and chunk checks, and on to the
// description's entries.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "job/MetaCatalog.h"
#include "job/SlcxFormat.h"
#include "job/SlcxPackage.h"
#include "job/SlcxPathSource.h"

namespace {

uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Writes the right digest into the signature of a well-framed prefix.
void Resign(std::string& s) {
    if (s.size() < 12) return;
    const uint64_t h = U32(s, 8);
    if (12 + h + 4 > s.size()) return;
    const uint64_t e = U32(s, 12 + h);
    if (16 + h + e + 4 > s.size()) return;
    const uint64_t i = U32(s, 16 + h + e);
    const uint64_t p = 20 + h + e + i;
    if (p > s.size()) return;
    const size_t at = s.find("\"signature\":\"LOCAL1:");
    if (at == std::string::npos || at + 20 + 64 > p) return;
    uint8_t digest[32];
    if (!SlcxComputeHeaderSignature(std::string_view(s).substr(0, p), digest)) return;
    s.replace(at + 20, 64, HexEncodeLower(digest, 32));
}

void Exercise(const std::string& bytes) {
    const int fd = memfd_create("slcx", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return;
    }
    SlcxPathSource source;
    SlcxPackage& pkg = source.Package();
    if (pkg.OpenFd(fd) != kSlcxOk) return;  // the package owns the descriptor
    std::string out;
    for (const auto& [id, entry] : pkg.Index()) (void)pkg.ReadChunk(id, out);
    (void)pkg.ReadChunk(0x123456789ull, out);
    (void)pkg.VerifyAll(2);
    // The description as the player reads it, checked against the index.
    const PackageMetaScan scan = ScanPackageMeta(source, nullptr);
    if (scan.catalog.main.size() + scan.catalog.clean.size() + scan.catalog.polish.size() >
        pkg.Index().size())
        __builtin_trap();  // every entry kept names a chunk of its own
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Exercise(bytes);
    Resign(bytes);
    Exercise(bytes);
    return 0;
}
