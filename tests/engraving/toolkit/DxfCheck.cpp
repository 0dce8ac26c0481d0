/*
 * Hands a DXF file to a Python script and turns the JSON it prints into a Result. Read runs the
 * script, ParseJson builds a JsonValue tree from the output, and Read then copies the keys it
 * knows out of that tree with Get and ToXyz. Parsing is recursive descent over one shared cursor,
 * so a step starts where the last one stopped. A non-zero exit, or output that is not a JSON
 * object, ends early with only the error text filled in.
 */
#include "DxfCheck.h"

#include <cstdlib>

#include "support/TestSupport.h"

namespace dxfcheck {

namespace {

// Refers to the caller's text, which must outlive the parser. After a false return from Str or
// Value the cursor may stand in mid-token and the output may be half filled, so callers give up at
// once.
struct Parser {
    const std::string& s;
    size_t i = 0;
    void Ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Leaves i alone on a mismatch, which lets Value try one word after another. compare clips at
    // the end of the text, so a cut-off "tru" simply differs from "true".
    bool Lit(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    // Appends to out without clearing it, so out has to start empty.
    bool Str(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return false;
                char e = s[i++];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    // Four hex digits become one to three UTF-8 bytes: 0041 gives 41, 00e9 gives
                    // C3 A9 and 20ac gives E2 82 AC.
                    case 'u': {
                        if (i + 4 > s.size()) return false;
                        unsigned v = std::stoul(s.substr(i, 4), nullptr, 16);
                        i += 4;
                        if (v < 0x80) {
                            out += static_cast<char>(v);
                        } else if (v < 0x800) {
                            out += static_cast<char>(0xC0 | (v >> 6));
                            out += static_cast<char>(0x80 | (v & 0x3F));
                        } else {
                            out += static_cast<char>(0xE0 | (v >> 12));
                            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                            out += static_cast<char>(0x80 | (v & 0x3F));
                        }
                        break;
                    }
                    // Covers the quote, backslash and slash, which stand for themselves.
                    default:
                        out += e;
                }
            } else {
                out += c;
            }
        }
        // The loop also stops when the text runs out; a string without its closing quote is
        // malformed.
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    // The first character after white space decides the kind, and nested values are read by
    // recursion. v must be fresh, because members, items and str are appended to.
    bool Value(JsonValue& v) {
        Ws();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++i;
            Ws();
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                Ws();
                std::string key;
                if (!Str(key)) return false;
                Ws();
                if (i >= s.size() || s[i] != ':') return false;
                ++i;
                JsonValue m;
                if (!Value(m)) return false;
                v.members.emplace_back(std::move(key), std::move(m));
                Ws();
                if (i < s.size() && s[i] == ',') {
                    // Another key must follow: in {"a":1,} the next Str meets the brace and fails.
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++i;
            Ws();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                JsonValue m;
                if (!Value(m)) return false;
                v.items.push_back(std::move(m));
                Ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            return Str(v.str);
        }
        if (Lit("true")) {
            v.kind = JsonValue::Bool;
            v.b = true;
            return true;
        }
        if (Lit("false")) {
            v.kind = JsonValue::Bool;
            v.b = false;
            return true;
        }
        if (Lit("null")) {
            v.kind = JsonValue::Null;
            return true;
        }
        // Numbers: the C locale is in force in the test process.
        const char* start = s.c_str() + i;
        char* end = nullptr;
        v.num = std::strtod(start, &end);
        // Nothing was consumed, so no value starts here. This also rejects [1,], where the bracket
        // follows the comma.
        if (end == start) return false;
        v.kind = JsonValue::Number;
        i += static_cast<size_t>(end - start);
        return true;
    }
};

// Coordinates that are absent stay 0, so [1, 2] becomes (1, 2, 0); items after the third are
// ignored.
Xyz ToXyz(const JsonValue& v) {
    Xyz p{0, 0, 0};
    for (size_t k = 0; k < 3 && k < v.items.size(); ++k) p[k] = v.items[k].num;
    return p;
}

}  // namespace

// Linear search in file order: with duplicate keys the first one wins. The pointer leads into this
// value's own members, and a value that is not an object has none, so it gives nullptr.
const JsonValue* JsonValue::Get(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

bool ParseJson(const std::string& text, JsonValue& out) {
    Parser p{text};
    if (!p.Value(out)) return false;
    // Only white space may follow the value; "{} x" is refused.
    p.Ws();
    return p.i == text.size();
}

Result Read(const std::filesystem::path& file) {
    Result r;
    std::string script = testsupport::SourcePath("tests/engraving/toolkit/dxf_check.py").string();
    std::string cmd = testsupport::Python() + " '" + script + "' '" + file.string() + "'";
    std::string out;
    int rc = testsupport::RunCommand(cmd, &out);
    JsonValue v;
    // A failed run is not parsed at all. "exit 0" in the error therefore means that the script
    // succeeded but its output was not a JSON object.
    if (rc != 0 || !ParseJson(out, v) || v.kind != JsonValue::Object) {
        r.error = "exit " + std::to_string(rc) + ": " + out;
        return r;
    }
    if (const JsonValue* e = v.Get("acadver")) r.acadver = e->str;
    // The kind test keeps a null from being read as 0; insunits then stays -1.
    if (const JsonValue* e = v.Get("insunits"); e && e->kind == JsonValue::Number)
        r.insunits = static_cast<int>(e->num);
    if (const JsonValue* e = v.Get("counts"))
        for (const auto& m : e->members) r.counts[m.first] = static_cast<int>(m.second.num);
    if (const JsonValue* e = v.Get("polylines"))
        for (const JsonValue& pl : e->items) {
            std::vector<Xyz> verts;
            for (const JsonValue& p : pl.items) verts.push_back(ToXyz(p));
            r.polylines.push_back(std::move(verts));
        }
    if (const JsonValue* e = v.Get("points"))
        for (const JsonValue& p : e->items) r.points.push_back(ToXyz(p));
    // Keys missing from the answer do not make the read fail, they leave their defaults.
    r.ok = true;
    return r;
}

}  // namespace dxfcheck
