// Tracing of one hatch line over a depth grid (TexHatchLines.h).
#include "engraving/texcore/TexHatchLines.h"

#include <algorithm>
#include <cmath>

namespace {

// The range checks run on the double, before the cast, because converting a huge value to int32_t
// is undefined. 2.5 gives 3, -0.4 gives 0, and with size 100 a value of 250 gives 99. Needs size
// >= 1.
inline int32_t CellIndex(double v, int32_t size) {
    const double f = std::floor(v + 0.5);
    if (!(f >= 0.0)) return 0;  // also NaN
    if (f > static_cast<double>(size - 1)) return size - 1;
    return static_cast<int32_t>(f);
}

struct CellRef {
    int32_t i = 0, j = 0;
    // Row-major. The row is widened to size_t before the product, so a large grid does not
    // overflow 32 bits.
    size_t Index(int32_t width) const { return static_cast<size_t>(j) * width + i; }
};

inline CellRef CellOf(double x, double y, int32_t w, int32_t h) {
    return {CellIndex(x, w), CellIndex(y, h)};
}

inline double LineLength(double dx, double dy) {
    return std::sqrt(dx * dx + dy * dy);
}

// Depth of the first marked cell met walking from t towards tTowards in
// steps of one cell; the depth at tTowards when none is marked.
float DepthAtSpanEnd(double x0, double y0, double dx, double dy, double t, double tTowards,
                     int32_t w, int32_t h, const uint8_t* mask, const float* depths) {
    // Needed because span ends lie on cell borders, where rounding may pick the unmarked
    // neighbour. With cells 3 to 5 marked along +x, the span ends at 5.5, which rounds to cell 6;
    // one step back, 4.5 rounds to cell 5 and its depth is taken.
    const double L = LineLength(dx, dy);
    if (L > 1e-12) {
        const double step = 1.0 / L;
        if (tTowards >= t) {
            for (; t <= tTowards; t += step) {
                const size_t c = CellOf(x0 + t * dx, y0 + t * dy, w, h).Index(w);
                if (mask[c] != 0) return depths[c];
            }
        } else {
            for (; t >= tTowards; t -= step) {
                const size_t c = CellOf(x0 + t * dx, y0 + t * dy, w, h).Index(w);
                if (mask[c] != 0) return depths[c];
            }
        }
    }
    // Also reached when the line has no length, or when the steps straddle tTowards without
    // landing on it. The mask is not consulted here.
    return depths[CellOf(x0 + tTowards * dx, y0 + tTowards * dy, w, h).Index(w)];
}

// The span writer shared by both emitters; Sink supplies Begin, Vertex, End
// and tells whether the one-vertex-jump break applies.
template <class Sink>
class SpanWriter {
public:
    // layer, rules and sink are kept by reference and must outlive the writer. For a line of no
    // length the unit direction stays (0, 0), and the divisions by L_ elsewhere are guarded the
    // same way.
    SpanWriter(const GridLayerView& layer, const SpanRules& rules, double x0, double y0, double dx,
               double dy, double offX, double offY, Sink& sink)
        : layer_(layer),
          rules_(rules),
          x0_(x0),
          y0_(y0),
          dx_(dx),
          dy_(dy),
          offX_(offX),
          offY_(offY),
          sink_(sink) {
        L_ = LineLength(dx, dy);
        if (L_ > 1e-12) {
            ux_ = dx / L_;
            uy_ = dy / L_;
        }
    }

