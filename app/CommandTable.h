#pragma once
// Every command the operator reaches: the ribbon (application menu, five
// categories, the tab row), the keyboard accelerators and the edit context
// menu, as data. The frame builds its ribbon from this table in order; the
// tests check it against the handlers.
#include <cstdint>
#include <span>

namespace cmd {
// Command ids shared by the ribbon, the accelerators and the route.
enum : uint32_t {
    WindowManager = 131,
    PaneFileView = 133,
    PaneOutput = 149,
    PaneProperties = 150,
    LookFirst = 205,
    // The ribbon's colour schemes (the look menu); the program starts with
    // the first.
    LookOffice2007Blue = 215,
    LookOffice2007Black = 216,
    LookOffice2007Silver = 217,
    LookOffice2007Aqua = 218,
    LookWindows7 = 219,
    LookLast = 219,
    Create3DBox = 32800,
    Delete = 32812,
    // The view's direction presets (the view's own table, ViewPresets.h,
    // holds the same ids) and its origin axes.
    ViewFitAll = 32820,
    ViewFront = 32821,
    ViewBack = 32822,
    ViewLeft = 32823,
    ViewRight = 32824,
    ViewTop = 32825,
    ViewBottom = 32826,
    ViewIso = 32827,
    OriginAxes = 32828,
    TextureMapping = 32840,  // the selected part's texture dialog
    Import = 32857,
    ExportDebugPackage = 32864,
    AnalysisDialog = 32853,  // the analysis dialog in the last analysis's mode
    Run = 32865,
    AnalysisTexture = 32866,
    Analysis3D = 32867,
    RunReanalyse = 32868,
    RunFromStart = 32869,
    LangCHT = 32870,
    LangCHS = 32871,
    LangENU = 32872,
    MenuWindows = 32873,
    MenuLook = 32874,
    MenuLanguage = 32875,
    ResetLayout = 32876,
    OpenPackage = 32878,
    ReplayLog = 32842,
    CleanTemp = 32843,
    PaneEngraving = 32856,
    PaneSystem = 32861,
    FileNew = 57600,
    FileOpen = 57601,
    FileClose = 57602,
    FileSave = 57603,
    FileSaveAs = 57604,
    FilePrint = 57607,
    RecentFirst = 57616,
    RecentLast = 57631,
    EditCopy = 57634,
    EditCut = 57635,
    EditPaste = 57637,
    EditUndo = 57643,
    EditRedo = 57644,
    AppAbout = 57664,
    AppExit = 57665,
    NextPane = 57680,
    PrevPane = 57681,
};
}  // namespace cmd

enum class RibbonKind {
    Category,      // a tab; the first one is the application menu
    Panel,         // a group inside the last category
    Button,        // plain button
    CheckBox,      // shown as a toggle button
    MenuButton,    // a dropdown whose sub-items follow
    HybridButton,  // a button with its own command and sub-items that follow
    SubItem,       // item of the last menu or hybrid button
    Separator,
    RecentList,    // the application menu's recent-file list
    TabRowButton,  // on the small toolbar at the right of the tab row
};

// Where a command is handled (the first route stage that knows it).
enum class CommandHome { Application, Frame, Document, View, PaneOrDocument };

struct RibbonElement {
    RibbonKind kind;
    uint32_t id;     // command id; 0 for separators, categories and panels use their label id
    uint32_t label;  // string-table id
    int image;       // index in the category's strip; -1 = none
    CommandHome home;
};

struct ImageStrip {
    uint32_t resource;
    int size;   // pixels, square
    int count;  // images in the strip
};

// Image strip of a category (by its label id): resource 340..343, or null.
const ImageStrip* StripOfCategory(uint32_t categoryLabel);
std::span<const ImageStrip> ImageStrips();

// The whole ribbon in build order.
std::span<const RibbonElement> RibbonTable();

struct Accelerator {
    int key;  // wx key code (letters upper case)
    bool ctrl;
    bool shift;
    uint32_t id;
};
// Table 128 without Delete and Ctrl+C/V/X/Z: the keystroke filter gives
// those to text fields first and routes them otherwise.
std::span<const Accelerator> AcceleratorTable();

struct MenuItem {
    uint32_t id;  // 0 = separator
    const wchar_t* text;
};
// Context menu 119 ("編輯", the 3D view's edit menu).
std::span<const MenuItem> EditContextMenu();

// Menu buttons that only open their list: always enabled.
bool IsAlwaysEnabled(uint32_t id);
