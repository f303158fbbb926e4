#include "shell/layout/draw_doc.h"

#include "core/korb/helpers.h"
#include "core/model/channel_tile.h"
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
  if (!modified) {
    m_modified = false;
    return;
  }
  if (m_modified || LayoutUsers().GetCurrentUserType() != kUserAdministrator) return;
  QString title = m_title;
  title.remove(QLatin1Char('*'));
  m_modified = true;
  SetTitle(title + QLatin1Char('*'));
}

void CDrawDoc::SetPageSize(const QSize& size) {
  m_pageWidth = size.width();
  m_pageHeight = size.height();
}

void CDrawDoc::AddView(QObject* window) {
  std::lock_guard lock(m_viewsMutex);
  if (window && std::find(m_views.begin(), m_views.end(), window) == m_views.end()) m_views.push_back(window);
}

void CDrawDoc::RemoveView(QObject* window) {
  std::lock_guard lock(m_viewsMutex);
  m_views.erase(std::remove(m_views.begin(), m_views.end(), window), m_views.end());
}

std::vector<QObject*> CDrawDoc::GetViewWindows() const {
  std::lock_guard lock(m_viewsMutex);
  return m_views;
}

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
  ar.SetDocument(static_cast<IDrawDocument*>(this));
  auto devices = std::make_unique<CDeviceList>();
  try {
    devices->Serialize(ar);
  } catch (...) {
    ar.SetDocument(previous);
    throw;
  }
  ar.SetDocument(previous);
  const QSize screen = GetLayoutScreenSize();
  m_grid = grid;
  m_pageColour = static_cast<COLORREF>(pageColour);
  m_secondColour = static_cast<COLORREF>(secondColour);
  m_pageWidth = std::max(width, static_cast<int32_t>(screen.width()));
  m_pageHeight = std::max(height, static_cast<int32_t>(screen.height()));
  m_devices = std::move(devices);
}

void CDrawDoc::SerializeBackground(Archive& ar) {
  if (ar.IsStoring()) {
    m_image->Serialize(ar);
    return;
  }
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
  if (file.size() > kMaxFileSize) return fail(QStringLiteral("the layout file is too large"));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return fail(file.errorString());
  try {
    LoadFromBytes(bytes);
  } catch (const std::exception& e) {  // ArchiveException, or no memory for what the file names
    return fail(QString::fromStdString(e.what()));
  }
  SetPathName(path);
  m_modified = false;
  return true;
}

bool CDrawDoc::WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool CDrawDoc::OnSaveDocument(const QString& path) {
  if (!WriteFileAtomically(path, SaveToBytes())) return false;
  SetModifiedFlag(false);
  return true;
}

bool CDrawDoc::DoFileSave() {
  if (m_path.isEmpty()) return false;
  const QByteArray bytes = SaveToBytes();
  if (!WriteFileAtomically(m_path, bytes)) return false;
  SetModifiedFlag(false);
  SetPathName(m_path);
  const QString backupFolder = GetFileDir(m_path) + QStringLiteral("/ConfigBackup");
  if (!QFileInfo(backupFolder).isDir()) QDir().mkdir(backupFolder);
  WriteFileAtomically(backupFolder + QLatin1Char('/') + GetFileTitlePart(m_path), bytes);
  return true;
}
