#include "settings/SystemPaneModel.h"

#include <limits>

#include "job/RunServices.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"

namespace settings {

namespace {

constexpr const wchar_t* kRemote = L"RemoteOrvo";
constexpr const wchar_t* kGalvo = L"GalvoSpec";
constexpr const wchar_t* kSystem = L"SystemPane";

plat::Profile& P() {
    return plat::Profile::Instance();
}

std::wstring IntText(int v) {
    return plat::Utf8ToWide(std::to_string(v));
}

// The number a row stands for when saved: the number at the start of its
// text, `def` for an empty text, 0 for a text without a number.
double RowNumber(const GridRow* r, double def) {
    if (!r || r->value.isBool || r->value.text.empty()) return def;
    double v = 0;
    return ParseLeadingDouble(r->value.text, v) ? v : 0;
}

int RowInt(const GridRow* r, int def) {
    return plat::ClampToInt32(RowNumber(r, def));
}

}  // namespace

void SystemPaneModel::BuildGrid() {
    grid.Clear();
    const std::wstring zMin = P().GetString(kGalvo, L"GalvoRangeZMin", L"");
    const std::wstring legacyZ = P().GetString(kGalvo, L"GalvoRangeZ", L"");
    if (zMin.empty() && !legacyZ.empty()) {
        const double z = ReadProfileNumber(kGalvo, L"GalvoRangeZ", 0);
        P().WriteString(kGalvo, L"GalvoRangeZMin", FormatG("%.10g", -z / 2));
        P().WriteString(kGalvo, L"GalvoRangeZMax", FormatG("%.10g", z / 2));
    }

    grid.Add(MakeGroup(kGroupConnection, 43300));
    grid.Add(
        MakeText(kIp, kGroupConnection, 43301, P().GetString(kRemote, L"IP", L"127.0.0.1"), 43302));
    GridRow port =
        MakeText(kPort, kGroupConnection, 0, IntText(P().GetInt(kRemote, L"Port", 9600)), 43303);
    port.label = L"Port";
    grid.Add(port);
    GridRow kqm =
        MakeText(kKqmPath, kGroupConnection, 43304, P().GetString(kRemote, L"KqmPath", L""), 43305);
    kqm.kind = RowKind::File;
    kqm.filter = Str(43306);
    grid.Add(kqm);
    grid.Add(MakeText(kTimeout, kGroupConnection, 43307,
                      IntText(P().GetInt(kRemote, L"TimeoutSec", 0)), 43308));
    grid.Add(MakeText(kMoveTimeout, kGroupConnection, 43309,
                      IntText(P().GetInt(kRemote, L"MoveTimeoutSec", 30)), 43310));

    grid.Add(MakeGroup(kGroupGalvo, 43311));
    grid.Add(MakeText(kGalvoX, kGroupGalvo, 43312,
                      FormatFixed(ReadProfileNumber(kGalvo, L"GalvoRangeX", 150), 1), 43313));
    grid.Add(MakeText(kGalvoY, kGroupGalvo, 43314,
                      FormatFixed(ReadProfileNumber(kGalvo, L"GalvoRangeY", 150), 1), 43315));
    grid.Add(MakeText(kGalvoZMin, kGroupGalvo, 43316,
                      FormatFixed(ReadProfileNumber(kGalvo, L"GalvoRangeZMin", -5), 2), 43317));
    grid.Add(MakeText(kGalvoZMax, kGroupGalvo, 43318,
                      FormatFixed(ReadProfileNumber(kGalvo, L"GalvoRangeZMax", 5), 2), 43319));

    // Shown as the run reads it, so the row holds what START checks.
    grid.Add(MakeGroup(kGroupMultiPart, 43341));
    grid.Add(MakeText(kPartSafeZ, kGroupMultiPart, 43342,
                      FormatFixed(ProfileRunSettings::Instance().PartSafeZmm(), 3), 43343));
    grid.enabled = true;
    grid.View().GridRebuilt();
}

void SystemPaneModel::OnPropertyChanged(int rowId) {
    const bool enter = grid.TakeEnter();
    GridRow* row = grid.Find(rowId);
    if (!row) return;
    bool confirmed = enter || row->value.isBool || row->readOnly;
    if (row->kind == RowKind::File && row->picked) {
        row->picked = false;
        confirmed = true;
    }
    if (!confirmed) {
        row->value = row->accepted;
        grid.View().Redraw();
        return;
    }

    const bool checked = rowId == kPort || rowId == kTimeout || rowId == kMoveTimeout ||
                         rowId == kGalvoX || rowId == kGalvoY || rowId == kGalvoZMin ||
                         rowId == kGalvoZMax || rowId == kPartSafeZ;
    std::wstring refusal;
    if (checked) {
        double v = 0;
        if (row->value.isBool || !ParseLeadingDouble(row->value.text, v)) {
            refusal = plat::FormatWin(Str(43336).c_str(), row->label.c_str());
        } else if (rowId == kPort) {
            if (v < 1 || v > 65535)
                refusal = plat::FormatWin(Str(43338).c_str(), row->label.c_str());
        } else if (rowId == kTimeout || rowId == kMoveTimeout) {
            if (v < 0)
                refusal = plat::FormatWin(Str(43333).c_str(), row->label.c_str());
            else if (v > std::numeric_limits<int32_t>::max())
                refusal = plat::FormatWin(Str(45650).c_str(), row->label.c_str());
        } else if (rowId == kPartSafeZ) {
            if (v < kPartSafeZMinMm)
                refusal = plat::FormatWin(Str(43333).c_str(), row->label.c_str());
            else if (v > kPartSafeZMaxMm)
                refusal = plat::FormatWin(Str(45650).c_str(), row->label.c_str());
        } else if (rowId == kGalvoX || rowId == kGalvoY) {
            if (!(v > 0)) refusal = plat::FormatWin(Str(43334).c_str(), row->label.c_str());
        } else {
            double lo = 0, hi = 0;
            const GridRow* zMin = grid.Find(kGalvoZMin);
            const GridRow* zMax = grid.Find(kGalvoZMax);
            if (zMin && zMax && !zMin->value.isBool && !zMax->value.isBool &&
                ParseLeadingDouble(zMin->value.text, lo) &&
                ParseLeadingDouble(zMax->value.text, hi) && !(lo < hi))
                refusal = Str(43337);
        }
    }
    if (!refusal.empty()) {
        plat::MessageBox(refusal, plat::MB_ICONWARNING);
        row->value = row->accepted;
        grid.View().Redraw();
        grid.View().SelectRow(rowId);
        return;
    }
    row->accepted = row->value;
    if (enter && row->kind == RowKind::Text) row->marked = true;
    grid.View().Redraw();
    if (enter) grid.View().SelectNextRow();
    SaveSettings();
}

void SystemPaneModel::SaveSettings() {
    auto text = [](const GridRow* r) {
        return r && !r->value.isBool ? r->value.text : std::wstring();
    };
    if (const GridRow* r = grid.Find(kIp)) P().WriteString(kRemote, L"IP", text(r));
    if (const GridRow* r = grid.Find(kPort)) P().WriteInt(kRemote, L"Port", RowInt(r, 9600));
    if (const GridRow* r = grid.Find(kKqmPath)) P().WriteString(kRemote, L"KqmPath", text(r));
    if (const GridRow* r = grid.Find(kTimeout)) P().WriteInt(kRemote, L"TimeoutSec", RowInt(r, 0));
    if (const GridRow* r = grid.Find(kMoveTimeout))
        P().WriteInt(kRemote, L"MoveTimeoutSec", RowInt(r, 30));
    // "%.10g": a limit such as 150.25 must survive the save unchanged.
    if (const GridRow* r = grid.Find(kGalvoX))
        P().WriteString(kGalvo, L"GalvoRangeX", FormatG("%.10g", RowNumber(r, 150)));
    if (const GridRow* r = grid.Find(kGalvoY))
        P().WriteString(kGalvo, L"GalvoRangeY", FormatG("%.10g", RowNumber(r, 150)));
    if (const GridRow* r = grid.Find(kGalvoZMin))
        P().WriteString(kGalvo, L"GalvoRangeZMin", FormatG("%.10g", RowNumber(r, -5)));
    if (const GridRow* r = grid.Find(kGalvoZMax))
        P().WriteString(kGalvo, L"GalvoRangeZMax", FormatG("%.10g", RowNumber(r, 5)));
    if (const GridRow* r = grid.Find(kPartSafeZ))
        P().WriteString(kSystem, L"PartSafeZmm", FormatG("%.10g", RowNumber(r, 0)));
}

}  // namespace settings
