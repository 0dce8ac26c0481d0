#include "settings/SystemPaneModel.h"

#include "job/SystemSettings.h"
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

plat::Profile& SystemProfile() {
    return plat::Profile::Instance();
}

// The numeric rows and the settings they hold.
struct NumericRow {
    int row;
    syscfg::SettingId id;
    int decimals;  // shown with at least these; -1: an integer
};
constexpr NumericRow kNumericRows[] = {
    {kPort, syscfg::SettingId::Port, -1},
    {kTimeout, syscfg::SettingId::TimeoutSec, -1},
    {kMoveTimeout, syscfg::SettingId::MoveTimeoutSec, -1},
    {kGalvoX, syscfg::SettingId::GalvoRangeX, 1},
    {kGalvoY, syscfg::SettingId::GalvoRangeY, 1},
    {kGalvoZMin, syscfg::SettingId::GalvoRangeZMin, 2},
    {kGalvoZMax, syscfg::SettingId::GalvoRangeZMax, 2},
    {kPartSafeZ, syscfg::SettingId::PartSafeZmm, 3},
};

const NumericRow* Numeric(int rowId) {
    for (const NumericRow& n : kNumericRows)
        if (n.row == rowId) return &n;
    return nullptr;
}

// The stored value as the row shows it: the row's usual decimals, more
// when the stored value has more, so that the row never shows a number
// other than the one stored. A value finer than 12 decimals ("1e-13") is
// shown as it is stored: as 0.000000000000 it read as 0, and the next save
// of the pane stored that 0 (or, below a row's range, its default).
std::wstring Shown(const NumericRow& n, double v) {
    const syscfg::SettingRule& rule = syscfg::Rule(n.id);
    const std::wstring storedText = syscfg::StoredText(rule, v);
    if (n.decimals < 0) return storedText;
    const double stored = plat::ParseDouble(storedText);
    for (int d = n.decimals; d <= 12; ++d) {
        const std::wstring text = FormatFixed(stored, d);
        if (plat::ParseDouble(text) == stored) return text;
    }
    return storedText;
}

// The number a numeric row holds: its text checked as a stored one is.
double RowValue(const GridRow* r, const syscfg::SettingRule& rule) {
    double v = rule.def;
    if (r && !r->value.isBool && syscfg::CheckText(rule, r->value.text, v) != syscfg::TextCheck::Ok)
        v = rule.def;
    return v;
}

// The refusal of an edit's text, empty when it passes.
std::wstring Refusal(const syscfg::SettingRule& rule, const GridRow& row, double& v) {
    const wchar_t* name = row.label.c_str();
    if (row.value.isBool) return plat::FormatWin(Str(43336).c_str(), name);
    const syscfg::TextCheck check = syscfg::CheckText(rule, row.value.text, v);
    switch (check) {
        case syscfg::TextCheck::Ok:
            return {};
        case syscfg::TextCheck::Empty:
        case syscfg::TextCheck::NotANumber:
            return plat::FormatWin(Str(43336).c_str(), name);
        case syscfg::TextCheck::NotWhole:
            return plat::FormatWin(Str(45960).c_str(), name);
        case syscfg::TextCheck::Below:
        case syscfg::TextCheck::Above:
            break;
    }
    const uint32_t id = check == syscfg::TextCheck::Below ? rule.belowMessage : rule.aboveMessage;
    return plat::FormatWin(Str(id).c_str(), name, syscfg::RangeText(rule).c_str());
}

}  // namespace

