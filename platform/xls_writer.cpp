/*
 * Collects sheets of text cells in memory and turns them into the bytes of an .xls file. AddSheet
 * opens a sheet, AddRow appends to the last one, and StringIndex replaces each text by its index
 * in a string table shared by the whole workbook. Save then works in two stages:
 * BuildWorkbookStream writes the globals, the string table and the sheets as records, and
 * BuildCompoundFile wraps that stream in 512-byte sectors with a directory and an allocation
 * table. A sheet must exist before rows are added or the file is saved. Refused calls return false
 * and leave their reason in error_.
 */
#include "platform/xls_writer.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace platform {
namespace {

// Record builder for little-endian fields.
class Bytes {
 public:
  QByteArray data;
  void U8(uint8_t v) { data.append(static_cast<char>(v)); }
  void U16(uint16_t v) {
    char b[2];
    qToLittleEndian(v, b);
    data.append(b, 2);
  }
  void U32(uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    data.append(b, 4);
  }
  // size() counts UTF-16 code units, so a character outside the basic plane counts as two and
  // takes four bytes.
  void Utf16(const QString& s) { data.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2); }
};

// The largest record body BIFF8 allows; longer data has to go on in CONTINUE records.
constexpr int kMaxRecordData = 8224;

// The length field has 16 bits and nothing is split here, so the caller must keep the body within
// kMaxRecordData.
void Record(QByteArray& out, uint16_t type, const QByteArray& body) {
  Bytes b;
  b.U16(type);
  b.U16(static_cast<uint16_t>(body.size()));
  out += b.data;
  out += body;
}

QByteArray Bof(uint16_t kind) {
  Bytes b;
  b.U16(0x0600);  // BIFF8
  b.U16(kind);    // 0x0005 workbook globals, 0x0010 worksheet
  b.U16(0x0DBB);
  b.U16(0x07CC);
  b.U32(0);
  b.U32(0x06);
  return b.data;
}

// The shared string table, split into SST and CONTINUE records: a string's header never splits, and a
// string that goes on in the next record starts it with its flag byte again.
void SharedStrings(QByteArray& out, const QStringList& strings, uint64_t references) {
  QByteArray current;
  Bytes head;
  // The first count is of cells that use a string, repeats included; the second is of distinct
  // strings.
  head.U32(static_cast<uint32_t>(std::min<uint64_t>(references, 0xFFFFFFFFu)));
  head.U32(static_cast<uint32_t>(strings.size()));
  current = head.data;
  uint16_t type = 0x00FC;
  // The first flush writes the SST record; changing the type afterwards makes each later one a
  // CONTINUE.
  const auto flush = [&] {
    Record(out, type, current);
    current.clear();
    type = 0x003C;
  };
  for (const QString& s : strings) {
    // At 8219 bytes the header and one character just fit (8219 + 5 = 8224); at 8220 the string
    // starts in a new record.
    if (current.size() + 3 + 2 > kMaxRecordData) flush();  // header and one character
    Bytes h;
    h.U16(static_cast<uint16_t>(s.size()));
    h.U8(0x01);  // UTF-16
    current += h.data;
    qsizetype done = 0;
    for (;;) {
      // A first string of 5000 characters begins after 8 + 3 = 11 bytes, so room is 8213 / 2 =
      // 4106. The other 894 follow in the next record, after its flag byte. Rounding down keeps a
      // character's two bytes together.
      const qsizetype room = (kMaxRecordData - current.size()) / 2;
      const qsizetype take = std::min(room, s.size() - done);
      current.append(reinterpret_cast<const char*>(s.utf16() + done), take * 2);
      done += take;
      if (done >= s.size()) break;
      flush();
      current.append('\x01');
    }
  }
  flush();
}

}  // namespace

QString XlsWriter::CheckSheetName(const QString& name) const {
  if (name.isEmpty()) return QStringLiteral("工作表名称不能为空!");
  if (name.size() > kMaxSheetName) return QStringLiteral("工作表名称不能超过31个字符!");
  for (QChar c : name) {
    if (QStringLiteral("[]:*?/\\").contains(c)) return QStringLiteral("工作表名称不能包含 [ ] : * ? / \\ 字符!");
  }
  for (const Sheet& s : sheets_) {
    if (s.name.compare(name, Qt::CaseInsensitive) == 0) return QStringLiteral("工作表 \"%1\" 已存在!").arg(name);
  }
  return QString();
}

