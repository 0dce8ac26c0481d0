#pragma once
// Packages taken apart and put together again, for tests that change one
// field and need the rest (and, on request, the signature) to stay right.
#include <cstdint>
#include <string>
#include <vector>

#include "job/SlcxFormat.h"

namespace jobtest {

struct SlcxParts {
    uint32_t version = 1;
    std::string header, extra;
    std::vector<SlcxIndexEntry> index;
    std::string payload;
};

SlcxParts SplitPackage(const std::string& bytes);
// Reassembles; with resign the signature digits are computed afresh.
std::string JoinPackage(const SlcxParts& parts, bool resign);

// Deterministic bytes: compressible text when `text`, else noise.
std::string TestBytes(size_t size, uint32_t seed, bool text);

}  // namespace jobtest
