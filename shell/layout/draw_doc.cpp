/*
 * Holds a layout page's grid, colours, size, devices and background picture, and moves them
 * between memory and the layout file. Opening reads the whole file and passes it through
 * Serialize, layout first and background second; each part is read into new objects and swapped in
 * once complete. DoFileSave writes the same bytes to the layout file and then to a copy in
 * ConfigBackup. The modified flag drives the star in the title, and m_fromEmptyFile decides
 * whether an existing copy may be overwritten. The view list has its own mutex.
 */
#include "shell/layout/draw_doc.h"

#include "core/korb/helpers.h"
#include "core/model/channel_tile.h"
#include "platform/prompt.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

using platform::Archive;

CDrawDoc::CDrawDoc() : m_devices(std::make_unique<CDeviceList>()), m_image(std::make_unique<CDocImage>()) {
  InstallTileFontFitter();
  const QSize screen = GetLayoutScreenSize();
  m_pageWidth = screen.width();
  // A new page is two screens high: a 1920 x 1080 screen gives 1920 x 2160.
  m_pageHeight = screen.height() * 2;
}

CDrawDoc::~CDrawDoc() = default;

void CDrawDoc::SetPathName(const QString& path) {
  m_path = path;
  SetTitle(GetFileTitlePart(path));
}

void CDrawDoc::SetTitle(const QString& title) {
  m_title = title;
  emit TitleChanged(m_title);
}

QString CDrawDoc::GetAreaName() const { return GetFileTitlePart(m_path); }

void CDrawDoc::SetModifiedFlag(bool modified) {
  // Clearing the flag leaves the title as it is; a star goes away when the title is next set.
  if (!modified) {
    m_modified = false;
    return;
  }
  // For users other than the administrator the page never becomes modified. Once it is, further
  // calls end here and send no more TitleChanged signals.
  if (m_modified || LayoutUsers().GetCurrentUserType() != kUserAdministrator) return;
  QString title = m_title;
  // A star may still stand from an earlier change, so it is removed before the new one is added.
  title.remove(QLatin1Char('*'));
  m_modified = true;
  m_fromEmptyFile = false;  // the page holds the user's layout now
  SetTitle(title + QLatin1Char('*'));
}

void CDrawDoc::SetPageSize(const QSize& size) {
  m_pageWidth = size.width();
  m_pageHeight = size.height();
}

void CDrawDoc::AddView(QObject* window) {
  std::lock_guard lock(m_viewsMutex);
  // Null and a window already in the list are ignored, so one RemoveView undoes any number of
  // AddView calls.
  if (window && std::find(m_views.begin(), m_views.end(), window) == m_views.end()) m_views.push_back(window);
}

void CDrawDoc::RemoveView(QObject* window) {
  std::lock_guard lock(m_viewsMutex);
  m_views.erase(std::remove(m_views.begin(), m_views.end(), window), m_views.end());
}

// Returns a copy made under the lock, so the caller can walk it while views are added or removed.
std::vector<QObject*> CDrawDoc::GetViewWindows() const {
  std::lock_guard lock(m_viewsMutex);
  return m_views;
}

// The order is the file's format: reading and storing must both take the layout first.
void CDrawDoc::Serialize(Archive& ar) {
  SerializeLayout(ar);
  SerializeBackground(ar);
}

void CDrawDoc::SerializeLayout(Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_grid << static_cast<int32_t>(m_pageColour) << static_cast<int32_t>(m_secondColour) << m_pageWidth
       << m_pageHeight;
    m_devices->Serialize(ar);
    return;
  }
  int32_t grid, pageColour, secondColour, width, height;
  ar >> grid >> pageColour >> secondColour >> width >> height;
  void* previous = ar.GetDocument();
  // The archive keeps a void pointer, so the cast fixes which base class address is stored;
  // whoever casts it back must use IDrawDocument. The previous document is put back on both the
  // normal and the throwing path.
  ar.SetDocument(static_cast<IDrawDocument*>(this));
  auto devices = std::make_unique<CDeviceList>();
  try {
    devices->Serialize(ar);
  } catch (...) {
    ar.SetDocument(previous);
    throw;
  }
  ar.SetDocument(previous);
  // The members change only from here on, so a throw while the devices are read leaves the old
  // layout in place.
  const QSize screen = GetLayoutScreenSize();
  m_grid = grid;
  m_pageColour = static_cast<COLORREF>(pageColour);
  m_secondColour = static_cast<COLORREF>(secondColour);
  // The upper limit is applied first and the screen size last, so the page is never smaller than
  // the screen: a stored width of 800 becomes 1920 on a 1920-pixel screen.
  m_pageWidth = std::max(std::min(width, kMaxPageSide), static_cast<int32_t>(screen.width()));
  m_pageHeight = std::max(std::min(height, kMaxPageSide), static_cast<int32_t>(screen.height()));
  m_devices = std::move(devices);
}

