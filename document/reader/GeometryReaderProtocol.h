#pragma once
// What the geometry reader process (orvo_geometry_reader) and the program
// that starts it agree on. The reader decodes one untrusted model file (or a
// batch of binary shapes) and hands back each shape in the kernel's binary
// shape form, so a crash, a runaway recursion or a huge allocation inside the
// kernel ends the reader and never the program.
//
//   orvo_geometry_reader <mode> <input> <output> <memory MiB> <cpu seconds>
//
// mode   "step", "iges", "stl": the model file <input>;
//        "bin": <input> holds records of binary shapes (the project's geometry).
// output a file the caller made (mkstemp); the reader truncates it and writes
//        one record per shape read: an 8-byte little-endian length, then the
//        shape's binary form. Length 0: the file holds no shape (STEP, IGES)
//        or the entry cannot be read ("bin"; the batch goes on).
// fd 3   when open, a line per event for the caller: "S <stage>" when a stage
//        starts, "P <permille>" within the transfer or the STL read,
//        "E <reason>" before a failure exit.
// limits the reader sets them on itself before it opens the input: address
//        space (its size after start-up plus <memory MiB>), CPU time, no core.
// exit   0 with every record written; any other end (a code, a signal) means
//        the input cannot be read.
#include <cstdint>

namespace georeader {

inline constexpr const char* kModeStep = "step";
inline constexpr const char* kModeIges = "iges";
inline constexpr const char* kModeStl = "stl";
inline constexpr const char* kModeBinary = "bin";

inline constexpr int kStatusFd = 3;

// Stages reported with "S": reading the file, transferring its entities to a
// shape (STEP, IGES) or building the mesh face (STL), writing the records.
enum Stage : int { kStageRead = 1, kStageTransfer = 2, kStageWrite = 3 };

inline constexpr int kExitCannotRead = 2;  // the reader failed cleanly ("E" sent)
inline constexpr int kExitUsage = 64;

inline constexpr uint64_t kRecordHeaderBytes = 8;

inline void PutRecordLength(uint64_t length, unsigned char (&out)[kRecordHeaderBytes]) {
    for (uint64_t i = 0; i < kRecordHeaderBytes; ++i)
        out[i] = static_cast<unsigned char>(length >> (8 * i));
}

inline uint64_t RecordLengthAt(const unsigned char* in) {
    uint64_t length = 0;
    for (uint64_t i = 0; i < kRecordHeaderBytes; ++i) length |= uint64_t(in[i]) << (8 * i);
    return length;
}

}  // namespace georeader
