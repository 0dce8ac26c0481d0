#pragma once
// The .slc project file: a stored ZIP with the scene manifest, the recipes
// and one shape file per part. Both functions run on the UI thread and may
// show message boxes; paths are UTF-16.
#include <string>

class COrvoVuvezaDoc;

// Writes the document's scene and recipes to `path`. True when written.
bool SaveSlcFile(COrvoVuvezaDoc& doc, const std::wstring& path);
// Writes the same project file (pictures copied beside it) as a copy for
// someone else: the document stays exactly as it was, its modified flag too,
// and the session log gets no File/Save record (a replay would repeat it and
// a crash package would take the copy for the session's project). False
// when there is no scene or the file cannot be written.
bool SaveSlcCopy(COrvoVuvezaDoc& doc, const std::wstring& path);
// Creates the document's scene when it has none and replaces its content
// with the project's; sets the document's path and tells the session log.
// True when the scene was rebuilt from the file.
bool LoadSlcFile(COrvoVuvezaDoc& doc, const std::wstring& path);
