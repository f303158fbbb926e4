// Reads arbitrary bytes as an enciphered history file: every input must give rows or stop, never
// crash, read out of bounds or allocate more than a block's limit. The reader meets most inputs
// as garbage after deciphering, so inputs are also enciphered block by block first, which reaches
// the row parser with the bytes the fuzzer chose.

#include "history/kel_qvd_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void ReadThrough(const QString& path) {
  CKelQvdFile file(QString::fromLatin1(kDefaultHistoryFileKey));
  if (!file.OpenRead(path)) return;
  QStringList cells;
  while (file.ReadRowBlock(cells)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath(QStringLiteral("fuzz.qvd"));
  static const CKelDes des(QString::fromLatin1(kDefaultHistoryFileKey));
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (int pass = 0; pass < 2; ++pass) {
    {
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
      f.write(bytes);
    }
    ReadThrough(path);
    des.CryptMemFile(0, bytes);  // the same bytes as plain text, enciphered
  }
  return 0;
}
