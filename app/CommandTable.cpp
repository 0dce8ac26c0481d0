/*
 * Holds the ribbon, its image strips, the accelerators and the edit context menu as constant
 * arrays, and hands each out as a read-only span. The ribbon is a flat list whose nesting comes
 * from row order alone. A picture is found in two steps: the category's label selects a strip
 * through StripOfCategory, then the row's image index selects the picture inside it. Compile-time
 * checks tie some of the command ids to those of the document and view libraries, so that both
 * sides keep the same numbers.
 */
#include "app/CommandTable.h"

#include <array>

#include "document/DocCommand.h"
#include "document/DocCreateCommands.h"
#include "view/ViewPresets.h"

// The names the frame's table shares with the libraries that answer them.
static_assert(cmd::Create3DBox == CreateShapeCommandIds::Box);
// If either side renumbers one of these ids, the build stops here; otherwise the ribbon would send
// a number that the document side knows under another meaning or not at all.
static_assert(cmd::Delete == DocCommandIds::DeleteSelected);
static_assert(cmd::EditUndo == DocCommandIds::EditUndo && cmd::EditRedo == DocCommandIds::EditRedo);
static_assert(cmd::EditCopy == DocCommandIds::EditCopy && cmd::EditCut == DocCommandIds::EditCut &&
              cmd::EditPaste == DocCommandIds::EditPaste);
// Three of the view's ids are compared here. The direction presets from ViewFront to ViewBottom
// are not, so a change to one of them has to be matched in the view's table by hand.
static_assert(cmd::ViewFitAll == kCmdViewFitAll && cmd::ViewIso == kCmdViewIso &&
              cmd::OriginAxes == kCmdOriginAxes);

