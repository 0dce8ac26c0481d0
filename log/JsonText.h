#pragma once
// Text values inside hand-written JSON (headers, manifests, log parameters,
// the analysis record, the engraving meta file): the escaper that writes them
// and the string scanner that reads them back without building a tree.
#include <cstddef>
#include <string>
#include <string_view>

// Which characters of a text become escapes. Every hand-written JSON text
// goes through JsonEscapeText; the rules differ only where a stored format
// needs its own.
enum class JsonEscapeRule {
    // Tab, line feed, carriage return, double quote and backslash become
    // two-character escapes, every other control character (below 0x20, and
    // 0x7F) becomes \u00XX; every other byte is copied unchanged. Log
    // parameters, the analysis record, the resume checkpoint, the recipe
    // file and the scene manifest: any JSON reader takes them.
    Common,
    // Double quote and backslash get a backslash, every other control
    // character (below 0x20, and 0x7F) becomes \u00XX, and invalid UTF-8
    // becomes U+FFFD. engraving_meta.json, which independent JSON readers
    // must always accept as valid UTF-8 JSON.
    Strict,
};

// Copies a UTF-8 text for use between JSON quotes under `rule`.
std::string JsonEscapeText(std::string_view text, JsonEscapeRule rule = JsonEscapeRule::Common);

// The JSON text with every bare non-finite number that printf may have
// written outside strings ("inf", "-inf", "infinity", "nan", "-nan",
// "nan(...)", any case) replaced by null: such a token is no JSON and would
// make the whole record unreadable. Everything else is copied unchanged.
std::string JsonNonFiniteAsNull(std::string_view json);

// Position of the double quote that closes the string whose body starts at
// `from` (just after its opening quote), skipping escape pairs, so a value
// ending in an escaped backslash does not run on into the next member; npos
// when the text ends first.
size_t JsonStringEnd(std::string_view text, size_t from);

// What a backslash before a character that is no JSON escape (or a backslash
// that ends the text) gives.
enum class JsonUnknownEscape {
    DropBackslash,  // the character alone; a cut escape gives nothing
    KeepBackslash,  // backslash and character, as hand-written Windows paths mean
};

// Decodes a string body (the bytes between the quotes): \" \\ \/ \b \f \n \r
// \t and \uXXXX, surrogate pairs joined, into UTF-8. A lone surrogate gives
// U+FFFD; an unknown or cut escape follows `unknown`. `escapesValid`, when
// given, turns false for a \u without four hexadecimal digits (readers that
// refuse such a value).
std::string JsonDecodeString(std::string_view body, bool* escapesValid = nullptr,
                             JsonUnknownEscape unknown = JsonUnknownEscape::DropBackslash);

// JsonDecodeString for readers whose values are shown or compared: false,
// with `out` empty, when a \u escape gives no character (not four
// hexadecimal digits, or a surrogate without its partner), so such a value
// is never taken as its raw text or a replacement character.
bool JsonDecodeStringChecked(std::string_view body, std::string& out,
                             JsonUnknownEscape unknown = JsonUnknownEscape::DropBackslash);

// The decoded string whose body starts at `from`; it ends at its closing
// quote or at the end of the text.
std::string JsonReadStringFrom(std::string_view text, size_t from,
                               JsonUnknownEscape unknown = JsonUnknownEscape::DropBackslash);