// Returns false so that a caller can store the reason and leave in one statement. A later success
// does not clear the text.
bool XlsWriter::Fail(const QString& text) {
  error_ = text;
  return false;
}

bool XlsWriter::AddSheet(const QString& name) {
  const QString why = CheckSheetName(name);
  if (!why.isEmpty()) return Fail(why);
  sheets_.push_back(Sheet{name, {}, 0});
  return true;
}

uint32_t XlsWriter::StringIndex(const QString& text) {
  if (text.isEmpty()) return kBlank;
  // Cut before the lookup, so long texts that differ only past the limit share one entry.
  const QString cell = text.size() > kMaxCellText ? text.left(kMaxCellText) : text;
  // Counted for repeats too: the cells a, b, a give the indexes 0, 1, 0 with three references and
  // two strings.
  ++references_;
  auto it = index_.constFind(cell);
  if (it != index_.constEnd()) return *it;
  const auto at = static_cast<uint32_t>(strings_.size());
  strings_.append(cell);
  index_.insert(cell, at);
  return at;
}

bool XlsWriter::AddRow(const QStringList& cells) {
  if (sheets_.empty()) return Fail(QStringLiteral("尚未创建工作表!"));
  if (cells.size() > kMaxColumns) return Fail(QStringLiteral("列数超过256列!"));
  Sheet& sheet = sheets_.back();
  if (static_cast<int>(sheet.rows.size()) >= kMaxRows) return Fail(QStringLiteral("工作表行数超过65536行!"));
  // The checks above come first because StringIndex changes the shared table and the count; a
  // refused row leaves both as they were.
  std::vector<uint32_t> row;
  row.reserve(static_cast<size_t>(cells.size()));
  for (const QString& c : cells) row.push_back(StringIndex(c));
  // Rows may differ in length; the widest one sets the sheet's column count.
  sheet.columns = std::max(sheet.columns, static_cast<int>(cells.size()));
  sheet.rows.push_back(std::move(row));
  return true;
}