    // Settles the length, the inset depth points and the number of pieces, then feeds AddVertex
    // from one end to the other. startDepth must belong to the end written first.
    void Write(double tStart, double tEnd, bool reverse, float startDepth) {
        const DepthGrid& g = *layer_.grid;
        const int32_t w = g.width, h = g.height;
        // sizeX spans the w - 1 gaps between cell centres: 10 mm over 101 columns is 0.1 mm per
        // cell, so 20 cells make 2 mm. The X pitch serves for both directions.
        const double cellMm = g.sizeX / static_cast<double>(w <= 1 ? w : w - 1);
        const double length = cellMm * (tEnd - tStart) * L_;
        if (rules_.minLen > length) return;
        mid_ = (tStart + tEnd) / 2;
        // Positions stay at the span ends, but depths are read 0.49 cell further in, clear of the
        // border: for a span 2.5 to 5.5 they come from 2.99 and 5.01, cells 3 and 5.
        const double inset = L_ > 1e-12 ? 0.49 / L_ : 0.0;
        const double tA = tStart + inset;
        double tB = tEnd - inset;
        // In a span of 0.98 cell or less the two inset points would meet or cross, so the far
        // depth is read at the middle.
        if (!(tB > tA)) tB = mid_;
        int32_t n = 1;
        const bool subdivide = SpanNeedsSubdivision(x0_, y0_, dx_, dy_, tStart, tEnd, tA, tB,
                                                    rules_.step, length, w, h, layer_.depths, n);
        // A mapped span is always split, even where its depth runs straight, so that AddVertex can
        // compare output positions step by step. A 0.6 mm span at step 0.5 comes back with n = 1
        // and gets ceil(1.2) = 2 pieces.
        if (g.mapped && n < 2)
            n = std::max<int32_t>(2, static_cast<int32_t>(std::ceil(length / rules_.step)));
        havePrev_ = false;
        lastStep_ = -1.0;
        open_ = false;
        remembered_ = startDepth;
        // On a mapped grid the first AddVertex opens the polyline, by the same path that reopens
        // one after a break.
        if (!g.mapped) Begin();
        if (subdivide || g.mapped) {
            const double G = (tEnd - tStart) / n;
            if (!reverse) {
                // The first argument places the vertex, the second says where its depth is read;
                // they differ only at the two span ends.
                AddVertex(tStart, tA);
                for (int32_t k = 1; k < n; ++k) AddVertex(tStart + k * G, tStart + k * G);
                AddVertex(tEnd, tB);
            } else {
                AddVertex(tEnd, tB);
                for (int32_t k = n - 1; k >= 1; --k) AddVertex(tStart + k * G, tStart + k * G);
                AddVertex(tStart, tA);
            }
        } else if (!reverse) {
            AddVertex(tStart, tA);
            AddVertex(tEnd, tB);
        } else {
            AddVertex(tEnd, tB);
            AddVertex(tStart, tA);
        }
        End();
    }

private:
    // Clearing the previous vertex and step keeps the jump test from measuring across two
    // polylines. remembered_ is left alone, so the last known depth carries over a break.
    void Begin() {
        sink_.Begin();
        open_ = true;
        havePrev_ = false;
        lastStep_ = -1.0;
    }
    void End() {
        if (!open_) return;
        sink_.End();
        open_ = false;
    }

    void AddVertex(double tPos, double tDepth) {
        const DepthGrid& g = *layer_.grid;
        const int32_t w = g.width, h = g.height;
        const double px = x0_ + tDepth * dx_, py = y0_ + tDepth * dy_;
        size_t cell = CellOf(px, py, w, h).Index(w);
        // An unmarked cell can still be hit, for instance in a joined gap. Up to three cells
        // towards the span middle are tried; if none is marked, the vertex takes the last marked
        // depth, or startDepth before there is one.
        if (layer_.mask[cell] == 0 && L_ > 1e-12) {
            const double s = tDepth <= mid_ ? 1.0 : -1.0;
            for (int k = 1; k <= 3; ++k) {
                const size_t c = CellOf(px + k * s * ux_, py + k * s * uy_, w, h).Index(w);
                if (layer_.mask[c] != 0) {
                    cell = c;
                    break;
                }
            }
        }
        float depth = remembered_;
        if (layer_.mask[cell] != 0) {
            depth = layer_.depths[cell];
            remembered_ = depth;
        }
        const GridPoint p = g.GridToWorld(x0_ + tPos * dx_, y0_ + tPos * dy_,
                                          static_cast<double>(depth), offX_, offY_);
        if (g.mapped && havePrev_) {
            const double d = std::hypot(p.x - prevX_, p.y - prevY_);
            const double M = lastStep_;
            const double st = rules_.step;
            // With step 0.5, a jump over 2 mm breaks at once. One over 1 mm breaks only if it
            // exceeds three times the last step: 1.1 mm breaks after 0.3 mm but not after 0.4 mm.
            bool brk = d > 4 * st || (M > 1e-6 && d > 2 * st && d > 3 * M);
            // lastStep_ is negative until a polyline has its first accepted step, so the ratio
            // test cannot judge that step; this sink uses a limit of 2.5 steps instead.
            if (Sink::kBreakFirstJump && M < 0 && d > 2.5 * st) brk = true;
            if (brk)
                End();
            else
                lastStep_ = d;
        }
        // Must come before havePrev_ is set, since Begin clears it. After a break the current
        // vertex starts the new polyline, so no vertex is dropped.
        if (!open_) Begin();
        havePrev_ = true;
        prevX_ = p.x;
        prevY_ = p.y;
        sink_.Vertex(p.x, p.y, p.z);
    }

