#include "document/CadFilePrecheck.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Reads the instances "#id = TYPE(arg, arg, ...);" one character at a time,
// outside strings ('...' with '' inside) and comments (/* */), and keeps for
// every ORIENTED_EDGE the instance its fourth argument (the edge element)
// names. Only short prefixes are kept, so memory stays small for any file.
// A damaged file may hold a quote that the kernel's reader passes over; a
// scanner that takes quotes for plain characters reads such a file as the
// kernel does, so both kinds look at every file.
class OrientedEdgeScanner {
public:
    explicit OrientedEdgeScanner(bool strings) : strings_(strings) {}
    void Feed(std::string_view text) {
        for (const char c : text) Step(c);
    }
    const std::unordered_map<int64_t, int64_t>& Edges() const { return edges_; }
    const std::unordered_set<int64_t>& Instances() const { return instances_; }

private:
    static constexpr size_t kKeep = 64;  // characters of a head or argument kept

    void Step(char c) {
        if (inComment_) {
            if (prev_ == '*' && c == '/') inComment_ = false;
            prev_ = c == '*' ? '*' : '\0';
            return;
        }
        if (inString_) {
            if (c == '\'')
                inString_ = false;  // '' reopens at once below
            else
                return;
            prev_ = '\'';
            return;
        }
        if (prev_ == '/' && c == '*') {
            inComment_ = true;
            prev_ = '\0';
            return;
        }
        if (c == '\'' && strings_) {
            inString_ = true;
            if (depth_ == 1 && argIndex_ == 3) Keep(arg_, c);
            prev_ = c;
            return;
        }
        prev_ = c;
        if (c == ';') {
            EndInstance();
            return;
        }
        if (c == '(') {
            if (++depth_ == 1) argIndex_ = 0;
            return;
        }
        if (c == ')') {
            if (depth_ > 0) --depth_;
            return;
        }
        if (depth_ == 0) {
            if (!std::isspace(static_cast<unsigned char>(c))) Keep(head_, c);
            return;
        }
        if (depth_ == 1 && c == ',') {
            ++argIndex_;
            return;
        }
        if (depth_ == 1 && argIndex_ == 3 && !std::isspace(static_cast<unsigned char>(c)))
            Keep(arg_, c);
    }

    static void Keep(std::string& s, char c) {
        if (s.size() < kKeep) s.push_back(c);
    }

    // "#id" as a number, or -1.
    static int64_t Reference(const std::string& s, size_t from, size_t to) {
        if (from >= to || s[from] != '#' || to - from > 19) return -1;
        int64_t v = 0;
        for (size_t i = from + 1; i < to; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
            v = v * 10 + (s[i] - '0');
        }
        return from + 1 < to ? v : -1;
    }

    void EndInstance() {
        const size_t eq = head_.find('=');
        if (eq != std::string::npos) {
            const int64_t id = Reference(head_, 0, eq);
            if (id >= 0) instances_.insert(id);
        }
        if (eq != std::string::npos &&
            head_.compare(eq + 1, std::string::npos, "ORIENTED_EDGE") == 0) {
            const int64_t id = Reference(head_, 0, eq);
            const int64_t edge = Reference(arg_, 0, arg_.size());
            if (id >= 0 && edge >= 0) edges_[id] = edge;
        }
        head_.clear();
        arg_.clear();
        depth_ = 0;
        argIndex_ = 0;
    }

    std::unordered_map<int64_t, int64_t> edges_;  // oriented edge -> its edge element
    std::unordered_set<int64_t> instances_;       // every "#id =" of the file
    std::string head_, arg_;
    int depth_ = 0;
    int argIndex_ = 0;
    bool strings_;
    bool inString_ = false;
    bool inComment_ = false;
    char prev_ = '\0';
};

// True when following `refs` from no instance comes back to it.
bool GraphAcyclic(const std::unordered_map<int64_t, std::vector<int64_t>>& refs) {
    std::unordered_map<int64_t, int> state;  // 1 on the path, 2 done
    std::vector<std::pair<int64_t, size_t>> path;
    for (const auto& [start, unused] : refs) {
        if (state[start] == 2) continue;
        path.assign(1, {start, 0});
        state[start] = 1;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const auto it = refs.find(node);
            if (it == refs.end() || next >= it->second.size()) {
                state[node] = 2;
                path.pop_back();
                continue;
            }
            const int64_t to = it->second[next++];
            int& s = state[to];
            if (s == 1) return false;
            if (s == 0) {
                s = 1;
                path.emplace_back(to, 0);
            }
        }
    }
    return true;
}