QByteArray XlsWriter::BuildWorkbookStream() const {
  QByteArray globals;
  Record(globals, 0x0809, Bof(0x0005));
  {
    Bytes b;
    b.U16(1200);  // CODEPAGE: UTF-16
    Record(globals, 0x0042, b.data);
  }
  {
    Bytes b;  // WINDOW1
    for (uint16_t v : {0, 0, 0x3A98, 0x2328, 0x0038, 0, 0, 1, 0x0258}) b.U16(v);
    Record(globals, 0x003D, b.data);
  }
  for (int i = 0; i < 5; ++i) {
    Bytes b;  // FONT: Arial 10 pt
    b.U16(200);
    b.U16(0);
    b.U16(0x7FFF);
    b.U16(400);
    b.U16(0);
    b.U8(0);
    b.U8(0);
    b.U8(0);
    b.U8(0);
    b.U8(5);
    b.U8(0);
    b.data.append("Arial", 5);
    Record(globals, 0x0031, b.data);
  }
  static const uint8_t kStyleXf[20] = {0, 0, 0, 0, 0xF5, 0xFF, 0x20, 0, 0, 0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20};
  static const uint8_t kCellXf[20] = {0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20};
  // The fifteen style formats take the indexes 0 to 14, so the cell format after them is number
  // 15, the index that every cell record below carries. Adding or removing one here shifts that
  // number.
  for (int i = 0; i < 15; ++i) Record(globals, 0x00E0, QByteArray(reinterpret_cast<const char*>(kStyleXf), 20));
  Record(globals, 0x00E0, QByteArray(reinterpret_cast<const char*>(kCellXf), 20));
  {
    Bytes b;  // STYLE: the built-in "Normal"
    b.U16(0x8000);
    b.U8(0);
    b.U8(0xFF);
    Record(globals, 0x0293, b.data);
  }
  // BOUNDSHEET records carry the sheets' stream offsets: written with 0 first, patched below.
  std::vector<qsizetype> offsetAt;
  for (const Sheet& s : sheets_) {
    Bytes b;
    b.U32(0);
    b.U8(0);
    b.U8(0);
    b.U8(static_cast<uint8_t>(s.name.size()));
    b.U8(0x01);
    b.Utf16(s.name);
    // The record begins at globals.size(); its type and length take 4 bytes, and the offset to
    // patch is the first field after them.
    offsetAt.push_back(globals.size() + 4);
    Record(globals, 0x0085, b.data);
  }
  SharedStrings(globals, strings_, references_);
  Record(globals, 0x000A, QByteArray());

  // The sheets go behind the globals, so the positions kept in offsetAt stay valid in the longer
  // stream.
  QByteArray stream = globals;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    const Sheet& s = sheets_[i];
    // The stream's present end is where this sheet's BOF record will start, so the patch must come
    // before that record is added.
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(stream.size()), stream.data() + offsetAt[i]);
    Record(stream, 0x0809, Bof(0x0010));
    {
      Bytes b;  // DIMENSIONS
      b.U32(0);
      // The row bound is one past the last row. A full sheet gives 65536, which needs 32 bits,
      // while its last row index, 65535, still fits the 16 bits of a cell record.
      b.U32(static_cast<uint32_t>(s.rows.size()));
      b.U16(0);
      b.U16(static_cast<uint16_t>(s.columns));
      b.U16(0);
      Record(stream, 0x0200, b.data);
    }
    {
      Bytes b;  // WINDOW2
      b.U16(i == 0 ? 0x06B6 : 0x04B6);
      for (int k = 0; k < 8; ++k) b.U16(k == 2 ? 0x40 : 0);
      Record(stream, 0x023E, b.data);
    }
    QByteArray cells;
    // 14 bytes is the larger of the two cell records, so this is an upper bound for the sheet.
    cells.reserve(static_cast<qsizetype>(s.rows.size()) * 14 * std::max(1, s.columns));
    for (size_t r = 0; r < s.rows.size(); ++r) {
      const auto& row = s.rows[r];
      for (size_t c = 0; c < row.size(); ++c) {
        if (row[c] == kBlank) {
          char rec[10];  // BLANK: an empty text is an empty cell
          qToLittleEndian<uint16_t>(0x0201, rec);
          qToLittleEndian<uint16_t>(6, rec + 2);
          qToLittleEndian<uint16_t>(static_cast<uint16_t>(r), rec + 4);
          qToLittleEndian<uint16_t>(static_cast<uint16_t>(c), rec + 6);
          qToLittleEndian<uint16_t>(15, rec + 8);
          cells.append(rec, 10);
          continue;
        }
        char rec[14];
        qToLittleEndian<uint16_t>(0x00FD, rec);  // LABELSST
        qToLittleEndian<uint16_t>(10, rec + 2);
        qToLittleEndian<uint16_t>(static_cast<uint16_t>(r), rec + 4);
        qToLittleEndian<uint16_t>(static_cast<uint16_t>(c), rec + 6);
        qToLittleEndian<uint16_t>(15, rec + 8);
        qToLittleEndian<uint32_t>(row[c], rec + 10);
        cells.append(rec, 14);
      }
    }
    stream += cells;
    Record(stream, 0x000A, QByteArray());
  }
  // A stream below the mini-stream cut-off would belong in the mini stream: pad it past that.
  if (stream.size() < 4096) stream.append(4096 - stream.size(), '\0');
  return stream;
}

