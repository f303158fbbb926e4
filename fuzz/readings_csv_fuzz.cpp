// Reads arbitrary bytes as a recorder's readings file as its import checks it before anything is
// stored: the period from the second line to the last, every line split and told data or not for
// 1, 8 and 32 channels, and each time read strictly and leniently. Every input must be checked,
// never crash, read out of bounds or loop without end.

#include "devconfig/import/readings_csv_import.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath(QStringLiteral("readings.csv"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  for (int channels : {1, 8, 32}) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int64_t start = 0;
    int64_t end = 0;
    (void)ReadCsvPeriod(file, channels, start, end);
    file.seek(0);
    QStringList fields;
    bool isData = false;
    size_t lines = 0;
    while (ReadCsvDataLine(file, fields, channels, &isData)) {
      if (++lines > size) std::abort();  // every line takes at least one byte
      int64_t time = 0;
      (void)ParseCsvTime(fields.value(0), false, time);
      (void)ParseCsvTime(fields.value(0), true, time);
    }
  }
  return 0;
}
