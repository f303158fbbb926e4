#include "ui/file_dialog.h"

#include <QFileDialog>

#include <atomic>

namespace ui {
namespace {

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

FileDialog::Answer FileDialog::Run(QWidget* parent, const Request& request) {
  if (FileDialog* installed = g_installed.load()) return installed->Ask(parent, request);
  return AskQt(parent, request);
}

QString FileDialog::Open(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter, QString* selectedFilter) {
  Answer answer = Run(parent, {kOpen, title, start, filter});
  if (selectedFilter) *selectedFilter = answer.selectedFilter;
  return answer.path;
}

QString FileDialog::Save(QWidget* parent, const QString& title, const QString& start,
                         const QString& filter, QString* selectedFilter) {
  Answer answer = Run(parent, {kSave, title, start, filter});
  if (selectedFilter) *selectedFilter = answer.selectedFilter;
  return answer.path;
}

QString FileDialog::Folder(QWidget* parent, const QString& title, const QString& start) {
  return Run(parent, {kFolder, title, start, QString()}).path;
}

FileDialog::Answer ScriptedFileDialog::Ask(QWidget*, const Request& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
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
  return m_requests;
}

}  // namespace ui
