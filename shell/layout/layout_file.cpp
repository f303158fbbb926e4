/*
 * Turns an area name into its two file paths and decides which copy becomes the page's document.
 * OpenAreaDocument checks the name through AreaLayoutPath, reads the layout file with ReadCopy,
 * and turns to the backup only when that gives no content. ReadCopy sorts a file into one of four
 * states, and the choice between opening, recovering, starting blank and refusing rests on the
 * states of the two copies.
 */
#include "shell/layout/layout_file.h"

#include "core/korb/helpers.h"

#include <QFileInfo>

bool IsSafeAreaName(const QString& areaName) {
  // Two dots are refused anywhere in the name, so "a..b" fails too, while "a.b" passes.
  if (areaName.isEmpty() || areaName == QLatin1String(".") || areaName.contains(QStringLiteral(".."))) return false;
  for (const QChar c : areaName) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

QString AreaLayoutPath(const QString& areaName) {
  if (!IsSafeAreaName(areaName)) return {};
  return GetConfigPath() + QLatin1Char('/') + areaName;
}

QString AreaLayoutBackupPath(const QString& areaName) {
  if (!IsSafeAreaName(areaName)) return {};
  return GetConfigPath() + QStringLiteral("/ConfigBackup/") + areaName;
}

namespace {

// One copy of an area's layout, as found at open.
struct DLayoutCopy {
  enum State { kMissing, kEmpty, kRead, kUnreadable } state = kMissing;
  std::unique_ptr<CDrawDoc> document;  // kRead: the document read from it
  QString error;                       // kUnreadable: why
};

DLayoutCopy ReadCopy(const QString& path) {
  DLayoutCopy copy;
  const QFileInfo info(path);
  // exists() follows links and is false for a link whose target is gone; the isSymLink() test
  // sends such a link on to the open attempt instead of counting it as missing.
  if (!info.exists() && !info.isSymLink()) return copy;
  auto document = std::make_unique<CDrawDoc>();
  if (!document->OnOpenDocument(path, &copy.error)) {
    copy.state = DLayoutCopy::kUnreadable;
    return copy;
  }
  // An empty file opens without error but has no content, so its document is dropped; `document`
  // is set only for kRead.
  copy.state = document->IsFromEmptyFile() ? DLayoutCopy::kEmpty : DLayoutCopy::kRead;
  if (copy.state == DLayoutCopy::kRead) copy.document = std::move(document);
  return copy;
}

QString Describe(const QString& path, const DLayoutCopy& copy) {
  switch (copy.state) {
    case DLayoutCopy::kMissing:
      return QStringLiteral("%1: 文件不存在").arg(path);
    case DLayoutCopy::kEmpty:
      return QStringLiteral("%1: 空文件").arg(path);
    case DLayoutCopy::kUnreadable:
      return QStringLiteral("%1: %2").arg(path, copy.error);
    case DLayoutCopy::kRead:
      break;
  }
  return path;
}

}  // namespace

bool LayoutFileReads(const QString& path) { return ReadCopy(path).state == DLayoutCopy::kRead; }

QString LayoutRecoveredText(const QString& areaName) {
  return QStringLiteral("%1: 布局文件损坏, 已从备份恢复").arg(areaName);
}

QString LayoutUnreadableText(const QString& areaName, const QString& reason) {
  return QStringLiteral("%1: 布局文件无法打开, 文件未作改动。\n%2").arg(areaName, reason);
}

std::unique_ptr<CDrawDoc> OpenAreaDocument(const QString& areaName, QString* error, bool* recovered) {
  if (recovered) *recovered = false;
  const QString path = AreaLayoutPath(areaName);
  if (path.isEmpty()) {
    if (error) *error = QStringLiteral("区域名称不能用作文件名");
    return nullptr;
  }
  DLayoutCopy main = ReadCopy(path);
  if (main.state == DLayoutCopy::kRead) return std::move(main.document);

  const QString backupPath = AreaLayoutBackupPath(areaName);
  DLayoutCopy backup = ReadCopy(backupPath);
  if (backup.state == DLayoutCopy::kRead) {
    backup.document->SetPathName(path);
    if (recovered) *recovered = true;
    return std::move(backup.document);
  }
  const auto blank = [](const DLayoutCopy& copy) {
    return copy.state == DLayoutCopy::kMissing || copy.state == DLayoutCopy::kEmpty;
  };
  // Both copies must be blank before a new page is made. A damaged layout file beside a missing
  // backup is kUnreadable plus kMissing, so it falls through to the error text instead of giving
  // an empty page that a later save could write over the damaged file.
  if (blank(main) && blank(backup)) {
    if (main.state == DLayoutCopy::kMissing) CreateDir(GetConfigPath());  // the first save writes into it
    auto document = std::make_unique<CDrawDoc>();
    document->SetPathName(path);
    document->SetFromEmptyFile(true);
    return document;
  }
  if (error) *error = Describe(path, main) + QLatin1Char('\n') + Describe(backupPath, backup);
  return nullptr;
}

bool SaveAreaDocument(CDrawDoc& document) { return document.DoFileSave(); }
