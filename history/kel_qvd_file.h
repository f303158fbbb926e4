#pragma once
// The enciphered history file (.qvd): exports, the daily backup and the files the history pane
// opens again. A file is a plain run of blocks, one per row, with no header or trailer:
//
//   block   = length (8 bytes, enciphered) + payload (L bytes, enciphered)
//   length  = L as a little-endian 32-bit integer, then four spaces
//   payload = the row's cells, each followed by the separator "," (the last by "\r\n"), every cell
//             and separator an archived Unicode string; padded with spaces to a multiple of 8
//
// Every 8-byte group is enciphered on its own with single DES under a key derived from the history
// file key (a setting). Rows are read back by position (cell, separator, cell, ...), so a cell that
// is "," or "\r\n" survives; cells come back trimmed of white space.
//
// Write errors are results: every writer returns false and LastError() says why. Rows are gathered
// in memory and written 64 KiB at a time, by Flush() and by Close(); a write error may therefore be
// told by a later row, by Flush() or by Close().

#include "core/korb/des.h"
#include "history/table_source.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

// The history file key: [Settings] HistoryFileKey of the profile, default kDefaultHistoryFileKey.
// Never shown and never logged.
inline constexpr const char* kDefaultHistoryFileKey = "Wq5nLc8z";
QString HistoryFileKey();

// The block cipher of a memory buffer under one key text. The DES key is derived once, when the
// object is made, and both directions' schedules are kept.
class CKelDes {
 public:
  explicit CKelDes(const QString& keyText);
  virtual ~CKelDes();
  CKelDes(const CKelDes&) = delete;
  CKelDes& operator=(const CKelDes&) = delete;

  // Mode 0 pads the buffer to a multiple of 8 and enciphers it; mode 1 deciphers it and refuses
  // (false, buffer unchanged) a length that is not a multiple of 8.
  bool CryptMemFile(int mode, QByteArray& buffer) const;
  // Appends spaces until the length is a multiple of 8.
  static void PadToBlock(QByteArray& buffer);

 private:
  uint32_t encipher_[32];
  uint32_t decipher_[32];
};

class CKelQvdFile {
 public:
  // Open modes as recorded for writing (0: not open for writing).
  static constexpr int kModeWrite = 0x0001;
  static constexpr int kModeCreateWrite = 0x1001;
  // Largest payload of a block, for writer and reader alike.
  static constexpr int kMaxBlockLength = 10000;
  // Gathered rows are written once they reach this size.
  static constexpr qsizetype kFlushBytes = 64 * 1024;

  explicit CKelQvdFile(const QString& key = HistoryFileKey());
  ~CKelQvdFile();
  CKelQvdFile(const CKelQvdFile&) = delete;
  CKelQvdFile& operator=(const CKelQvdFile&) = delete;

  // A new file (an existing one is truncated).
  bool Create(const QString& path);
  // An existing file, for appending. A tail cut short (a power loss while a block was written) is
  // cut off after the last complete block first, so rows written afterwards stay readable.
  bool OpenAppend(const QString& path);
  bool OpenRead(const QString& path);
  // Writes out the gathered rows and closes the file; false when the rows could not be written.
  bool Close();
  // Writes out the gathered rows; false (the rows lost, LastError() saying why) when they could
  // not be written.
  bool Flush();
  bool IsOpen() const { return file_.isOpen(); }
  int OpenMode() const { return mode_; }
  qint64 Position() const { return file_.isOpen() ? file_.pos() : 0; }
  qint64 Length() const { return file_.isOpen() ? file_.size() : 0; }
  const QString& LastError() const { return error_; }

  // Empties the file and writes the backup's header row; only when open for writing.
  bool WriteHeaderRow();
  // The titles (or one row's texts) of columns 1 to the last; only when open for writing.
  bool WriteListHeader(const IExportTable& table);
  bool WriteListRow(const IExportTable& table, int row);
  // Appends one row. Refuses a row of no cells and a row whose block would be longer than the
  // reader accepts.
  bool WriteRowBlock(const QStringList& cells);
  // The next row; false at the end of the file and on any fault (compare Position with Length
  // to tell them apart).
  bool ReadRowBlock(QStringList& cells);

  // The header row of the backup and of a channel's exported history.
  static QStringList HeaderRow();
  // Appends one row's block, not enciphered yet (its length header, then the payload padded with
  // spaces), to `out`; false, `out` unchanged, for a row that no block holds.
  static bool AppendPlainBlock(const QStringList& cells, QByteArray& out);
  // One row as a whole block (header and payload, enciphered); false for a row that no block holds.
  static bool EncodeBlock(const CKelDes& des, const QStringList& cells, QByteArray& block);
  // The cells of a deciphered payload, read by position; false when it is cut or malformed.
  static bool ParseRow(const QByteArray& payload, QStringList& cells);
  // The block length that an enciphered length header carries; -1 when the header is refused.
  static int DecodeBlockLength(const CKelDes& des, const char header[8]);

 private:
  bool Fail(const QString& text);
  bool RepairTail();

  QFile file_;
  std::unique_ptr<CKelDes> des_;
  int mode_ = 0;
  bool atEnd_ = false;  // the file's position is its end
  QByteArray pending_;  // blocks not written yet
  QString error_;
};