// Sector order is the stream, the directory, the FAT, then the DIFAT; sector 0 begins right after
// the 512-byte header. The start numbers computed below must match the order in which the parts
// are appended.
QByteArray XlsWriter::BuildCompoundFile(const QByteArray& workbook) {
  constexpr uint32_t kFree = 0xFFFFFFFFu, kEnd = 0xFFFFFFFEu, kFatSect = 0xFFFFFFFDu, kDifSect = 0xFFFFFFFCu;
  const uint32_t streamSectors = static_cast<uint32_t>((workbook.size() + 511) / 512);
  const uint32_t dirSectors = 1;
  uint32_t fatSectors = 1;
  uint32_t difatSectors = 0;
  // The FAT must also cover its own sectors, so its size is raised until it fits. With 127 stream
  // sectors, one FAT sector gives a total of 129 and a need of 2; with two the total is 130, the
  // need is still 2, and the loop ends.
  for (;;) {
    // The header lists 109 FAT sectors and each DIFAT sector 127 more, so 110 need one DIFAT
    // sector and 237 need two.
    difatSectors = fatSectors > 109 ? (fatSectors - 109 + 126) / 127 : 0;
    const uint32_t total = streamSectors + dirSectors + fatSectors + difatSectors;
    const uint32_t need = (total + 127) / 128;
    if (need <= fatSectors) break;
    fatSectors = need;
  }
  const uint32_t dirStart = streamSectors;
  const uint32_t fatStart = dirStart + dirSectors;
  const uint32_t difatStart = fatStart + fatSectors;

  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * 128, kFree);
  // Each entry names the next sector of its chain: a stream of three sectors gives 1, 2, end.
  for (uint32_t i = 0; i < streamSectors; ++i) fat[i] = i + 1 < streamSectors ? i + 1 : kEnd;
  fat[dirStart] = kEnd;
  for (uint32_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
  for (uint32_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;

  Bytes header;
  header.data.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.data.append(16, '\0');
  header.U16(0x003E);
  header.U16(0x0003);
  header.U16(0xFFFE);
  header.U16(9);
  header.U16(6);
  header.data.append(6, '\0');
  header.U32(0);  // directory sectors (version 3)
  header.U32(fatSectors);
  header.U32(dirStart);
  header.U32(0);
  header.U32(4096);
  header.U32(kEnd);  // no mini FAT
  header.U32(0);
  header.U32(difatSectors ? difatStart : kEnd);
  header.U32(difatSectors);
  for (uint32_t i = 0; i < 109; ++i) header.U32(i < fatSectors ? fatStart + i : kFree);

  QByteArray out = header.data;
  out += workbook;
  // Fills the last sector: 4100 bytes take 9 sectors, or 4608 bytes, so 508 zeros follow.
  out.append(static_cast<qsizetype>(streamSectors) * 512 - workbook.size(), '\0');

  // Directory: the root, the workbook stream and two unused entries.
  const auto entry = [](const QString& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    Bytes e;
    QByteArray n(64, '\0');
    if (!name.isEmpty()) std::copy_n(reinterpret_cast<const char*>(name.utf16()), name.size() * 2, n.data());
    e.data += n;
    // The length is in bytes and includes the terminating zero: "Workbook" gives (8 + 1) * 2 = 18.
    e.U16(name.isEmpty() ? 0 : static_cast<uint16_t>((name.size() + 1) * 2));
    e.U8(type);
    e.U8(type ? 1 : 0);
    e.U32(0xFFFFFFFFu);
    e.U32(0xFFFFFFFFu);
    e.U32(child);
    e.data.append(16 + 4 + 16, '\0');
    e.U32(start);
    e.U32(size);
    e.U32(0);
    return e.data;
  };
  // Child 1 is the index of the "Workbook" entry. Four entries of 128 bytes fill exactly the one
  // directory sector counted above.
  out += entry(QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
  out += entry(QStringLiteral("Workbook"), 2, 0xFFFFFFFFu, 0, static_cast<uint32_t>(workbook.size()));
  out += entry(QString(), 0, 0xFFFFFFFFu, 0, 0);
  out += entry(QString(), 0, 0xFFFFFFFFu, 0, 0);

  Bytes fatBytes;
  for (uint32_t v : fat) fatBytes.U32(v);
  out += fatBytes.data;

  for (uint32_t d = 0; d < difatSectors; ++d) {
    Bytes s;
    for (uint32_t k = 0; k < 127; ++k) {
      // Goes on where the header's list stops: the first DIFAT sector starts at FAT sector 109,
      // the second at 236.
      const uint32_t n = 109 + d * 127 + k;
      s.U32(n < fatSectors ? fatStart + n : kFree);
    }
    s.U32(d + 1 < difatSectors ? difatStart + d + 1 : kEnd);
    out += s.data;
  }
  return out;
}

bool XlsWriter::Save(const QString& path) {
  if (sheets_.empty()) return Fail(QStringLiteral("尚未创建工作表!"));
  // Built in full before the file is opened, since opening truncates what is there.
  const QByteArray file = BuildCompoundFile(BuildWorkbookStream());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail(f.errorString());
  // The flush pushes out buffered data, so a write error shows up here.
  if (f.write(file) != file.size() || !f.flush()) return Fail(f.errorString());
  f.close();
  if (f.error() != QFileDevice::NoError) return Fail(f.errorString());
  return true;
}

}  // namespace platform
