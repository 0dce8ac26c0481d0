#pragma once
// The numeric command ids the document answers (menu, ribbon, accelerators
// and replayed commands all send these) and the table form through which
// COrvoVuvezaDoc::OnCommand / OnUpdateCommand find their handlers.
#include <cstdint>
#include <span>
#include <string>

class COrvoVuvezaDoc;

struct DocCommandIds {
    static constexpr uint32_t EditUndo = 57643;  // Ctrl+Z
    static constexpr uint32_t EditRedo = 57644;  // Ctrl+Y
    static constexpr uint32_t ClearAll = 32806;
    static constexpr uint32_t Group = 32810;  // Ctrl+G
    static constexpr uint32_t Ungroup = 32811;
    static constexpr uint32_t DeleteSelected = 32812;
    static constexpr uint32_t EditClear = 57632;  // Delete; same handler as DeleteSelected
    static constexpr uint32_t EditCopy = 57634;   // Ctrl+C
    static constexpr uint32_t EditCut = 57635;    // Ctrl+X
    static constexpr uint32_t EditPaste = 57637;  // Ctrl+V
    static constexpr uint32_t BooleanUnion = 32813;
    static constexpr uint32_t BooleanDifference = 32814;
    static constexpr uint32_t BooleanIntersection = 32815;
    static constexpr uint32_t Transform = 32816;
};

// One command of the document: its handler and its enable rule (null: the
// command is always enabled).
struct DocCommandEntry {
    uint32_t id = 0;
    void (*run)(COrvoVuvezaDoc& doc) = nullptr;
    bool (*enabled)(const COrvoVuvezaDoc& doc) = nullptr;
};

// Undo, redo and the edit commands (OrvoVuvezaDoc.cpp, DocEditCommands.cpp).
std::span<const DocCommandEntry> EditCommandEntries();
// The create-shape commands (32800-32805, 32830-32835), DocCreateCommands.cpp.
std::span<const DocCommandEntry> CreateShapeCommandEntries();

// The "Model" OP record (ok 1) that the edit and create commands write.
void ModelOp(const char* action, const std::wstring& message, const std::string& params);
// A plain message box with a string-table text.
void Say(uint32_t stringId);
