#pragma once
// A page of an SQLite database file damaged on purpose, as a disk or a copy would damage it: the
// table leaf page that holds `marker` (a text stored in one of its rows) gets a page type no page
// has, so the engine reports the file malformed when a statement steps onto that page, and only
// then. Index pages holding the same text are left whole. Every connection to the file must be
// closed (its write-ahead log checkpointed) before, and opened again after.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace dbtest {

inline bool DamageSqliteTablePage(const QString& path, const QByteArray& marker) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  const QByteArray bytes = file.readAll();
  if (bytes.size() < 100) return false;
  qint64 pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  constexpr char kTableLeaf = 0x0D;
  for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
    const qint64 page = at / pageSize;
    const qint64 header = page * pageSize + (page == 0 ? 100 : 0);
    if (bytes[header] != kTableLeaf) continue;
    return file.seek(header) && file.write("\x00", 1) == 1 && file.flush();
  }
  return false;
}

}  // namespace dbtest
