#pragma once
// Text values inside hand-written JSON (headers, manifests, log parameters).
#include <string>
#include <string_view>

// Copies a UTF-8 text for use between JSON quotes: tab, line feed, carriage
// return, double quote and backslash become two-character escapes; every
// other byte is copied unchanged.
std::string JsonEscapeText(std::string_view text);
