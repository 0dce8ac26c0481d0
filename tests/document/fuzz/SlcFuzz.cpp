// A whole project file (.slc): the archive, its manifest, recipes and geometry.
#include <OSD.hxx>

#include <cstddef>
#include <cstdint>

#include "document/OrvoVuvezaDoc.h"
#include "document/SlcFile.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OSD::SetSignal(Standard_False);
    OrvoLogService::Instance().SuspendFileSinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzsupport::FuzzInputFile(data, size, ".slc");
    COrvoVuvezaDoc doc;
    (void)LoadSlcFile(doc, plat::FromPath(path));
    return 0;
}
