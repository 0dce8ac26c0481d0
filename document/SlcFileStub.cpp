// Placeholder until the project file reader and writer exist: every save
// and load fails without a message. Replaced by the project file's own .cpp.
#include "document/SlcFile.h"

bool SaveSlcFile(COrvoVuvezaDoc&, const std::wstring&) {
    return false;
}
bool LoadSlcFile(COrvoVuvezaDoc&, const std::wstring&) {
    return false;
}
