#pragma once
// The layout files of the storage areas: <program folder>/Config/<area name>, with a copy in
// Config/ConfigBackup written on every save. The area manager opens and saves them through these.

#include "shell/layout/draw_doc.h"

#include <QString>

#include <memory>

// A name that can become a file name: not empty, no '/', '\', "..", no control characters.
bool IsSafeAreaName(const QString& areaName);
// The layout file of an area; empty for a name that is not safe.
QString AreaLayoutPath(const QString& areaName);
QString AreaLayoutBackupPath(const QString& areaName);

// A new document read from the area's layout file. A missing or zero-byte file gives a new page
// with the file's path (a missing Config folder is created); an unsafe name, a folder in the
// file's place, an unreadable, cut or damaged file give null (the page is not opened), with the
// reason in `error`.
std::unique_ptr<CDrawDoc> OpenAreaDocument(const QString& areaName, QString* error = nullptr);
// Saves the document to its layout file and the backup copy (CDrawDoc::DoFileSave).
bool SaveAreaDocument(CDrawDoc& document);
