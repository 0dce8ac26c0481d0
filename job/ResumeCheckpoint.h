#pragma once
// The resume checkpoint mfg_resume.json: written after every finished
// region, it names the next region to engrave. Its writer, its parser with
// the validity rules, the folder functions, and the reader of the "source"
// block of engraving_meta.json that tells whether a checkpoint and a folder
// still belong to the same document.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "engraving/toolkit/SourceIdentity.h"

struct ResumeCheckpoint {
    std::string slotType = "main";  // "main", "dot", "clean" or "polish"
    int32_t layer1 = 0, pass1 = 0;  // of the finished region, 1-based
    int32_t polishPi = -1;
    int32_t nextRegion = 0;  // 1-based; may lie past the slot's last region
    int32_t nextLayer = 0, nextPass = 0;
    // The last layer of the run that wrote it, from its start parameters;
    // the run dialog ends a resume there. Every run writes it. A checkpoint
    // whose start parameters lack it (none recorded, or no whole number
    // there) is still read, as checkpoints always were: its own layer
    // stands in (nextLayer), so such a resume ends with the layer it begins
    // in, never past the run that stopped; the dialog shows that end.
    int32_t layerEnd = 0;
    int32_t hatchCount = 0;  // from the start parameters; 1 when they lack it
    std::string timestamp, docPath, machineStartJson;
    // The model the folder's analysis named when the run began (its
    // geometry hash and display name); empty in checkpoints of older runs.
    std::string modelHash, modelName;
    // The parameter key of that analysis (its meta's params_hash): another
    // analysis of the same model lays out other layers and regions. Empty in
    // checkpoints of older runs.
    std::string analysisKey;
    // Which part that analysis was made of (MetaPartKey of the folder the
    // run engraved): the parts of one batch share the model and may share
    // the parameters. Empty in checkpoints of older runs.
    std::string partKey;
};

// folder + separator (unless empty or already ending with one) + "mfg_resume.json".
std::wstring ResumeCheckpointPath(const std::wstring& folder);

// The checkpoint text (version 2); the string values JSON-escaped. The
// model lines are written when `modelHash` is set, the analysis key when
// it is set. Never cut, however long the texts.
std::string WriteResumeCheckpoint(std::string_view slotType, int32_t layer, int32_t pass,
                                  int32_t polishIndex, int32_t nextRegion,
                                  std::string_view startParams, std::string_view docPath,
                                  std::string_view modelHash = {}, std::string_view modelName = {},
                                  std::string_view analysisKey = {}, std::string_view partKey = {});

// False for a text that is not a valid checkpoint (missing or zero
// positions, a number out of the 32-bit range, a NUL byte in the slot type
// or the start parameters);
// `out` keeps what was read.
bool ParseResumeCheckpoint(std::string_view text, ResumeCheckpoint& out);
// What reading a checkpoint found.
enum class CheckpointRead {
    Ok,          // a valid checkpoint
    Missing,     // no file of that name
    NotAFile,    // a folder, a pipe, a device or another non-regular file
    Link,        // a symbolic or hard link: the run never leaves one, so it is another file's
    TooLarge,    // larger than kMaxCheckpointBytes
    Unreadable,  // could not be opened or read (permissions, I/O)
    Invalid,     // read, but not a checkpoint (empty, garbage, a value of the wrong type,
                 // positions missing or out of range)
};
// The most a checkpoint file may hold: its texts are a document path and a
// start parameter object, a few kilobytes. Larger files are refused before
// they are read.
inline constexpr int64_t kMaxCheckpointBytes = 1 << 20;

// The bytes of the checkpoint file at `path`: only a regular file of at most
// kMaxCheckpointBytes is read, a link is refused, never followed, and nothing
// is ever opened in a way that could wait (a pipe is refused before it is
// opened).
CheckpointRead ReadCheckpointBytes(const std::wstring& path, std::string& out);
// Reads and parses the folder's checkpoint; logs Resume/Read on success.
CheckpointRead ReadResumeCheckpointFile(const std::wstring& folder, ResumeCheckpoint& out);
// The same, true for CheckpointRead::Ok alone.
bool ReadResumeCheckpoint(const std::wstring& folder, ResumeCheckpoint& out);
// Removes the folder's checkpoint; logs Resume/Delete.
void DeleteResumeCheckpoint(const std::wstring& folder);

// The "source" block within the first 256 KiB of folder/metaName. True when
// the block was found and its geom_hash is not empty; an integer out of its
// range, or a text whose \u escape gives no character (that text is left
// empty), makes it false. Texts are decoded, \u escapes included.
bool ReadMetaSourceBlock(const std::wstring& folder, const std::wstring& metaName,
                         SourceIdentity& out);
// The same over a text already in memory (its first 256 KiB).
bool ParseMetaSourceBlock(std::string_view text, SourceIdentity& out);

// Which part the analysis in `folder` was made of: the folder's own name
// ("part_002" in a batch), a slash, and the part name its
// engraving_meta.json records ("shape_name", UTF-8). Empty when the folder
// holds no meta. A folder's name holds no slash, so the two never blur.
std::string MetaPartKey(const std::wstring& folder);
