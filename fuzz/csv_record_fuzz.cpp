// Reads arbitrary bytes as a comma-separated file of readings or alarm records as the import does:
// the heading line skipped, then every non-empty line (up to the longest line taken) split into
// fields from the code page, and the time field checked and written back. Every input must give
// lines and fields or stop, never crash, read out of bounds or loop without end.

#include "history/csv_record_import.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath(QStringLiteral("records.csv"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  if (!SkipCsvLine(file)) return 0;
  QByteArray line;
  size_t lines = 0;
  for (;;) {
    const CsvLineResult result = ReadNextCsvLine(file, line);
    if (result != CsvLineResult::kLine) break;
    if (++lines > size) std::abort();  // every line takes at least one byte
    if (line.size() > kMaxCsvLineBytes) std::abort();
    const QStringList fields = SplitCsvLine(line);
    for (int column : {3, 4}) {
      QString time = fields.value(column);
      if (NormaliseCsvTime(time) && time.size() != 19) std::abort();
    }
  }
  return 0;
}
