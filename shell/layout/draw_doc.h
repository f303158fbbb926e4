#pragma once
// The layout document of a storage area: its devices with their channel tiles, the page size,
// the grid switch, the page colours and the background picture, stored in the area's layout file.
//
// Layout file (archive form, integers little-endian int32):
//   document part: grid switch, page colour, second colour, page width, page height, then the
//                  device list (its count and the devices, each with its channels);
//   picture part:  the background picture's record (CDocImage).
// The client server asks for the two parts separately.

#include "core/model/device_list.h"
#include "core/model/draw_obj.h"
#include "core/model/gdi_objects.h"
#include "platform/archive/archive.h"
#include "shell/layout/doc_image.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class CDrawDoc : public QObject, public IDrawDocument {
  Q_OBJECT

 public:
  static constexpr COLORREF kPageColour = MakeRgb(230, 231, 232);
  static constexpr COLORREF kSecondColour = MakeRgb(205, 205, 205);
  // A layout file larger than this is refused rather than read into memory.
  static constexpr qint64 kMaxFileSize = qint64(1) << 30;
  // A page size read from a file is cut to this many pixels a side (the reach of the objects'
  // clamped coordinates).
  static constexpr int32_t kMaxPageSide = 2 * CDrawObj::kMaxCoordinate;

  // A new page: as wide as the screen, twice as high, grid on, no devices, no picture.
  CDrawDoc();
  ~CDrawDoc() override;
  CDrawDoc(const CDrawDoc&) = delete;
  CDrawDoc& operator=(const CDrawDoc&) = delete;

  // The layout file's path; setting it makes the title its file name (the area name).
  const QString& GetPathName() const { return m_path; }
  void SetPathName(const QString& path);
  const QString& GetTitle() const { return m_title; }
  void SetTitle(const QString& title);
  // The part of the path after its last separator.
  QString GetAreaName() const;

  bool IsModified() const { return m_modified; }
  // false clears the flag (the title stays). true marks the document only when it is not marked
  // yet and the logged-in user is an administrator: the title gets one "*" at its end. Changes
  // made by other users are never flagged and never prompt for saving.
  void SetModifiedFlag(bool modified) override;

  // Both parts of the layout file.
  void Serialize(platform::Archive& ar);
  // The document part. Reading raises the page size to at least the screen size; the document
  // takes the devices only when the whole part was read.
  void SerializeLayout(platform::Archive& ar);
  // The picture part; reading replaces the picture only when the whole part was read.
  void SerializeBackground(platform::Archive& ar);

  // Reads the layout file at `path` and takes it as the document's path. A file of zero bytes is
  // a new page. A missing, unreadable, cut or damaged file returns false; the error text says why.
  bool OnOpenDocument(const QString& path, QString* error = nullptr);
  // Writes the layout file to `path` atomically (a temporary file, then a rename) and clears the
  // modified flag; false leaves any file at `path` as it was.
  bool OnSaveDocument(const QString& path);

  // Whether a failed save is shown to the user (a message box naming the file and the reason) or
  // only returned (the save a page makes as it opens: an unwritable program folder is reported
  // once at start-up).
  enum class SaveMode { kReport, kQuiet };
  // Saves to the document's own path, then the same bytes as a copy in the folder ConfigBackup
  // beside it (created when missing). A failed main save returns false, leaves the document
  // modified and the copy alone. A copy that cannot be written is reported too, but the document
  // counts as saved. A page that came from an empty or missing file leaves a non-empty copy alone
  // until it has been changed, so an empty page never replaces a layout kept in the copy.
  bool DoFileSave(SaveMode mode = SaveMode::kReport);
  // "<file>: <reason>" of the last failed write, empty after a save that wrote everything.
  const QString& GetSaveError() const { return m_saveError; }
  // The text of the message box of a failed save.
  static QString SaveFailureText(const QString& file, const QString& reason);
  static inline constexpr const char* kSaveCaption = "保存配置";
  // Marks the document as a page that came from an empty or missing file (see DoFileSave).
  void SetFromEmptyFile(bool fromEmpty) { m_fromEmptyFile = fromEmpty; }
  bool IsFromEmptyFile() const { return m_fromEmptyFile; }
  // The layout file's bytes.
  QByteArray SaveToBytes();
  // Reads layout file bytes into the document (empty bytes: a new page); throws ArchiveException.
  void LoadFromBytes(const QByteArray& bytes);

  CDeviceList& GetDeviceList() { return *m_devices; }
  const CDeviceList& GetDeviceList() const { return *m_devices; }
  CDocImage& GetImage() { return *m_image; }
  const CDocImage& GetImage() const { return *m_image; }
  QSize GetPageSize() const { return QSize(m_pageWidth, m_pageHeight); }
  void SetPageSize(const QSize& size);
  int GetGrid() const { return m_grid; }
  void SetGrid(int grid) { m_grid = grid; }
  COLORREF GetPageColour() const { return m_pageColour; }
  void SetPageColour(COLORREF colour) { m_pageColour = colour; }
  COLORREF GetSecondColour() const { return m_secondColour; }

  // The windows of the document's views, in the order they were added. Tiles ask for them from
  // other threads too (repaint requests are posted).
  void AddView(QObject* window);
  void RemoveView(QObject* window);
  std::vector<QObject*> GetViewWindows() const override;
  bool IsGridOn() const override { return m_grid != 0; }

 signals:
  void TitleChanged(const QString& title);

 private:
  // False with the reason in `error` when the file could not be written.
  static bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error);
  bool ReportFailure(SaveMode mode, const QString& file, const QString& reason);

  QString m_path;
  QString m_title;
  bool m_modified = false;
  bool m_fromEmptyFile = false;
  QString m_saveError;
  std::unique_ptr<CDeviceList> m_devices;
  std::unique_ptr<CDocImage> m_image;
  int32_t m_pageWidth = 0;
  int32_t m_pageHeight = 0;
  int32_t m_grid = 1;
  COLORREF m_pageColour = kPageColour;
  COLORREF m_secondColour = kSecondColour;
  mutable std::mutex m_viewsMutex;
  std::vector<QObject*> m_views;
};
