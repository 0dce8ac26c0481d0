#pragma once
// The run report of a replay run (a JSON object written as fixed text, one
// member a line), the exit code of an unattended run and the command line
// that asks for one:
//
//   OrvoVuveza --replay-run <log> [--session n] [--mode nav|sim] [--report file]
//              [--no-doc] [--remap old=new]...
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <string>
#include <vector>

#include "replay/ReplayRun.h"

// 3 with an infrastructure error, else 0 when the run succeeded, else 2.
int ReplayExitCode(const ReplayRunResult& result);

// The report as UTF-8 text.
std::string WriteRunSummaryJson(const ReplayRunResult& result);

// Reads the replay-run arguments ("--replay-run" or "/replay-run" and the
// options after it; the session is 1-based on the command line; an unknown
// mode word means nav). False when the command line asks for no replay run.
bool ParseReplayRunArgs(const std::vector<std::wstring>& args, ReplayRunOptions& options,
                        std::wstring& error);

// The whole unattended run: runs the session, writes the report (through a
// ".tmp" file moved over it) when a report path is given, and returns the
// exit code.
int RunReplayFromCommandLine(ReplayRunner& runner, IReplayHost& host,
                             const ReplayRunOptions& options, ReplayRunResult& result);
