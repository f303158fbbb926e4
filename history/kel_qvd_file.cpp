/*
 * Writes and reads table rows as enciphered blocks. A row to be written is turned into a plain
 * block and gathered in pending_; Flush enciphers all gathered blocks together and appends them to
 * the file. Reading goes the other way: the length header is deciphered first, then the payload,
 * which ParseRow splits into cells. The file position is shared by reading, writing and the tail
 * repair, so atEnd_ must be cleared by whatever may move it away from the end. Only mode_ tells
 * whether the open file may be written.
 */
#include "history/kel_qvd_file.h"

#include "platform/archive/archive.h"
#include "platform/profile.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

QString HistoryFileKey() {
  return platform::Profile::App().GetString(QStringLiteral("Settings"), QStringLiteral("HistoryFileKey"),
                                            QString::fromLatin1(kDefaultHistoryFileKey));
}

// ---------------------------------------------------------------------------------------------
// CKelDes

CKelDes::CKelDes(const QString& keyText) {
  // The key text as narrow characters in a 128-byte scratch buffer, which the derivation clears.
  char text[128] = {};
  const QByteArray narrow = keyText.toUtf8();
  // At most 127 bytes are copied, so the text keeps its closing zero; a longer key text is cut
  // there.
  std::memcpy(text, narrow.constData(), std::min<size_t>(static_cast<size_t>(narrow.size()), sizeof text - 1));
  uint8_t key[8];
  korb::DesMakeKey(text, key);
  korb::DesMakeSchedule(key, korb::kDesEncipher, encipher_);
  korb::DesMakeSchedule(key, korb::kDesDecipher, decipher_);
  // Writing through a volatile pointer keeps the compiler from dropping the wipe of a buffer that
  // is not read again.
  volatile uint8_t* wipe = key;
  for (int i = 0; i < 8; ++i) wipe[i] = 0;
}

CKelDes::~CKelDes() {
  volatile uint32_t* a = encipher_;
  volatile uint32_t* b = decipher_;
  for (int i = 0; i < 32; ++i) {
    a[i] = 0;
    b[i] = 0;
  }
}

// A length of 13 gets 3 spaces and becomes 16; a length of 16, or an empty buffer, is left as it
// is.
void CKelDes::PadToBlock(QByteArray& buffer) {
  const qsizetype rest = buffer.size() % 8;
  if (rest != 0) buffer.append(8 - rest, ' ');
}

bool CKelDes::CryptMemFile(int mode, QByteArray& buffer) const {
  if (mode == 0) {
    PadToBlock(buffer);
  } else if (buffer.size() % 8 != 0) {
    return false;
  }
  const uint32_t* schedule = mode == 0 ? encipher_ : decipher_;
  // The non-const data() detaches a shared QByteArray first, so other copies of the buffer keep
  // their bytes.
  korb::DesCryptBlocks(schedule, reinterpret_cast<uint8_t*>(buffer.data()), static_cast<size_t>(buffer.size() / 8));
  return true;
}

// ---------------------------------------------------------------------------------------------
// CKelQvdFile

CKelQvdFile::CKelQvdFile(const QString& key) : des_(std::make_unique<CKelDes>(key)) {}

// The result of Close is lost here, so a caller that must know whether the last rows were written
// calls Close itself.
CKelQvdFile::~CKelQvdFile() { Close(); }

QStringList CKelQvdFile::HeaderRow() {
  return {QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
          QStringLiteral("时间"), QStringLiteral("数值"), QStringLiteral("单位")};
}

bool CKelQvdFile::Fail(const QString& text) {
  error_ = text;
  return false;
}

bool CKelQvdFile::Create(const QString& path) {
  Close();
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    return Fail(file_.errorString());
  // This mode contains the kModeWrite bit, so the writers that test that bit accept a new file as
  // well as an appended one.
  mode_ = kModeCreateWrite;
  return true;
}

bool CKelQvdFile::OpenAppend(const QString& path) {
  Close();
  file_.setFileName(path);
  // Read access is needed because RepairTail walks the headers; opening for writing alone would
  // also truncate the file in Qt.
  if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return Fail(file_.errorString());
  mode_ = kModeWrite;
  if (!RepairTail()) {
    const QString why = error_;
    Close();
    return Fail(why);
  }
  return true;
}

