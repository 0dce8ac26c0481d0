// Model import of one STL file through the Import command's function.
#include "tests/document/fuzz/ModelImportFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::SetUpModelImport();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzsupport::ImportModelBytes(data, size, ".stl");
}
