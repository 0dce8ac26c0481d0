/*
 * Carries a replay run from command-line words to an exit code and a JSON report.
 * ParseReplayRunArgs fills the options, RunReplayFromCommandLine hands them to RunReplaySession,
 * and the result that comes back feeds both WriteRunSummaryJson and ReplayExitCode. The report is
 * assembled as text from ready-made JSON fragments. Sessions count from 0 inside and from 1 on the
 * command line and in the report, so the shift by one happens on both ways.
 */
#include "replay/ReplayReport.h"

#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/ReplayJson.h"

namespace {

// The null is a bare JSON word, so a reader can tell no text from a string.
std::string OrNull(const std::wstring& text) {
    return text.empty() ? "null" : JsonQuoteWide(text);
}

std::string Array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + JsonQuote(items[k]);
    return out + "]";
}

std::string Array(const std::vector<std::wstring>& items) {
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k ? "," : "") + JsonQuoteWide(items[k]);
    return out + "]";
}

}  // namespace

int ReplayExitCode(const ReplayRunResult& r) {
    // Tested first, so an infrastructure error decides the code whatever success says.
    if (!r.infraError.empty()) return 3;
    return r.success ? 0 : 2;
}

std::string WriteRunSummaryJson(const ReplayRunResult& r) {
    // The second half of each pair is pasted in as it stands, so it must already be valid JSON
    // with strings quoted and escaped. The order here is the order in the report.
    const std::vector<std::pair<const char*, std::string>> members = {
        {"schema", "1"},
        {"run_id", JsonQuoteWide(r.runId)},
        {"app_version", "\"Beta 1.0.13\""},
        {"kvlog", JsonQuoteWide(r.kvlogPath)},
        {"session", std::to_string(r.session + 1)},
        {"mode", std::string("\"") + ReplayModeWord(r.mode) + "\""},
        {"replay_status", std::string("\"") + ReplayResultName(r.result) + "\""},
        {"ok", r.success ? "true" : "false"},
        {"exit_code", std::to_string(ReplayExitCode(r))},
        {"infra_error", OrNull(r.infraError)},
        {"steps", "{ \"total\": " + std::to_string(r.stepsTotal) + ", \"done\": " +
                      std::to_string(r.stepsDone) + ", \"failed\": " + Array(r.failedSteps) +
                      ", \"unregistered\": " + Array(r.unregisteredSteps) + " }"},
        {"output_folders", Array(r.outputFolders)},
        {"prompts", Array(r.prompts)},
        {"ops_seen", Array(r.opsSeen)},
        {"divergence", OrNull(r.divergence)},
        {"doc", "{ \"path\": " + JsonQuoteWide(r.docPath) +
                    ", \"loaded\": " + (r.docLoaded ? "true" : "false") +
                    ", \"resume_after_line\": " + std::to_string(r.resumeAfterLine) + " }"},
        {"run_log", JsonQuoteWide(r.runLog)},
        {"started", JsonQuoteWide(r.started)},
        {"ended", JsonQuoteWide(r.ended)},
    };
    std::string out = "{\n";
    for (size_t k = 0; k < members.size(); ++k) {
        out += "  \"";
        out += members[k].first;
        out += "\": ";
        out += members[k].second;
        if (k + 1 < members.size()) out += ",";
        out += "\n";
    }
    return out + "}\n";
}

bool ParseReplayRunArgs(const std::vector<std::wstring>& args, ReplayRunOptions& options,
                        std::wstring& error) {
    // Clears options left from an earlier call. error is not cleared; it is set only by a bad
    // --session or --remap, and parsing goes on after that.
    options = ReplayRunOptions{};
    options.unattended = true;
    options.loadDocument = true;
    bool requested = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::wstring& a = args[k];
        // An option that needs a value but comes last matches no branch and is ignored; a trailing
        // --replay-run still asks for a run, with an empty log path.
        const bool hasValue = k + 1 < args.size();
        if (a == L"--replay-run" || a == L"/replay-run") {
            requested = true;
            if (hasValue) options.logPath = args[++k];
        } else if (a == L"--session" && hasValue) {
            // "--session 2" gives index 1, while 0 gives -1, which the run takes as the last
            // session with steps. The fallback sits one below INT32_MAX, so the later + 1 still
            // fits.
            size_t used = 0;
            const long long n = plat::ParseInt64(std::wstring_view(args[++k]), &used);
            // A session that is no number names none: the run then ends
            // with SessionOutOfRange instead of replaying another session.
            options.sessionIndex = used ? plat::ClampToInt32(n - 1) : INT32_MAX - 1;
            if (!used) error = L"--session: not a number: " + args[k];
        } else if (a == L"--mode" && hasValue) {
            // Case does not matter. synth and real are accepted here, but the run turns them down
            // with an infrastructure error, which makes the exit code 3.
            const std::wstring word = plat::AsciiLower(std::wstring_view(args[++k]));
            options.mode = word == L"sim"     ? ReplaySendSim
                           : word == L"synth" ? ReplaySendSynth
                           : word == L"real"  ? ReplaySendReal
                                              : ReplaySendNav;
        } else if (a == L"--report" && hasValue) {
            options.reportPath = args[++k];
        } else if (a == L"--no-doc") {
            options.loadDocument = false;
        } else if (a == L"--remap" && hasValue) {
            const std::wstring& pair = args[++k];
            // Splits at the first equals sign: "a=b=c" maps a to "b=c". An empty old path is
            // refused, an empty new one is accepted.
            const size_t eq = pair.find(L'=');
            if (eq == std::wstring::npos || eq == 0) {
                error = L"--remap needs old=new: " + pair;
            } else {
                options.remapPairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
            }
        }
    }
    return requested;
}

int RunReplayFromCommandLine(ReplayRunner& runner, IReplayHost& host,
                             const ReplayRunOptions& options, ReplayRunResult& result) {
    // The returned bool is not needed, since result holds the outcome. A failed run gets its
    // report too.
    RunReplaySession(runner, host, options, result, nullptr);
    if (!options.reportPath.empty()) {
        const std::filesystem::path target = plat::ToPath(options.reportPath);
        std::filesystem::path tmp = target;
        // Added to the full name, so out.json is staged as out.json.tmp in the same folder.
        tmp += ".tmp";
        // The move happens only after a successful write, so a failed one leaves an earlier report
        // in place.
        if (plat::WriteFileAtomic(tmp, WriteRunSummaryJson(result))) plat::MoveReplace(tmp, target);
    }
    return ReplayExitCode(result);
}
