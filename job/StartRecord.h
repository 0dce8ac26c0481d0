#pragma once
// The start parameters of an engraving run, recorded as a one-line JSON
// object in the OP record Machine/Start, and the four small field readers
// with which the run start and the replay read single fields back.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct StartResumeFrom {
    std::string slotType;  // "main", "dot", "clean" or "polish"
    int32_t layer = 0, pass = 0, polishPi = -1, region = 0;
};

struct StartParams {
    int32_t layerStart = 0, layerEnd = 0;
    int32_t hatchCount = 1;
    std::string ip;  // controller address
    int32_t port = 0;
    int32_t penNo = 0;
    int32_t markTimeoutSec = 0, moveTimeoutSec = 0;
    std::string kqmPath;  // UTF-8
    std::string folder;   // UTF-8
    bool bottomUp = false;
    std::optional<StartResumeFrom> resumeFrom;  // only for a resumed run
};

// What the run dialog showed at START, recorded beside the parameters.
struct StartUiState {
    int32_t slot = 0, slotEnd = 0, region = 0, regionEnd = 0;
    bool markMode = false;  // radio 1615
    int32_t part = 0;
    bool continueParts = false;
};

// The record. Every string value is escaped (quote, backslash, tab, line
// breaks), so the record is JSON whatever the paths hold; nothing is cut.
std::string BuildStartRecord(const StartParams& p);
// Inserts the ui suffix before the final '}' (when the text ends with one).
std::string AppendStartUiSuffix(std::string record, const StartUiState& ui);

// The first "key": anywhere in the text. The integer reader converts like
// strtol (base 10, blanks skipped), the number reader like strtod; a missing
// key, no digits or a value out of range gives `def`.
int32_t ReadJsonIntField(std::string_view text, std::string_view key, int32_t def);
double ReadJsonNumberField(std::string_view text, std::string_view key, double def);
// The first "key":" ; up to the next unescaped quote (the rest of the text
// when none). Every JSON escape is decoded; any other backslash is dropped
// and the next character taken as it is.
std::string ReadJsonStringField(std::string_view text, std::string_view key);
// The first "key":" ; up to the next quote, backslashes kept; empty when
// there is no closing quote.
std::string ReadJsonRawStringField(std::string_view text, std::string_view key);
