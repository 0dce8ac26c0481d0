/*
 * Turns DXF text into flat float lists. The entry function takes lines in pairs, a group code and
 * its value, and feeds each pair to a Reader, whose state says which entity the coordinates belong
 * to. Code 0 starts the next entity and is also the moment the previous one is stored, so Finish
 * has to follow the last pair to store what is still pending. A polyline's count comes from how
 * far the vertex list grew since it began.
 */
#include "job/DxfPreview.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr size_t kMaxValue = 127;

enum class State { Idle, Header, Vertex, Point, Skipped };

// One line from `pos`: without its LF, trailing CRs and spaces and leading
// spaces. False when no line is left.
bool NextLine(const char* data, size_t length, size_t& pos, std::string_view& line) {
    if (pos >= length) return false;
    const void* lf = std::memchr(data + pos, '\n', length - pos);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) : length;
    size_t b = pos, e = end;
    while (e > b && (data[e - 1] == '\r' || data[e - 1] == ' ')) --e;
    while (b < e && data[b] == ' ') ++b;
    line = std::string_view(data + b, e - b);
    pos = lf ? end + 1 : length;
    return true;
}

// Leading decimal integer as atoi reads it; anything else is 0. Saturates
// rather than overflowing.
int32_t ParseCode(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Held at the limit after every digit, so the next v * 10 fits in 64 bits however long the
        // text is: 99999999999 reads as 2147483647.
        if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(neg ? -v : v);
}

// Locale-independent; text that is no finite number reads as 0.
double ParseValue(std::string_view s) {
    // std::from_chars accepts a minus sign but no plus sign.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text after the number is ignored, so "1.5x" reads as 1.5.
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

// Float storage; values beyond float's range are held at its limit instead
// of overflowing the conversion.
float ToFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (!(v == v)) return 0.0f;
    if (v > kMax) return std::numeric_limits<float>::max();
    if (v < -kMax) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

double Round4(double v) {
    double r = std::round(v * 10000.0) / 10000.0;
    // For a huge v the product overflows to infinity; v is then kept unrounded.
    return std::isfinite(r) ? r : v;
}

bool NameIs(std::string_view a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

// Holds references to the caller's lists and appends to them directly, so they must outlive it.
class Reader {
public:
    Reader(std::vector<float>& vertices, std::vector<int32_t>& counts, double offsetX,
           double offsetY, std::vector<float>* points, double z, int32_t stride)
        : vertices_(vertices),
          counts_(counts),
          offX_(offsetX),
          offY_(offsetY),
          points_(points),
          z_(z),
          stride_(stride < 1 ? 1 : stride) {}

    void Group(int32_t code, std::string_view value) {
        if (code == 0) {
            Name(value);
            return;
        }
        switch (state_) {
            case State::Vertex:
            case State::Point:
                if (code == 10)
                    x_ = ParseValue(value);
                else if (code == 20)
                    y_ = ParseValue(value);
                else if (code == 30)
                    zv_ = ParseValue(value);
                break;
            case State::Header:
                if (code == 10) {
                    x_ = ParseValue(value);
                } else if (code == 20) {
                    y_ = ParseValue(value);
                    // Each code 20 completes a vertex with the last X read, because LWPOLYLINE
                    // lists its vertices as pairs in its own header.
                    Append(vertices_, x_, y_, z_);
                }
                break;
            case State::Idle:
            case State::Skipped:
                break;
        }
    }

    void Finish() {
        FinishEntity();
        ClosePolyline();
    }

private:
    void Append(std::vector<float>& list, double x, double y, double z) {
        list.push_back(ToFloat(Round4(x + offX_)));
        list.push_back(ToFloat(Round4(y + offY_)));
        list.push_back(ToFloat(z));
    }

    void FinishEntity() {
        if (state_ == State::Vertex) {
            Append(vertices_, x_, y_, zv_ + z_);
            // Cleared so that a following VERTEX without one of the codes gets 0 there, not this
            // vertex's value.
            x_ = y_ = zv_ = 0;
        } else if (state_ == State::Point && points_) {
            Append(*points_, x_, y_, zv_);
            x_ = y_ = zv_ = 0;
        }
    }

    // Closes the polyline begun last, once: vertices that ran on without a
    // SEQEND (into a POINT, a new POLYLINE or any other entity) still get
    // their count, so the counts always cover the vertex list exactly.
    void ClosePolyline() {
        if (!open_) return;
        open_ = false;
        // Three floats per vertex: growth from 30 to 42 floats gives a count of 4.
        size_t n = (vertices_.size() - start_) / 3;
        if (n > 0) counts_.push_back(static_cast<int32_t>(n));
    }

    void Name(std::string_view name) {
        // Must come first: the state still tells where the finished entity goes, and the last
        // vertex has to be in the list before ClosePolyline counts it.
        FinishEntity();
        if (NameIs(name, "POLYLINE") || NameIs(name, "3DPOLYLINE") || NameIs(name, "LWPOLYLINE")) {
            ClosePolyline();
            ++ordinal_;
            // With stride 3 the ordinals 1, 4 and 7 are kept, as 4 % 3 is 1. Stride 1 is tested
            // apart because no remainder by 1 is 1.
            if (stride_ > 1 && ordinal_ % stride_ != 1) {
                state_ = State::Skipped;
            } else {
                start_ = vertices_.size();
                open_ = true;
                state_ = State::Header;
            }
        } else if (NameIs(name, "VERTEX")) {
            // Later vertices find the state already at Vertex; after a skipped polyline it stays
            // Skipped, so its vertices are dropped.
            if (state_ == State::Header) state_ = State::Vertex;
        } else if (NameIs(name, "POINT")) {
            ClosePolyline();
            state_ = State::Point;
        } else {
            // SEQEND, LINE and everything else end the polyline and any point.
            ClosePolyline();
            state_ = State::Idle;
        }
    }

    std::vector<float>& vertices_;
    std::vector<int32_t>& counts_;
    double offX_, offY_;
    std::vector<float>* points_;
    double z_;
    int64_t stride_;
    State state_ = State::Idle;
    double x_ = 0, y_ = 0, zv_ = 0;
    int64_t ordinal_ = 0;
    // Size of the vertex list, in floats, when the open polyline began; not 0 when the caller's
    // list already held data.
    size_t start_ = 0;
    bool open_ = false;
};

}  // namespace

void ParseDxfEntitiesForPreview(const char* data, size_t length, std::vector<float>& vertices,
                                std::vector<int32_t>& counts, double offsetX, double offsetY,
                                std::vector<float>* points, double z, int32_t stride) {
    if (!data || length == 0) return;
    Reader reader(vertices, counts, offsetX, offsetY, points, z, stride);
    size_t pos = 0;
    std::string_view codeLine, value;
    while (NextLine(data, length, pos, codeLine)) {
        // A code without a value line ends the read; Finish still stores the entity before it.
        if (!NextLine(data, length, pos, value)) break;
        if (value.size() > kMaxValue) value = value.substr(0, kMaxValue);
        reader.Group(ParseCode(codeLine), value);
    }
    reader.Finish();
}
