#pragma once
// Self-registration of the server. There is no registry here: the entries
// of the registration scripts go into a registration file of keys and
// values, the per-user one ($XDG_DATA_HOME/OrvoVuveza/shellhandlers.reg)
// after DllInstall with the user word, else the machine one beside the
// library ($ORVO_SHELLHANDLERS_MACHINE_DIR overrides its folder).
//
// Keys marked kept are never removed (only the named values the scripts
// wrote under them go); keys marked replaced are deleted whole before they
// are written and on unregistration; other keys go with their parent.
#include <map>
#include <string>

#include "shellhandlers/Com.h"

namespace shellreg {

// Key path ("HKCR\CLSID\{...}") -> value name ("@" for the default) -> data.
using RegistryFile = std::map<std::string, std::map<std::string, std::string>>;

// True for the command line that selects the user's scope: exactly the
// word 使用者 (letter case aside).
bool IsUserScopeWord(const wchar_t* commandLine);
// From now on for the rest of the process, registration goes to the user's
// file.
void SetUserScope();
// The file of the current scope.
std::string RegistrationFilePath();
// The library's own full path (%MODULE%).
std::string ModulePath();

// Applies the scripts to `file` (register) or takes them out (unregister).
void ApplyScripts(RegistryFile& file, const std::string& modulePath, bool install);

bool ReadRegistryFile(const std::string& path, RegistryFile& file);
bool WriteRegistryFile(const std::string& path, const RegistryFile& file);

// Read, apply, write the current scope's file: S_OK or E_FAIL.
HRESULT Register();
HRESULT Unregister();

}  // namespace shellreg
