// Reads arbitrary bytes as a history file to import (.qvd): its title row and every further row,
// and whether the import takes the titles. The bytes are tried as they are and enciphered block by
// block, so the row reader sees the bytes the fuzzer chose. Every input must give rows or fail,
// never crash, read out of bounds or allocate more than a block's limit.

#include "history/history_file_import.h"
#include "history/kel_qvd_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

class NoProgress : public IWorkProgress {
 public:
  void SetRange(qint64) override {}
  void SetPosition(qint64, const QString&) override {}
  void SetStatus(const QString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath(QStringLiteral("import.qvd"));
  static const CKelDes des(QString::fromLatin1(kDefaultHistoryFileKey));
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (int pass = 0; pass < 2; ++pass) {
    {
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
      f.write(bytes);
    }
    const std::atomic<bool> cancel{false};
    NoProgress progress;
    QStringList titles;
    (void)ReadHistoryFile(path, cancel, progress, titles, [](const QStringList&) {});
    (void)IsImportableHeader(titles);
    des.CryptMemFile(0, bytes);
  }
  return 0;
}
