/*
 * Scans the text of a STEP file for ORIENTED_EDGE instances and tells whether the references
 * between them can be followed to an end. The scanner is a state machine fed in pieces of any
 * size; at each semicolon it files what it kept of the instance into a map of edges and a set of
 * ids. The verdict is drawn only after the last piece, because an instance may name one defined
 * later in the text.
 */
#include "document/StepPrecheck.h"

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
class OrientedEdgeScanner {
public:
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
        if (c == '\'') {
            inString_ = true;
            // The quote marks the argument as a string, so a # after it cannot pass for a
            // reference.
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
            // Commas count at depth 1 only: in ORIENTED_EDGE('',*,*,#12,.T.) three of them lead to
            // index 3 and #12, while those in a nested list are passed over.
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
        // The hash and at most 18 digits keep the value below 10^18, so it cannot overflow
        // int64_t.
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
            // Ids of every type are recorded, because edge elements are looked up among them.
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
        // Resetting the depth as well keeps an unbalanced parenthesis from spilling into the next
        // instance.
        depth_ = 0;
        argIndex_ = 0;
    }

    std::unordered_map<int64_t, int64_t> edges_;  // oriented edge -> its edge element
    std::unordered_set<int64_t> instances_;       // every "#id =" of the file
    std::string head_, arg_;
    int depth_ = 0;
    int argIndex_ = 0;
    bool inString_ = false;
    bool inComment_ = false;
    char prev_ = '\0';
};

// True when every edge element is defined in the text and no chain of oriented edges returns to
// itself. Without oriented edges the answer is true.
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
            // With #1 naming #2 and #2 naming #1, both are marked 1 and the third step meets #1
            // again: a loop.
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
        // Marking the whole chain as ending lets later starts stop on it, so each edge is followed
        // once.
        for (const int64_t done : chain) state[done] = 2;
    }
    return true;
}

}  // namespace

bool StepTextOrientedEdgesSound(std::string_view text) {
    OrientedEdgeScanner scanner;
    scanner.Feed(text);
    return Sound(scanner);
}

bool StepOrientedEdgesSound(const std::string& utf8Path) {
    std::ifstream in(utf8Path, std::ios::binary);
    // A file that cannot be opened passes; only text that was read can fail the check.
    if (!in) return true;
    OrientedEdgeScanner scanner;
    std::vector<char> buffer(1 << 16);
    // The last read usually falls short and sets the fail state, so gcount decides whether its
    // characters are still fed.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        scanner.Feed(std::string_view(buffer.data(), size_t(in.gcount())));
    return Sound(scanner);
}
