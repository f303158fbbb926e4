#include "shell/layout/layout_file.h"

#include "core/korb/helpers.h"

#include <QFileInfo>

bool IsSafeAreaName(const QString& areaName) {
  if (areaName.isEmpty() || areaName.contains(QStringLiteral(".."))) return false;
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

std::unique_ptr<CDrawDoc> OpenAreaDocument(const QString& areaName, QString* error) {
  const QString path = AreaLayoutPath(areaName);
  if (path.isEmpty()) {
    if (error) *error = QStringLiteral("the area name is not a safe file name");
    return nullptr;
  }
  auto document = std::make_unique<CDrawDoc>();
  const QFileInfo info(path);
  if (!info.exists()) {
    CreateDir(GetConfigPath());  // the first save writes into it; a failure shows then
    document->SetPathName(path);
    return document;
  }
  if (!document->OnOpenDocument(path, error)) return nullptr;
  return document;
}

bool SaveAreaDocument(CDrawDoc& document) { return document.DoFileSave(); }