void CDrawDoc::SerializeBackground(Archive& ar) {
  if (ar.IsStoring()) {
    m_image->Serialize(ar);
    return;
  }
  // CDocImage empties itself early in its reading, so a new object takes the risk and a throw
  // keeps the old background.
  auto image = std::make_unique<CDocImage>();
  image->Serialize(ar);
  m_image = std::move(image);
}

QByteArray CDrawDoc::SaveToBytes() {
  Archive out;
  out.SetDocument(static_cast<IDrawDocument*>(this));
  Serialize(out);
  return out.Data();
}

void CDrawDoc::LoadFromBytes(const QByteArray& bytes) {
  // Empty bytes change nothing: the document keeps what it holds, which for a new one is the
  // constructor's page.
  if (bytes.isEmpty()) return;  // a new page
  Archive in(bytes);
  in.SetDocument(static_cast<IDrawDocument*>(this));
  Serialize(in);
}

bool CDrawDoc::OnOpenDocument(const QString& path, QString* error) {
  const auto fail = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  QFile file(path);
  const QFileInfo info(path);
  if (info.isDir()) return fail(QStringLiteral("the layout path is a folder"));
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
  // Tested before readAll, which would take memory for the whole file.
  if (file.size() > kMaxFileSize) return fail(QStringLiteral("the layout file is too large"));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return fail(file.errorString());
  try {
    LoadFromBytes(bytes);
  } catch (const std::exception& e) {  // ArchiveException, or no memory for what the file names
    return fail(QString::fromStdString(e.what()));
  }
  // Path, title and flags change only after the content was read, so a failed open keeps the old
  // name.
  SetPathName(path);
  m_modified = false;
  m_fromEmptyFile = bytes.isEmpty();
  return true;
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a failure on the way
// leaves the old file whole. `error` must not be null, since a failure writes to it.
bool CDrawDoc::WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
  QSaveFile file(path);
  const auto fail = [&] {
    *error = file.errorString();
    file.cancelWriting();
    return false;
  };
  if (!file.open(QIODevice::WriteOnly)) return fail();
  // A short write, as on a full disk, counts as a failure too.
  if (file.write(bytes) != bytes.size()) return fail();
  if (!file.commit()) return fail();
  return true;
}

QString CDrawDoc::SaveFailureText(const QString& file, const QString& reason) {
  return QStringLiteral("保存配置失败!\n文件: %1\n原因: %2").arg(file, reason);
}

// Keeps the reason in m_saveError in either mode and shows a box only for kReport. The result is
// false in both, so a caller can return it directly.
bool CDrawDoc::ReportFailure(SaveMode mode, const QString& file, const QString& reason) {
  m_saveError = file + QStringLiteral(": ") + reason;
  if (mode == SaveMode::kReport) {
    platform::Prompt::Message(SaveFailureText(file, reason), platform::Prompt::kWarning, platform::Prompt::kOk,
                              QString::fromUtf8(kSaveCaption));
  }
  return false;
}

// Writes to the given path alone: the document's own path stays, and no backup copy is made.
bool CDrawDoc::OnSaveDocument(const QString& path) {
  QString error;
  if (!WriteFileAtomically(path, SaveToBytes(), &error)) {
    m_saveError = path + QStringLiteral(": ") + error;
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

bool CDrawDoc::DoFileSave(SaveMode mode) {
  m_saveError.clear();
  if (m_path.isEmpty()) return ReportFailure(mode, m_title, QStringLiteral("文档没有文件路径"));
  // Taken once, so the layout file and its copy hold the same bytes.
  const QByteArray bytes = SaveToBytes();
  QString error;
  if (!WriteFileAtomically(m_path, bytes, &error)) return ReportFailure(mode, m_path, error);
  SetModifiedFlag(false);
  // Setting the same path again rebuilds the title from the file name, which drops the star.
  SetPathName(m_path);
  const QString backupFolder = GetFileDir(m_path) + QStringLiteral("/ConfigBackup");
  const QString backupPath = backupFolder + QLatin1Char('/') + GetFileTitlePart(m_path);
  // A page that came from an empty file and was never changed holds no layout of the user's:
  // a copy with content is kept (it may be the only good layout of the area).
  if (m_fromEmptyFile && QFileInfo(backupPath).size() > 0) return true;
  // mkdir reports failure for a folder that already exists, so that case is tested first.
  if (!QFileInfo(backupFolder).isDir() && !QDir().mkdir(backupFolder)) {
    // The layout file itself is already written, so trouble with the copy is reported but the save
    // still counts as done.
    ReportFailure(mode, backupFolder, QStringLiteral("无法创建文件夹"));
    return true;
  }
  if (!WriteFileAtomically(backupPath, bytes, &error)) {
    ReportFailure(mode, backupPath, error);
    return true;
  }
  // The copy now comes from this page, so later saves may replace it even without a change in
  // between.
  m_fromEmptyFile = false;
  return true;
}