// The parameter data of every directory entry of an IGES file: the columns
// 1 to 64 of the "P" lines, joined by their directory pointer (columns 66 to
// 72), with the parameter and record delimiters of the global section.
struct IgesParameters {
    char delimiter = ',';
    char recordEnd = ';';
    std::unordered_map<int64_t, std::string> byEntry;
};

IgesParameters ReadIgesParameters(std::string_view text) {
    IgesParameters out;
    bool firstGlobal = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 73) continue;
        if (line[72] == 'G' && firstGlobal) {
            firstGlobal = false;
            // "1H," and "1H;" name the delimiters when they differ from the defaults.
            if (line.substr(0, 2) == "1H" && line.size() > 2) out.delimiter = line[2];
            if (line.size() > 7 && line.substr(4, 2) == "1H") out.recordEnd = line[6];
        }
        if (line[72] != 'P') continue;
        int64_t entry = 0;
        bool any = false;
        for (const char c : line.substr(64, 8)) {
            if (c >= '0' && c <= '9') {
                entry = entry * 10 + (c - '0');
                any = true;
                if (entry > (int64_t(1) << 40)) break;
            }
        }
        if (any) out.byEntry[entry].append(line.substr(0, 64));
    }
    return out;
}

// The fields of one parameter record up to its record end, blanks removed.
std::vector<std::string> IgesFields(const std::string& record, char delimiter, char recordEnd) {
    std::vector<std::string> fields(1);
    for (const char c : record) {
        if (c == recordEnd) break;
        if (c == delimiter) {
            fields.emplace_back();
        } else if (c != ' ' && fields.back().size() < 32) {
            fields.back().push_back(c);
        }
    }
    return fields;
}

int64_t IgesInt(const std::string& field) {
    if (field.empty() || field.size() > 18) return -1;
    int64_t v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool Sound(const OrientedEdgeScanner& scanner) {
    const auto& edges = scanner.Edges();
    for (const auto& [edge, element] : edges)
        if (!scanner.Instances().count(element)) return false;
    // 0 unseen, 1 on the chain being followed, 2 known to end.
    std::unordered_map<int64_t, int> state;
    std::vector<int64_t> chain;
    for (const auto& [start, unused] : edges) {
        chain.clear();
        int64_t id = start;
        for (;;) {
            int& s = state[id];
            if (s == 1) return false;
            if (s == 2) break;
            const auto next = edges.find(id);
            if (next == edges.end()) {
                s = 2;
                break;
            }
            s = 1;
            chain.push_back(id);
            id = next->second;
        }
        for (const int64_t done : chain) state[done] = 2;
    }
    return true;
}

}  // namespace

bool StepTextOrientedEdgesSound(std::string_view text) {
    OrientedEdgeScanner withStrings(true), withoutStrings(false);
    withStrings.Feed(text);
    withoutStrings.Feed(text);
    return Sound(withStrings) && Sound(withoutStrings);
}

bool StepOrientedEdgesSound(const std::string& utf8Path) {
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in) return true;
    OrientedEdgeScanner withStrings(true), withoutStrings(false);
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        const std::string_view chunk(buffer.data(), size_t(in.gcount()));
        withStrings.Feed(chunk);
        withoutStrings.Feed(chunk);
    }
    return Sound(withStrings) && Sound(withoutStrings);
}

bool IgesTextCurveReferencesAcyclic(std::string_view text) {
    const IgesParameters params = ReadIgesParameters(text);
    std::unordered_map<int64_t, std::vector<int64_t>> refs;
    for (const auto& [entry, record] : params.byEntry) {
        const std::vector<std::string> f = IgesFields(record, params.delimiter, params.recordEnd);
        const int64_t type = IgesInt(f[0]);
        std::vector<int64_t> to;
        if (type == 102 && f.size() > 1) {
            const int64_t count = IgesInt(f[1]);
            for (int64_t i = 0; i < count && size_t(2 + i) < f.size(); ++i)
                to.push_back(IgesInt(f[2 + i]));
        } else if (type == 142 && f.size() > 4) {
            to.push_back(IgesInt(f[3]));  // the curve in the surface's parameter space
            to.push_back(IgesInt(f[4]));  // the curve in model space
        }
        for (const int64_t t : to)
            if (t > 0) refs[entry].push_back(t);
    }
    return GraphAcyclic(refs);
}

bool IgesCurveReferencesAcyclic(const std::string& utf8Path) {
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in) return true;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return IgesTextCurveReferencesAcyclic(text);
}
