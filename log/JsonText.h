#pragma once
// Text values inside hand-written JSON (headers, manifests, log parameters,
// the analysis record, the engraving meta file).
#include <string>
#include <string_view>

// Which characters of a text become escapes. Every hand-written JSON text
// goes through JsonEscapeText; the rules differ only where a stored format
// needs its own.
enum class JsonEscapeRule {
    // Tab, line feed, carriage return, double quote and backslash become
    // two-character escapes; every other byte is copied unchanged. Log
    // parameters and scene manifests (read back by ReadJsonRawValue).
    Common,
    // Only double quote and backslash get a backslash; every other byte is
    // copied unchanged. The analysis record's one-line JSON
    // (EngravingParams::ToJson) and the run's resume checkpoint
    // (mfg_resume.json): their stored texts have always been written this
    // way and their readers expect nothing else.
    QuotesOnly,
    // Only backslash is doubled; every other byte, the double quote too, is
    // copied unchanged. The "source" text of the recipe file (.mfg), which
    // has always been stored this way.
    BackslashesOnly,
    // Double quote and backslash get a backslash, every other control
    // character (below 0x20, and 0x7F) becomes \u00XX, and invalid UTF-8
    // becomes U+FFFD. engraving_meta.json, which independent JSON readers
    // must always accept as valid UTF-8 JSON.
    Strict,
};

// Copies a UTF-8 text for use between JSON quotes under `rule`.
std::string JsonEscapeText(std::string_view text, JsonEscapeRule rule = JsonEscapeRule::Common);
