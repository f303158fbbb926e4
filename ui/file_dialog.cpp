/*
 * Answers open, save and folder questions through one path: Run settles the start folder, asks the
 * installed service or else Qt's own dialogs, and remembers the folder of the answer. Folders are
 * remembered per folder kind in the application profile; a request with an empty kind skips both
 * lookup and storing. StartPath and RememberFolder pass over the program's own Config and Data
 * folders.
 */
#include "ui/file_dialog.h"

#include "platform/paths.h"
#include "platform/profile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <atomic>

namespace ui {
namespace {

// Not owned here: an installed service must outlive its installation. Null selects Qt's dialogs.
std::atomic<FileDialog*> g_installed{nullptr};

FileDialog::Answer AskQt(QWidget* parent, const FileDialog::Request& request) {
  FileDialog::Answer answer;
  switch (request.kind) {
    case FileDialog::kOpen:
      answer.path = QFileDialog::getOpenFileName(parent, request.title, request.start,
                                                 request.filter, &answer.selectedFilter);
      break;
    case FileDialog::kSave:
      // No overwrite question here: callers that must not replace a file ask themselves.
      answer.path = QFileDialog::getSaveFileName(parent, request.title, request.start,
                                                 request.filter, &answer.selectedFilter,
                                                 QFileDialog::DontConfirmOverwrite);
      break;
    case FileDialog::kFolder:
      answer.path = QFileDialog::getExistingDirectory(parent, request.title, request.start);
      break;
  }
  return answer;
}

}  // namespace

void FileDialog::Install(FileDialog* dialog) { g_installed.store(dialog); }

namespace {

const QString kFolderSection = QStringLiteral("FileDialog");

// The path with links resolved as far as it exists (a file still to be made counts by its folder).
QString RealPath(const QString& path) {
  QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  QString tail;
  // Climbs to the nearest existing folder and collects the missing names in tail. With /a/link
  // leading to /b, the new file /a/link/new/x.png gives tail /new/x.png and the result
  // /b/new/x.png.
  while (!info.exists()) {
    const QString parent = info.path();
    // The root is its own parent, so the climb ends here.
    if (parent == info.filePath()) return info.filePath();
    tail = QLatin1Char('/') + info.fileName() + tail;
    info = QFileInfo(parent);
  }
  return info.canonicalFilePath() + tail;
}

bool IsInside(const QString& path, const QString& folder) {
  // The added slash keeps a sibling such as /p/Data2 from counting as inside /p/Data.
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

}  // namespace

bool FileDialog::InProgramFiles(const QString& path) {
  if (path.isEmpty()) return false;
  // Both sides are resolved before comparing, so a link leading into Config or Data is recognised
  // as well.
  const QString real = RealPath(path);
  for (const char* own : {"Config", "Data"}) {
    if (IsInside(real, RealPath(platform::ProgramPath(QString::fromLatin1(own))))) return true;
  }
  return false;
}

QString FileDialog::StartPath(const QString& kind, const QString& current) {
  const QFileInfo typed(current);
  // An absolute path outside the program's folders is used as it is, whether or not it exists.
  if (!current.isEmpty() && typed.isAbsolute() && !InProgramFiles(current)) return current;
  QString folder = platform::Profile::App().GetString(kFolderSection, kind);
  // The stored folder may have been deleted since, so it is checked at each use; the home folder
  // stands in.
  if (folder.isEmpty() || !QFileInfo(folder).isDir() || InProgramFiles(folder)) folder = QDir::homePath();
  // A bare name typed in the dialog's box goes into that folder.
  if (!current.isEmpty() && !typed.isAbsolute() && !current.contains(QLatin1Char('/'))) {
    // With /home/u/out remembered, "a.png" gives /home/u/out/a.png, while "sub/a.png" or a path in
    // the program's folders falls through to the folder alone.
    return QDir(folder).filePath(current);
  }
  return folder;
}

void FileDialog::RememberFolder(const QString& kind, const QString& chosen) {
  if (kind.isEmpty() || chosen.isEmpty()) return;
  // Drops the last part of the path, so a folder itself must come with a name appended, as Run
  // does.
  const QString folder = QFileInfo(chosen).absolutePath();
  if (InProgramFiles(folder)) return;
  platform::Profile::App().WriteString(kFolderSection, kind, folder);
}

FileDialog::Answer FileDialog::Run(QWidget* parent, const Request& request) {
  Request asked = request;
  if (!request.folderKind.isEmpty()) asked.start = StartPath(request.folderKind, request.start);
  FileDialog* installed = g_installed.load();
  Answer answer = installed ? installed->Ask(parent, asked) : AskQt(parent, asked);
  if (!request.folderKind.isEmpty() && !answer.path.isEmpty()) {
    if (request.kind == kFolder) {
      // The made-up name "x" is what RememberFolder cuts off: /tmp/dir becomes /tmp/dir/x and
      // /tmp/dir is stored. Without it the parent /tmp would be remembered.
      RememberFolder(request.folderKind, QDir(answer.path).filePath(QStringLiteral("x")));
    } else {
      RememberFolder(request.folderKind, answer.path);
    }
  }
  return answer;
}

namespace {

// A null kind becomes an empty one, which turns remembering off for that call.
QString KindOf(const char* folderKind) { return folderKind ? QString::fromLatin1(folderKind) : QString(); }

}  // namespace

QString FileDialog::Open(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter, QString* selectedFilter, const char* folderKind) {
  Answer answer = Run(parent, {kOpen, title, start, filter, KindOf(folderKind)});
  // Written after a cancel too, with whatever filter the answer carries; an empty path is what
  // marks the cancel.
  if (selectedFilter) *selectedFilter = answer.selectedFilter;
  return answer.path;
}

QString FileDialog::Save(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter, QString* selectedFilter, const char* folderKind) {
  Answer answer = Run(parent, {kSave, title, start, filter, KindOf(folderKind)});
  if (selectedFilter) *selectedFilter = answer.selectedFilter;
  return answer.path;
}

QString FileDialog::Folder(QWidget* parent, const QString& title, const QString& start) {
  return Run(parent, {kFolder, title, start, QString()}).path;
}

FileDialog::Answer ScriptedFileDialog::Ask(QWidget*, const Request& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded before the queue is looked at, so requests that end as a cancel are listed too. The
  // start path is the one Run settled on.
  m_requests.push_back(request);
  if (m_answers.empty()) return {};
  Answer answer = m_answers.front();
  m_answers.pop_front();
  return answer;
}

void ScriptedFileDialog::QueueAnswer(const QString& path, const QString& selectedFilter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back({path, selectedFilter});
}

std::vector<FileDialog::Request> ScriptedFileDialog::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so later requests do not change the caller's list.
  return m_requests;
}

}  // namespace ui