bool CKelQvdFile::OpenRead(const QString& path) {
  Close();
  file_.setFileName(path);
  if (!file_.open(QIODevice::ReadOnly)) return Fail(file_.errorString());
  mode_ = 0;
  return true;
}

bool CKelQvdFile::Close() {
  // The rows must go out while the file is open and mode_ still allows writing. Flush leaves
  // pending_ empty whatever its result, so nothing carries over into the next file.
  const bool ok = Flush();
  if (file_.isOpen()) file_.close();
  mode_ = 0;
  atEnd_ = false;
  return ok;
}

// Walks from header to header without deciphering payloads and cuts the file at the first block
// that does not fit. In a file of 100 bytes with a first length of 40, the second block starts at
// 48; if its length is 64, more than the 44 bytes left after its header, the file is cut to 48.
bool CKelQvdFile::RepairTail() {
  if (file_.isSequential()) return true;  // a device: nothing to walk
  const qint64 size = file_.size();
  qint64 at = 0;
  while (at < size) {
    char header[8];
    if (size - at < 8 || !file_.seek(at) || file_.read(header, 8) != 8) break;
    const int length = DecodeBlockLength(*des_, header);
    if (length < 0 || length > size - at - 8) break;
    at += 8 + length;
  }
  if (at < size && !file_.resize(at)) return Fail(file_.errorString());
  atEnd_ = false;
  return true;
}

int CKelQvdFile::DecodeBlockLength(const CKelDes& des, const char header[8]) {
  QByteArray plain(header, 8);
  des.CryptMemFile(1, plain);
  const auto length = qFromLittleEndian<int32_t>(plain.constData());
  // Accepts multiples of 8 from 8 to kMaxBlockLength. Callers rely on this to step forward every
  // time and to decipher whole groups.
  if (length <= 0 || length % 8 != 0 || length > kMaxBlockLength) return -1;
  return length;
}

bool CKelQvdFile::AppendPlainBlock(const QStringList& cells, QByteArray& out) {
  if (cells.isEmpty()) return false;
  platform::Archive archive;
  static const QString kComma = QStringLiteral(",");
  static const QString kLineEnd = QStringLiteral("\r\n");
  for (qsizetype i = 0; i < cells.size(); ++i) {
    archive.WriteString(cells[i]);
    archive.WriteString(i + 1 < cells.size() ? kComma : kLineEnd);
    // Checked after each cell, so an oversized row is given up before all of it has been archived.
    if (archive.Data().size() > kMaxBlockLength) return false;
  }
  const QByteArray& payload = archive.Data();
  // Rounds up to whole groups: 13 becomes 20 / 8 * 8 = 16, while 16 stays 16.
  const qsizetype padded = (payload.size() + 7) / 8 * 8;
  if (padded > kMaxBlockLength) return false;
  // The buffer grows by doubling (appending to a QByteArray may copy it whole every time).
  const qsizetype at = out.size();
  const qsizetype need = at + 8 + padded;
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
  out.resize(need);
  char* p = out.data() + at;
  // One fill supplies both the four spaces after the length and the padding after the payload; the
  // length and the payload are then copied over it.
  std::memset(p, ' ', static_cast<size_t>(8 + padded));
  qToLittleEndian<int32_t>(static_cast<int32_t>(padded), p);
  std::memcpy(p + 8, payload.constData(), static_cast<size_t>(payload.size()));
  return true;
}

bool CKelQvdFile::EncodeBlock(const CKelDes& des, const QStringList& cells, QByteArray& block) {
  block.clear();
  if (!AppendPlainBlock(cells, block)) return false;
  des.CryptMemFile(0, block);
  return true;
}

bool CKelQvdFile::ParseRow(const QByteArray& payload, QStringList& cells) {
  cells.clear();
  platform::Archive archive(payload);
  try {
    // Cells and separators alternate, and the row ends at the line-end separator, so the padding
    // behind it is not read. A payload that ends too early makes the archive throw, which leads to
    // the same empty result as a wrong separator.
    for (;;) {
      cells.append(archive.ReadString().trimmed());
      const QString separator = archive.ReadString();
      if (separator == QLatin1String("\r\n")) return true;
      if (separator != QLatin1String(",")) break;
    }
  } catch (const platform::ArchiveException&) {
  }
  cells.clear();
  return false;
}