    const GridLayerView& layer_;
    const SpanRules& rules_;
    double x0_, y0_, dx_, dy_, offX_, offY_;
    Sink& sink_;
    // mid_ is set by Write for each span and tells AddVertex which way is inward.
    double L_ = 0.0, ux_ = 0.0, uy_ = 0.0, mid_ = 0.0;
    bool open_ = false, havePrev_ = false;
    double prevX_ = 1e30, prevY_ = 1e30, lastStep_ = -1.0;
    float remembered_ = 0.0f;
};

// The stream emitter: text into the shared buffer, flushed at 8 MiB; a polyline
// of one vertex stays.
struct GridLineEmitter {
    static constexpr bool kBreakFirstJump = false;
    DxfTextBuffer& buffer;
    int64_t& count;
    VertexBox& box;
    void Begin() {
        AppendDxfPolylineStart(buffer.text());
        // Flushing happens at a polyline's start and end, not between vertices. The start may thus
        // already be gone from the buffer when End runs.
        buffer.FlushIfFull();
    }
    void Vertex(double x, double y, double z) {
        box.Add(x, y);
        AppendDxfVertex(buffer.text(), x, y, z);
    }
    void End() {
        AppendDxfSeqend(buffer.text());
        buffer.FlushIfFull();
        ++count;
    }
};

// Region sink: a polyline left with fewer than two vertices is cut away.
struct RegionTextSink {
    static constexpr bool kBreakFirstJump = true;
    std::string& text;
    int64_t& count;
    VertexBox& box;
    // Text length before the polyline began; End cuts back to it, so nothing else may append to
    // this text between Begin and End.
    size_t mark = 0;
    int32_t vertices = 0;
    void Begin() {
        mark = text.size();
        vertices = 0;
        AppendDxfPolylineStart(text);
    }
    void Vertex(double x, double y, double z) {
        box.Add(x, y);
        // Only vertices that AppendDxfVertex reports with true count towards the minimum of two.
        if (AppendDxfVertex(text, x, y, z)) ++vertices;
    }
    void End() {
        if (vertices < 2) {
            text.resize(mark);
            return;
        }
        AppendDxfSeqend(text);
        ++count;
    }
};

}  // namespace

