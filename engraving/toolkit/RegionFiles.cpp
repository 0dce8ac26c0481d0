/*
 * Renumbers the region files of one pattern without gaps and computes the order in which their
 * centres are visited. The four public compaction functions pass Compact a function that builds
 * the file name, plus the pass and layer that go into the map keys. Compact filters the slots,
 * moves the kept files aside, asks OrderRegionCentroids for an order if centres were given, and
 * then assigns the final names. Moving everything aside must come first, because a final name may
 * still belong to another kept file.
 */
#include "engraving/toolkit/RegionFiles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <system_error>

#include "engraving/toolkit/DxfFileNames.h"
#include "engraving/toolkit/NearestPath.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

double Dist(const Point2D& a, const Point2D& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Needs at least one centre, because it reads c[0], and `order` already filled with 0..n-1,
// because the sort only permutes it.
void OrderRowBands(const std::vector<Point2D>& c, std::vector<int32_t>& order) {
    const size_t n = c.size();
    double yMin = c[0].y, yMax = c[0].y;
    for (const Point2D& p : c) {
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
    }
    double bandH = 1.0;
    // About sqrt(n) bands: 9 centres over 30 mm give bands of 10 mm. A centre exactly at yMax
    // falls into row 3, one above the rows 0 to 2. Centres of equal height keep the default of 1.0
    // and all land in row 0.
    if (yMax - yMin > 1e-9) bandH = (yMax - yMin) / std::max(std::sqrt(double(n)), 1.0);
    std::vector<int32_t> row(n);
    for (size_t i = 0; i < n; ++i) row[i] = static_cast<int32_t>((c[i].y - yMin) / bandH);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        if (row[a] != row[b]) return row[a] < row[b];
        // Even rows run to the right and odd rows to the left, so a row ends near the start of the
        // next.
        if (c[a].x != c[b].x) return (row[a] % 2 == 0) ? c[a].x < c[b].x : c[a].x > c[b].x;
        // The index settles equal positions, so the result does not depend on std::sort, which is
        // not stable.
        return a < b;
    });
}

// Full scan and full 2-opt sweeps, for the counts where they are cheap.
void OrderNearestTwoOpt(const std::vector<Point2D>& c, std::vector<int32_t>& order) {
    const size_t n = c.size();
    size_t start = 0;
    for (size_t i = 1; i < n; ++i)
        if (c[i].x + c[i].y < c[start].x + c[start].y) start = i;
    std::vector<char> visited(n, 0);
    order.clear();
    size_t cur = start;
    for (size_t step = 0; step < n; ++step) {
        visited[cur] = 1;
        order.push_back(static_cast<int32_t>(cur));
        // n means that no candidate has been found yet; the first unvisited centre is then taken
        // whatever its distance.
        size_t next = n;
        double best = 0;
        for (size_t j = 0; j < n; ++j) {
            if (visited[j]) continue;
            double dx = c[j].x - c[cur].x, dy = c[j].y - c[cur].y;
            double d = dx * dx + dy * dy;
            if (next == n || d < best) {
                best = d;
                next = j;
            }
        }
        if (next == n) break;
        cur = next;
    }
    // 2-opt on the open path; each reversal shortens it by more than 1e-9.
    auto& a = order;
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i + 1 < n; ++i) {
            for (size_t k = i + 2; k < n; ++k) {
                // Reversing i+1..k swaps the links (i, i+1) and (k, k+1) for (i, k) and (i+1,
                // k+1). For centres at 0, 2, 1, 3 on a line, i = 0 and k = 2 gain (2 - 1) + (2 -
                // 1) = 2, and the path becomes 0, 1, 2, 3. When k is the last point there is no
                // second link to count.
                double gain = Dist(c[a[i]], c[a[i + 1]]) - Dist(c[a[i]], c[a[k]]);
                if (k + 1 < n) gain += Dist(c[a[k]], c[a[k + 1]]) - Dist(c[a[i + 1]], c[a[k + 1]]);
                // The margin keeps rounding noise from passing as a gain, which could keep the
                // sweeps going forever.
                if (gain > 1e-9) {
                    std::reverse(a.begin() + static_cast<long>(i) + 1,
                                 a.begin() + static_cast<long>(k) + 1);
                    changed = true;
                }
            }
        }
    }
}

using NameFn = std::function<std::wstring(int32_t region)>;

bool MoveOver(const std::wstring& from, const std::wstring& to) {
    return plat::MoveReplace(plat::ToPath(from), plat::ToPath(to));
}