bool CKelQvdFile::WriteRowBlock(const QStringList& cells) {
  if (!file_.isOpen() || mode_ == 0) return Fail(QStringLiteral("file not open for writing"));
  if (cells.isEmpty()) return Fail(QStringLiteral("a row without cells"));
  if (!AppendPlainBlock(cells, pending_)) return Fail(QStringLiteral("row longer than a block holds"));
  // Below the threshold, true means only that the row was gathered. The row that reaches it
  // triggers the write and returns its result.
  return pending_.size() < kFlushBytes || Flush();
}

bool CKelQvdFile::Flush() {
  if (pending_.isEmpty()) return true;
  if (!file_.isOpen() || mode_ == 0) {
    pending_.clear();
    return Fail(QStringLiteral("file not open for writing"));
  }
  // Rows go at the end: after an open or a read the position is found once, then every write
  // leaves it there.
  des_->CryptMemFile(0, pending_);  // whole blocks: enciphered in place, many at a time
  bool ok = atEnd_ || file_.isSequential() || file_.seek(file_.size());
  atEnd_ = ok;
  // A write that took only part (the disk filled up on the way) is gone on with: the next one
  // fails with the system's reason (ENOSPC), which a short count alone does not say.
  for (qint64 done = 0; ok && done < pending_.size();) {
    const qint64 wrote = file_.write(pending_.constData() + done, pending_.size() - done);
    if (wrote <= 0) {
      atEnd_ = false;  // a short write may have moved it
      ok = false;
    } else {
      done += wrote;
    }
  }
  pending_.resize(0);  // written, or lost with the error told; the buffer is kept
  return ok || Fail(file_.errorString());
}

bool CKelQvdFile::WriteHeaderRow() {
  if (!file_.isOpen() || !(mode_ & kModeWrite)) return Fail(QStringLiteral("file not open for writing"));
  // Rows gathered but not yet written belong to the content being emptied, so they are dropped
  // with it.
  pending_.resize(0);
  if (!file_.isSequential() && !file_.resize(0)) return Fail(file_.errorString());
  // Resizing does not move the position, which may now lie beyond the end; the next Flush has to
  // seek first or it would leave a gap.
  atEnd_ = false;
  return WriteRowBlock(HeaderRow());
}

bool CKelQvdFile::WriteListHeader(const IExportTable& table) {
  if (!file_.isOpen() || !(mode_ & kModeWrite)) return Fail(QStringLiteral("file not open for writing"));
  QStringList cells;
  // Column 0 is left out and each title is cut to 255 characters. A table with no other column
  // gives an empty row, which WriteRowBlock refuses.
  for (int c = 1; c < table.ColumnCount(); ++c) cells.append(table.ColumnTitle(c).left(255));
  return WriteRowBlock(cells);
}

bool CKelQvdFile::WriteListRow(const IExportTable& table, int row) {
  if (!file_.isOpen() || !(mode_ & kModeWrite)) return Fail(QStringLiteral("file not open for writing"));
  if (row < 0 || row >= table.RowCount()) return Fail(QStringLiteral("no such row"));
  QStringList cells;
  cells.reserve(table.ColumnCount());
  for (int c = 1; c < table.ColumnCount(); ++c) cells.append(table.CellText(row, c));
  return WriteRowBlock(cells);
}

bool CKelQvdFile::ReadRowBlock(QStringList& cells) {
  cells.clear();
  // Gathered rows are written before the position is used, because Flush may move it.
  if (!file_.isOpen() || !Flush()) return false;
  atEnd_ = false;
  const qint64 left = file_.size() - file_.pos();
  if (left <= 0) return false;
  char header[8];
  if (left < 8 || file_.read(header, 8) != 8) return false;
  const int length = DecodeBlockLength(*des_, header);
  // The length is compared with what is left in the file before the payload is read, so a cut
  // block is refused. The position is not set back after a failure.
  if (length < 0 || length > left - 8) return false;
  QByteArray payload = file_.read(length);
  if (payload.size() != length) return false;
  if (!des_->CryptMemFile(1, payload)) return false;
  return ParseRow(payload, cells);
}