void VertexBox::Add(double x, double y) {
    // The box starts inverted, so the first point sets both limits. The stored limit is the first
    // argument on purpose: with NaN as the second, std::min and std::max return the first and the
    // box is unchanged.
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

// t0 and t1 must hold the wanted range on entry and are narrowed one axis at a time, so they may
// already have changed when false is returned.
bool ClipLineToGrid(double x0, double y0, double dx, double dy, int32_t width, int32_t height,
                    double& t0, double& t1) {
    const double origin[2] = {x0, y0}, dir[2] = {dx, dy};
    const double size[2] = {static_cast<double>(width), static_cast<double>(height)};
    for (int a = 0; a < 2; ++a) {
        if (std::fabs(dir[a]) > 1e-12) {
            const double ta = (0.0 - origin[a]) / dir[a];
            const double tb = (size[a] - 1.0 - origin[a]) / dir[a];
            // The inner min and max order the two crossings for either sign of the direction. With
            // x0 = -10, dx = 2 and width 101, they are 5 and 55.
            t0 = std::max(t0, std::min(ta, tb));
            t1 = std::min(t1, std::max(ta, tb));
        } else if (origin[a] < 0.0 || origin[a] > size[a] - 1.0) {
            return false;
        }
    }
    return t1 - t0 >= 1e-12;
}

void CollectDepthSpans(double x0, double y0, double dx, double dy, double t0, double t1,
                       int32_t width, int32_t height, const uint8_t* mask, const float* depths,
                       std::vector<DepthSpan>& spans) {
    spans.clear();
    if (width < 1 || height < 1) return;
    const CellRef start = CellOf(x0 + t0 * dx, y0 + t0 * dy, width, height);
    int32_t i = start.i, j = start.j;
    const int32_t stepX = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
    const int32_t stepY = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    // 1e30 stands for a border that is never reached, so an axis without movement is not stepped.
    double tMaxX = 1e30, tDeltaX = 1e30, tMaxY = 1e30, tDeltaY = 1e30;
    if (std::fabs(dx) >= 1e-12) {
        // Cell borders lie at half coordinates because centres are whole numbers. With x0 = 0, dx
        // = 2 and i = 0 the first border is at t = 0.25, and the next follow every 0.5.
        tMaxX = ((stepX > 0 ? i + 0.5 : i - 0.5) - x0) / dx;
        tDeltaX = 1.0 / std::fabs(dx);
    }
    if (std::fabs(dy) >= 1e-12) {
        tMaxY = ((stepY > 0 ? j + 0.5 : j - 0.5) - y0) / dy;
        tDeltaY = 1.0 / std::fabs(dy);
    }
    double t = t0;
    bool open = false;
    double openAt = 0.0;
    bool ended = false;
    while (i >= 0 && i < width && j >= 0 && j < height) {
        const double tNext = std::min(t1, std::min(tMaxX, tMaxY));
        const bool marked = mask[static_cast<size_t>(j) * width + i] != 0;
        if (marked && !open) {
            open = true;
            openAt = t;
        } else if (!marked && open) {
            // The depths are placeholders, filled in once the walk is over.
            spans.push_back({openAt, t, 0.0f, 0.0f});
            open = false;
        }
        if (tNext >= t1 - 1e-12) {
            if (open) spans.push_back({openAt, t1, 0.0f, 0.0f});
            open = false;
            ended = true;
            break;
        }
        t = tNext;
        // On a tie, a line through a cell corner, x moves first and the cell between is visited
        // with zero length. If unmarked, it splits the span with no gap, which the joining below
        // can close.
        if (tMaxY < tMaxX) {
            tMaxY += tDeltaY;
            j += stepY;
        } else {
            tMaxX += tDeltaX;
            i += stepX;
        }
    }
    // The walk left the grid before t1; t is then the border where it left.
    if (!ended && open) spans.push_back({openAt, t, 0.0f, 0.0f});

    for (DepthSpan& s : spans) {
        const double mid = (s.tStart + s.tEnd) / 2;
        s.zStart = DepthAtSpanEnd(x0, y0, dx, dy, s.tStart, mid, width, height, mask, depths);
        s.zEnd = DepthAtSpanEnd(x0, y0, dx, dy, s.tEnd, mid, width, height, mask, depths);
    }
    // Also protects the final resize, which would otherwise create a span out of an empty list.
    if (spans.size() < 2) return;
    const double L = LineLength(dx, dy);
    // g is one cell and m two cells in units of t: for a direction of (3, 4), L is 5, so they are
    // 0.2 and 0.4.
    const double g = L > 1e-9 ? 1.0 / L : 0.0;
    const double m = L > 1e-9 ? 2.0 / L : 0.0;
    size_t kept = 0;
    for (size_t k = 1; k < spans.size(); ++k) {
        // Joins in place: kept stays behind k, so no unread span is overwritten. A joined span
        // takes over the new end depth, and the next neighbour is compared with that.
        DepthSpan& prev = spans[kept];
        const DepthSpan& s = spans[k];
        if (std::fabs(s.zStart - prev.zEnd) <= 0.005f && s.tStart - prev.tEnd <= g &&
            prev.tEnd - prev.tStart >= m && s.tEnd - s.tStart >= m) {
            prev.tEnd = s.tEnd;
            prev.zEnd = s.zEnd;
        } else {
            spans[++kept] = s;
        }
    }
    spans.resize(kept + 1);
}

bool SpanNeedsSubdivision(double x0, double y0, double dx, double dy, double tStart, double tEnd,
                          double tA, double tB, double step, double length, int32_t width,
                          int32_t height, const float* depths, int32_t& count) {
    count = 1;
    // At step 0.5 a span of up to 0.75 mm stays in one piece.
    if (step < 1e-9 || length <= 1.5 * step) return false;
    const double nd = std::ceil(length / step);
    // A span is at most a grid diagonal long; the cap only guards absurd steps.
    const int32_t n = nd > 1e7 ? 10000000 : std::max<int32_t>(1, static_cast<int32_t>(nd));
    // Set before the depths are compared, so a false result below can still hand back n > 1; the
    // span writer splits mapped spans by it.
    count = n;
    if (n <= 1) return false;
    const float dA = depths[CellOf(x0 + tA * dx, y0 + tA * dy, width, height).Index(width)];
    const float dB = depths[CellOf(x0 + tB * dx, y0 + tB * dy, width, height).Index(width)];
    for (int32_t i = 1; i < n; ++i) {
        const double f = static_cast<double>(i) / n;
        const double t = tStart + (tEnd - tStart) * f;
        const float d = depths[CellOf(x0 + t * dx, y0 + t * dy, width, height).Index(width)];
        // With dA = 1.0, dB = 2.0 and n = 4, the first inner step expects 1.25, so a cell depth of
        // 1.26 already asks for subdivision.
        const float line = static_cast<float>(dA + f * (dB - dA));
        if (std::fabs(d - line) > 0.005f) return true;
    }
    return false;
}

void EmitGridHatchLine(const GridLayerView& layer, double x0, double y0, double dx, double dy,
                       double tStart, double tEnd, bool reverse, float startDepth, double offsetX,
                       double offsetY, const SpanRules& rules, DxfTextBuffer& buffer,
                       int64_t& polylineCount, VertexBox& box) {
    // The span is taken as given, without clipping or mask walk; the sink refers directly to the
    // caller's count and box.
    GridLineEmitter sink{buffer, polylineCount, box};
    SpanWriter<GridLineEmitter> writer(layer, rules, x0, y0, dx, dy, offsetX, offsetY, sink);
    writer.Write(tStart, tEnd, reverse, startDepth);
}

// layer and rules are copied, but offsets is kept by reference and must outlive the emitter with
// its size unchanged, since the per-region lists are sized from it here.
RegionLineEmitter::RegionLineEmitter(const GridLayerView& layer, const SpanRules& rules,
                                     double spacing, const std::vector<Point2D>& offsets)
    : layer_(layer), rules_(rules), spacing_(spacing), offsets_(offsets) {
    texts_.resize(offsets.size());
    counts_.assign(offsets.size(), 0);
    boxes_.assign(offsets.size(), VertexBox{});
}

// Uses the emitter's own span list, so these calls must not overlap, even for different regions.
void RegionLineEmitter::HatchLine(int32_t regionIndex, double x0, double y0, double dx, double dy,
                                  double t0, double t1, bool reverse) {
    HatchLine(regionIndex, x0, y0, dx, dy, t0, t1, reverse, spans_);
}

void RegionLineEmitter::HatchLine(int32_t regionIndex, double x0, double y0, double dx, double dy,
                                  double t0, double t1, bool reverse,
                                  std::vector<DepthSpan>& spans) {
    if (regionIndex < 0 || static_cast<size_t>(regionIndex) >= offsets_.size()) return;
    const DepthGrid& g = *layer_.grid;
    const int32_t w = g.width, h = g.height;
    // A mapped grid skips the clipping, so the caller's t0 and t1 are used as they are.
    if (!g.mapped && !ClipLineToGrid(x0, y0, dx, dy, w, h, t0, t1)) return;
    CollectDepthSpans(x0, y0, dx, dy, t0, t1, w, h, layer_.mask, layer_.depths, spans);
    if (spans.empty()) return;
    const double L = LineLength(dx, dy);
    // The snapping reach is the hatch spacing in cells plus 5: 0.5 mm on 101 columns over 10 mm
    // gives 5 + 5 = 10 cells. Without a usable width it is 15.
    const double cells = g.sizeX > 1e-6 && w > 1 ? (w - 1) * spacing_ / g.sizeX + 5.0 : 15.0;
    const double allow = L > 1e-12 ? cells / L : 0.0;
    // An outer span end is moved to the line's end only if the cell there is marked and the
    // distance is within reach. Its stored depth is kept.
    if (layer_.mask[CellOf(x0 + t0 * dx, y0 + t0 * dy, w, h).Index(w)] != 0 &&
        spans.front().tStart - t0 <= allow)
        spans.front().tStart = t0;
    if (layer_.mask[CellOf(x0 + t1 * dx, y0 + t1 * dy, w, h).Index(w)] != 0 &&
        t1 - spans.back().tEnd <= allow)
        spans.back().tEnd = t1;
    const size_t r = static_cast<size_t>(regionIndex);
    // Text, count and box all belong to this one region, which is what lets different regions run
    // at once.
    RegionTextSink sink{texts_[r], counts_[r], boxes_[r]};
    SpanWriter<RegionTextSink> writer(layer_, rules_, x0, y0, dx, dy, offsets_[r].x, offsets_[r].y,
                                      sink);
    if (!reverse) {
        for (const DepthSpan& s : spans) writer.Write(s.tStart, s.tEnd, false, s.zStart);
    } else {
        // Reversal needs both the spans in backward order and each span written from its tEnd,
        // hence zEnd as the start depth. The test comes before the decrement because k is
        // unsigned.
        for (size_t k = spans.size(); k-- > 0;)
            writer.Write(spans[k].tStart, spans[k].tEnd, true, spans[k].zEnd);
    }
}
