#pragma once
// The layout files of the storage areas: <program folder>/Config/<area name>, with a copy in
// Config/ConfigBackup written on every save. The area manager opens and saves them through these.

#include "shell/layout/draw_doc.h"

#include <QString>

#include <memory>

// A name that can become a file name: not empty, not ".", no '/', '\', "..", no control characters.
bool IsSafeAreaName(const QString& areaName);
// The layout file of an area; empty for a name that is not safe.
QString AreaLayoutPath(const QString& areaName);
QString AreaLayoutBackupPath(const QString& areaName);

// A new document read from the area's layout file, decided at open from both copies:
// - the layout file reads and has content: it is opened;
// - it is missing, empty or cannot be read, and the ConfigBackup copy reads with content: the
//   copy is opened under the layout file's path and `recovered` is set (the page's first save
//   writes the layout file again);
// - both are missing or empty: a new page with the file's path (a missing Config folder is
//   created);
// - otherwise (an unsafe name, or neither copy reads): null, with the reason for each file in
//   `error`; both files are left as they are.
std::unique_ptr<CDrawDoc> OpenAreaDocument(const QString& areaName, QString* error = nullptr,
                                           bool* recovered = nullptr);
// True when the file reads as a layout with content (not missing, empty or damaged).
bool LayoutFileReads(const QString& path);
// The status-bar text of a page that was opened from its backup copy.
QString LayoutRecoveredText(const QString& areaName);
// The message-box text of a page that cannot be opened.
QString LayoutUnreadableText(const QString& areaName, const QString& reason);
// Saves the document to its layout file and the backup copy (CDrawDoc::DoFileSave).
bool SaveAreaDocument(CDrawDoc& document);