namespace {

using Doc = DocCommandIds;
using Shape = CreateShapeCommandIds;

using K = RibbonKind;
using H = CommandHome;

// Each row gives kind, command id, label string, image index and handler. Sub-items attach to the
// nearest menu or hybrid button above them, so a new menu button must not be put between an
// existing one and its sub-items. The same command may appear in several places: ViewFitAll uses
// image 6 under Edit and image 0 under View, because the index counts within that tab's own strip.
// The last column says who handles a command, not where it is shown: ExportDebugPackage sits under
// Tools but belongs to the application.
constexpr RibbonElement kRibbon[] = {
    // Application menu
    {K::Category, 0, 42000, -1, H::Application},
    {K::Button, cmd::FileNew, 42001, -1, H::Application},
    {K::Button, cmd::FileOpen, 42002, -1, H::Application},
    {K::Button, cmd::Import, 42003, -1, H::Application},
    {K::Button, cmd::FileSave, 42004, -1, H::Application},
    {K::Button, cmd::FileSaveAs, 42005, -1, H::Application},
    {K::Separator, 0, 0, -1, H::Application},
    {K::Button, cmd::AppAbout, 42006, -1, H::Application},
    {K::Separator, 0, 0, -1, H::Application},
    {K::Button, cmd::AppExit, 42007, -1, H::Application},
    {K::RecentList, cmd::RecentFirst, 45473, -1, H::Application},
    // Edit
    {K::Category, 0, 42010, -1, H::Frame},
    {K::Panel, 0, 42011, -1, H::Frame},
    {K::Button, cmd::EditUndo, 42012, 0, H::Document},
    {K::Button, cmd::EditRedo, 42013, 1, H::Document},
    {K::Panel, 0, 42014, -1, H::Frame},
    {K::Button, cmd::EditPaste, 42015, -1, H::PaneOrDocument},
    {K::Button, cmd::EditCut, 42016, -1, H::PaneOrDocument},
    {K::Button, cmd::EditCopy, 42017, -1, H::PaneOrDocument},
    {K::Panel, 0, 42038, -1, H::Frame},
    {K::Button, Doc::Group, 42039, 2, H::Document},
    {K::Button, Doc::Ungroup, 42040, 3, H::Document},
    {K::Button, cmd::Delete, 42041, 4, H::Document},
    {K::Button, Doc::Transform, 42042, 5, H::Document},
    {K::Panel, 0, 42043, -1, H::Frame},
    {K::Button, cmd::ViewFitAll, 42044, 6, H::View},
    {K::Button, cmd::ViewIso, 42045, 7, H::View},
    // Modelling
    {K::Category, 0, 42053, -1, H::Frame},
    {K::Panel, 0, 42018, -1, H::Frame},
    {K::Button, Shape::Circle, 42019, -1, H::Document},
    {K::Button, Shape::Rectangle, 42020, -1, H::Document},
    {K::Panel, 0, 42021, -1, H::Frame},
    {K::Button, Shape::Box, 42022, -1, H::Document},
    {K::Button, Shape::Cylinder, 42023, -1, H::Document},
    {K::Button, Shape::Sphere, 42024, -1, H::Document},
    {K::Button, Shape::Cone, 42025, -1, H::Document},
    {K::Separator, 0, 0, -1, H::Frame},
    {K::Button, Doc::ClearAll, 42026, -1, H::Document},
    {K::Panel, 0, 42027, -1, H::Frame},
    {K::Button, Shape::SphereZone, 42028, -1, H::Document},
    {K::Button, Shape::CylSector, 42029, -1, H::Document},
    {K::Button, Shape::Torus, 42030, -1, H::Document},
    {K::Button, Shape::TorusSector, 42031, -1, H::Document},
    {K::Button, Shape::EllipsoidCap, 42032, -1, H::Document},
    {K::Button, Shape::Paraboloid, 42033, -1, H::Document},
    {K::Panel, 0, 42034, -1, H::Frame},
    {K::Button, Doc::BooleanUnion, 42035, 0, H::Document},
    {K::Button, Doc::BooleanDifference, 42036, 1, H::Document},
    {K::Button, Doc::BooleanIntersection, 42037, 2, H::Document},
    // Processing
    {K::Category, 0, 42060, -1, H::Frame},
    {K::Panel, 0, 42061, -1, H::Frame},
    {K::Button, cmd::TextureMapping, 42062, 0, H::View},
    {K::Panel, 0, 42069, -1, H::Frame},
    {K::CheckBox, cmd::AnalysisTexture, 42084, -1, H::View},
    {K::CheckBox, cmd::Analysis3D, 42085, -1, H::View},
    {K::Panel, 0, 42063, -1, H::Frame},
    {K::HybridButton, cmd::Run, 42086, 1, H::View},
    {K::SubItem, cmd::RunReanalyse, 42088, -1, H::View},
    {K::SubItem, cmd::RunFromStart, 42089, -1, H::View},
    // The view's deep-engraving dialog has no other way in from the screen.
    {K::SubItem, cmd::AnalysisDialog, 46940, -1, H::View},
    {K::Button, cmd::OpenPackage, 42114, 4, H::Frame},
    // View
    {K::Category, 0, 42070, -1, H::Frame},
    {K::Panel, 0, 42043, -1, H::Frame},
    {K::Button, cmd::ViewFitAll, 42044, 0, H::View},
    {K::Button, cmd::ViewIso, 42045, 1, H::View},
    {K::Separator, 0, 0, -1, H::Frame},
    {K::Button, cmd::ViewFront, 42046, 2, H::View},
    {K::Button, cmd::ViewBack, 42047, 3, H::View},
    {K::Button, cmd::ViewLeft, 42048, 4, H::View},
    {K::Button, cmd::ViewRight, 42049, 5, H::View},
    {K::Button, cmd::ViewTop, 42050, 6, H::View},
    {K::Button, cmd::ViewBottom, 42051, 7, H::View},
    {K::Separator, 0, 0, -1, H::Frame},
    {K::Button, cmd::OriginAxes, 42052, 8, H::View},
    {K::Panel, 0, 42071, -1, H::Frame},
    {K::MenuButton, cmd::MenuWindows, 42071, -1, H::Frame},
    {K::SubItem, cmd::WindowManager, 42072, -1, H::Frame},
    {K::SubItem, cmd::PaneFileView, 42073, -1, H::Frame},
    {K::SubItem, cmd::PaneOutput, 42074, -1, H::Frame},
    {K::SubItem, cmd::PaneProperties, 42075, -1, H::Frame},
    {K::SubItem, cmd::PaneEngraving, 42076, -1, H::Frame},
    {K::SubItem, cmd::PaneSystem, 42077, -1, H::Frame},
    {K::Button, cmd::ResetLayout, 42054, -1, H::Frame},
    {K::Panel, 0, 42078, -1, H::Frame},
    {K::MenuButton, cmd::MenuLook, 42078, -1, H::Frame},
    {K::SubItem, cmd::LookOffice2007Blue, 42079, -1, H::Frame},
    {K::SubItem, cmd::LookOffice2007Black, 42080, -1, H::Frame},
    {K::SubItem, cmd::LookOffice2007Silver, 42081, -1, H::Frame},
    {K::SubItem, cmd::LookOffice2007Aqua, 42082, -1, H::Frame},
    {K::SubItem, cmd::LookWindows7, 42083, -1, H::Frame},
    {K::Panel, 0, 42093, -1, H::Frame},
    {K::MenuButton, cmd::MenuLanguage, 42093, -1, H::Frame},
    {K::SubItem, cmd::LangCHT, 42094, -1, H::Frame},
    {K::SubItem, cmd::LangCHS, 42095, -1, H::Frame},
    {K::SubItem, cmd::LangENU, 42096, -1, H::Frame},
    // Tools
    {K::Category, 0, 42090, -1, H::Frame},
    {K::Panel, 0, 42091, -1, H::Frame},
    {K::Button, cmd::ReplayLog, 42092, -1, H::Frame},
    {K::Button, cmd::ExportDebugPackage, 42112, -1, H::Application},
    {K::Panel, 0, 42110, -1, H::Frame},
    {K::Button, cmd::CleanTemp, 42111, -1, H::Frame},
    // Tab row
    {K::TabRowButton, cmd::FileNew, 42097, -1, H::Application},
    {K::TabRowButton, cmd::FileOpen, 42098, -1, H::Application},
    {K::TabRowButton, cmd::Import, 42099, -1, H::Application},
    {K::TabRowButton, cmd::FileSave, 42100, -1, H::Application},
};

// StripOfCategory picks these entries by position, so reordering them would give tabs the wrong
// pictures. The order differs from the ribbon, where Processing comes before View. Each count must
// stay above the highest image index used in its category: the View rows use 0 to 8, hence 9.
// Processing is the one strip with 48-pixel images.
constexpr ImageStrip kStrips[] = {
    {340, 16, 8},  // Edit
    {341, 16, 3},  // Modelling
    {342, 16, 9},  // View
    {343, 48, 5},  // Processing
};

// The fields after the key are Ctrl and Shift, so F6 alone goes to the next pane and Shift+F6 to
// the previous one. The F6 code is written as a number, which spares this file a wx header.
// FilePrint and the two pane commands have no ribbon row and are reached through this table.
constexpr Accelerator kAccelerators[] = {
    {'G', true, false, Doc::Group},
    {'Y', true, false, cmd::EditRedo},
    {'N', true, false, cmd::FileNew},
    {'O', true, false, cmd::FileOpen},
    {'P', true, false, cmd::FilePrint},
    {'S', true, false, cmd::FileSave},
    {345 /* WXK_F6 */, false, false, cmd::NextPane},
    {345 /* WXK_F6 */, false, true, cmd::PrevPane},
};

// Texts are literals here, while the ribbon refers to string-table ids. An entry with id 0 is a
// separator with a null text, so a reader must test the id before using the text. The "&" marks
// the keyboard mnemonic.
constexpr MenuItem kEditMenu[] = {
    {cmd::EditCut, L"剪下(&T)"},
    {cmd::EditCopy, L"複製(&C)"},
    {cmd::EditPaste, L"貼上(&P)"},
    {0, nullptr},
    {cmd::EditUndo, L"復原"},
    {cmd::EditRedo, L"取消復原"},
    {0, nullptr},
    {Doc::BooleanUnion, L"聯集"},
    {Doc::BooleanDifference, L"差集"},
    {Doc::BooleanIntersection, L"交集"},
    {0, nullptr},
    {Doc::Group, L"群組"},
    {Doc::Ungroup, L"解除群組"},
    {cmd::Delete, L"刪除"},
    {Doc::Transform, L"變換"},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// nothing is copied.
std::span<const RibbonElement> RibbonTable() {
    return kRibbon;
}

std::span<const ImageStrip> ImageStrips() {
    return kStrips;
}

const ImageStrip* StripOfCategory(uint32_t categoryLabel) {
    // Label 42070, for example, gives entry 2: resource 342, 16 pixels, 9 images. The application
    // menu (42000) and Tools (42090) have no strip and end in the null default, so callers must
    // check the result. The rows of those two categories all carry image -1.
    switch (categoryLabel) {
        case 42010:
            return &kStrips[0];
        case 42053:
            return &kStrips[1];
        case 42070:
            return &kStrips[2];
        case 42060:
            return &kStrips[3];
        default:
            return nullptr;
    }
}

std::span<const Accelerator> AcceleratorTable() {
    return kAccelerators;
}

std::span<const MenuItem> EditContextMenu() {
    return kEditMenu;
}

// These are the ids of the ribbon's MenuButton rows, so a new menu button has to be added here
// too. Run is left out although it also has sub-items, because pressing it issues a command of its
// own.
bool IsAlwaysEnabled(uint32_t id) {
    return id == cmd::MenuWindows || id == cmd::MenuLook || id == cmd::MenuLanguage;
}