// `name` turns a 1-based number into a full file name. `pass` and `layer` are used only for the
// keys in `renumber`, which may be null, as may `centroids`.
int32_t Compact(const NameFn& name, int32_t count, int32_t pass, int32_t layer,
                RegionRenumberMap* renumber, const std::vector<Point2D>* centroids, int32_t mode) {
    if (count < 0) count = 0;
    // Kept slots: the file exists and is not empty.
    std::vector<int32_t> kept;
    for (int32_t i = 1; i <= count; ++i)
        if (plat::FileSize(plat::ToPath(name(i))) > 0) kept.push_back(i);

    // 4a. Move every kept file aside first so that no kept file is
    // overwritten while the numbers are shuffled. A file that cannot be moved
    // aside is not kept: its slot is cleared below like an empty one.
    std::vector<int32_t> staged;
    for (int32_t i : kept)
        if (MoveOver(name(i), name(i) + L".tmp")) staged.push_back(i);

    const int32_t n = static_cast<int32_t>(staged.size());
    // Travel order of the kept centres.
    std::vector<int32_t> order(static_cast<size_t>(n));
    // Without centroids this identity order stands, and the files keep their ascending slot order.
    std::iota(order.begin(), order.end(), 0);
    if (centroids != nullptr && n > 0) {
        std::vector<Point2D> centres;
        centres.reserve(static_cast<size_t>(n));
        for (int32_t i : staged) {
            size_t idx = static_cast<size_t>(i - 1);
            // Slots count from 1 and centroids from 0. A slot beyond the list is placed at (0,0),
            // so `centres` stays parallel to `staged`.
            centres.push_back(idx < centroids->size() ? (*centroids)[idx] : Point2D{});
        }
        OrderRegionCentroids(centres, mode, order);
    }
    // 4b. Final names.
    for (int32_t k = 1; k <= n; ++k) {
        // From final number to travel position to written slot: with staged {2, 5, 7} and order
        // {2, 0, 1}, the numbers 1, 2, 3 go to slots 7, 2, 5.
        int32_t i = staged[static_cast<size_t>(order[static_cast<size_t>(k - 1)])];
        if (MoveOver(name(i) + L".tmp", name(k)) && renumber != nullptr)
            renumber->TryEmplace(RegionKey{i, pass, layer}) = k;
    }
    // Slots above n.
    std::error_code ec;
    for (int32_t i = n + 1; i <= count; ++i) fs::remove(plat::ToPath(name(i)), ec);
    // Left-overs of an earlier run that wrote more slots, up to the first gap.
    for (int32_t i = count + 1; i < INT32_MAX; ++i)
        if (!fs::remove(plat::ToPath(name(i)), ec)) break;
    return n;
}

}  // namespace

void OrderRegionCentroids(const std::vector<Point2D>& centroids, int32_t mode,
                          std::vector<int32_t>& order) {
    const size_t n = centroids.size();
    order.resize(n);
    std::iota(order.begin(), order.end(), 0);
    // Nothing to order, and OrderRowBands must not see an empty list.
    if (n <= 1) return;
    // The full 2-opt compares all pairs in every sweep, so larger sets go to OrderNearestPath.
    if (mode == 1)
        OrderRowBands(centroids, order);
    else if (n <= kFullTwoOptPoints)
        OrderNearestTwoOpt(centroids, order);
    else
        OrderNearestPath(centroids, order);
}

int32_t CompactLayerPassRegionFiles(const std::wstring& folder, int32_t layer, int32_t pass,
                                    int32_t count, RegionRenumberMap* renumber,
                                    const std::vector<Point2D>* centroids, int32_t mode) {
    return Compact([&](int32_t r) { return DxfLayerPassRegionFileName(folder, layer, pass, r); },
                   count, pass, layer, renumber, centroids, mode);
}

int32_t CompactCleanRegionFiles(const std::wstring& folder, int32_t layer, int32_t count,
                                RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                                int32_t mode) {
    // Pass 0 keeps these keys apart from the hatch passes of the same layer, which count from 1.
    return Compact([&](int32_t r) { return DxfCleanRegionFileName(folder, layer, r); }, count, 0,
                   layer, renumber, centroids, mode);
}

int32_t CompactDotRegionFiles(const std::wstring& folder, int32_t layer, int32_t count,
                              RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                              int32_t mode) {
    // The pass is fixed at 1, so a dot layer shares its keys with hatch pass 1 of the same layer
    // number.
    return Compact([&](int32_t r) { return DxfDotRegionFileName(folder, layer, r); }, count, 1,
                   layer, renumber, centroids, mode);
}

int32_t CompactPolishRegionFiles(const std::wstring& folder, int32_t polishPass, int32_t count,
                                 RegionRenumberMap* renumber, const std::vector<Point2D>* centroids,
                                 int32_t mode) {
    // Layer 0 separates polish keys from those of real layers, which count from 1; the polish pass
    // takes the pass field.
    return Compact([&](int32_t r) { return DxfPolishRegionFileName(folder, polishPass, r); }, count,
                   polishPass, 0, renumber, centroids, mode);
}
