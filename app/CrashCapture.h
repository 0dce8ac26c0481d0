#pragma once
// Crash capture and the recovery at the next start.
//
// Handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an alternate
// signal stack) and a terminate handler write the crash record into the
// crash folder: crash.dmp (the signal, a text back-trace and the process's
// memory map), copies of the session's trace file and journals,
// kvlog_path.txt, the open replay's marker as replay_path.txt and, last,
// crash_info.txt, whose presence marks the record.
// They use only stack buffers and async-signal-safe calls.
//
// A fault inside a guarded kernel call (an OCCT error handler is active on
// the thread) is not a crash: it goes on to OCCT's own handler, which turns
// it into the caller's Standard_Failure, and leaves no record.
#include <cstddef>
#include <functional>
#include <string>

#include "app/AppStartup.h"

// A terminate call or an abort ends the process with this exit code (a
// fault re-raises its signal with the default action instead).
inline constexpr int kCrashExitCode = 70;

// The 36 bytes of crash_info.txt.
inline constexpr char kCrashInfoText[] = "Orvo Zezidi crash\r\nver=Beta 1.0.13\r\n";
inline constexpr size_t kCrashInfoBytes = sizeof(kCrashInfoText) - 1;

// kvlog_path.txt: FF FE, then at most kCrashBufferBytes UTF-16 units.
inline constexpr size_t kKvlogPathFileMaxBytes = 2 + 2 * kCrashBufferBytes;

// Notes the session's trace file for the handlers: g_crashKvlogPath and the
// UTF-16LE image of kvlog_path.txt (both empty when the path does not fit).
void SetCrashKvlogPath(const std::wstring& path);
// Notes the live trace file (the log service's newest existing one) again,
// when there is one.
void RefreshCrashKvlogPath();
// Installs the handlers (keeping the previous ones for guarded kernel calls),
// the terminate handler and an alternate signal stack for this thread; warms
// up the back-trace so the handler does not load anything. From then on
// every thread the process starts runs with a 64 KiB alternate signal stack
// of its own (released when the thread ends), so a stack overflow on any of
// them writes the record too (not in sanitizer builds, whose runtime keeps
// its own signal stacks).
void InstallCrashHandlers();
// Gives the calling thread its own 64 KiB alternate signal stack. Nothing
// when the thread has one.
void EnsureCrashAltStack();
// Writes the crash record for `signal` (0: terminate). Async-signal-safe.
void WriteCrashArtifacts(int signal);

// The live trace path from kvlog_path.txt's bytes (at most
// kKvlogPathFileMaxBytes are looked at); empty when it holds none.
std::wstring DecodeKvlogPathFile(const std::string& bytes);

// The recovery at the next start. `buildPackage` builds the debug package
// (crash = true) from the dump, trace and journal paths (each may be empty)
// and answers its path, empty on failure.
using CrashPackageBuilder = std::function<std::wstring(
    const std::wstring& dumpPath, const std::wstring& kvlogPath, const std::wstring& rlogPath)>;
void RecoverCrashRecord(const std::wstring& crashFolder, const CrashPackageBuilder& buildPackage);