void SystemPaneModel::BuildGrid() {
    grid.Clear();
    const std::wstring zMin = SystemProfile().GetString(kGalvo, L"GalvoRangeZMin", L"");
    const std::wstring legacyZ = SystemProfile().GetString(kGalvo, L"GalvoRangeZ", L"");
    if (zMin.empty() && !legacyZ.empty()) {
        const plat::Profile::WriteBatch batch(SystemProfile());
        const double z = ReadProfileNumber(kGalvo, L"GalvoRangeZ", 0);
        SystemProfile().WriteString(kGalvo, L"GalvoRangeZMin", FormatG("%.10g", -z / 2));
        SystemProfile().WriteString(kGalvo, L"GalvoRangeZMax", FormatG("%.10g", z / 2));
    }
    // Every number as the program uses it: a stored value that fails its
    // check shows its default, which the start-up named.
    const syscfg::GalvoField field = syscfg::ReadGalvoField();
    auto shown = [&](int rowId) {
        const NumericRow& n = *Numeric(rowId);
        switch (n.id) {
            case syscfg::SettingId::GalvoRangeX:
                return Shown(n, field.x);
            case syscfg::SettingId::GalvoRangeY:
                return Shown(n, field.y);
            case syscfg::SettingId::GalvoRangeZMin:
                return Shown(n, field.zMin);
            case syscfg::SettingId::GalvoRangeZMax:
                return Shown(n, field.zMax);
            default:
                return Shown(n, syscfg::Read(n.id));
        }
    };

    grid.Add(MakeGroup(kGroupConnection, 43300));
    grid.Add(MakeText(kIp, kGroupConnection, 43301,
                      SystemProfile().GetString(kRemote, L"IP", L"127.0.0.1"), 43302));
    GridRow port = MakeText(kPort, kGroupConnection, 0, shown(kPort), 43303);
    port.label = L"Port";
    grid.Add(port);
    GridRow kqm = MakeText(kKqmPath, kGroupConnection, 43304,
                           SystemProfile().GetString(kRemote, L"KqmPath", L""), 43305);
    kqm.kind = RowKind::File;
    kqm.filter = Str(43306);
    grid.Add(kqm);
    grid.Add(MakeText(kTimeout, kGroupConnection, 43307, shown(kTimeout), 43308));
    grid.Add(MakeText(kMoveTimeout, kGroupConnection, 43309, shown(kMoveTimeout), 43310));

    grid.Add(MakeGroup(kGroupGalvo, 43311));
    grid.Add(MakeText(kGalvoX, kGroupGalvo, 43312, shown(kGalvoX), 43313));
    grid.Add(MakeText(kGalvoY, kGroupGalvo, 43314, shown(kGalvoY), 43315));
    grid.Add(MakeText(kGalvoZMin, kGroupGalvo, 43316, shown(kGalvoZMin), 43317));
    grid.Add(MakeText(kGalvoZMax, kGroupGalvo, 43318, shown(kGalvoZMax), 43319));

    // Shown as the run reads it, so the row holds what START checks.
    grid.Add(MakeGroup(kGroupMultiPart, 43341));
    grid.Add(MakeText(kPartSafeZ, kGroupMultiPart, 43342, shown(kPartSafeZ), 43343));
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

    // The whole text must be a number of the row's kind within its range,
    // checked as the profile's readers check a stored one.
    std::wstring refusal;
    const NumericRow* numeric = Numeric(rowId);
    double v = 0;
    if (numeric) {
        const syscfg::SettingRule& rule = syscfg::Rule(numeric->id);
        refusal = Refusal(rule, *row, v);
        if (refusal.empty() && (rowId == kGalvoZMin || rowId == kGalvoZMax)) {
            const int other = rowId == kGalvoZMin ? kGalvoZMax : kGalvoZMin;
            const NumericRow& o = *Numeric(other);
            const GridRow* otherRow = grid.Find(other);
            double w = 0;
            if (otherRow && !otherRow->value.isBool &&
                syscfg::CheckText(syscfg::Rule(o.id), otherRow->value.text, w) ==
                    syscfg::TextCheck::Ok &&
                !(rowId == kGalvoZMin ? v < w : w < v))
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
    // The row shows the value that is stored ("+12" as 12, "150.25" as is).
    if (numeric) row->value = GridValue::Text(Shown(*numeric, v));
    row->accepted = row->value;
    if (enter && row->kind == RowKind::Text) row->marked = true;
    grid.View().Redraw();
    if (enter) grid.View().SelectNextRow();
    SaveSettings();
}

void SystemPaneModel::SaveSettings() {
    const plat::Profile::WriteBatch batch(SystemProfile());
    auto text = [](const GridRow* r) {
        return r && !r->value.isBool ? r->value.text : std::wstring();
    };
    if (const GridRow* r = grid.Find(kIp)) SystemProfile().WriteString(kRemote, L"IP", text(r));
    if (const GridRow* r = grid.Find(kKqmPath))
        SystemProfile().WriteString(kRemote, L"KqmPath", text(r));
    for (const NumericRow& n : kNumericRows) {
        const GridRow* r = grid.Find(n.row);
        if (!r) continue;
        const syscfg::SettingRule& rule = syscfg::Rule(n.id);
        SystemProfile().WriteString(rule.section, rule.key,
                                    syscfg::StoredText(rule, RowValue(r, rule)));
    }
}

}  // namespace settings
