#pragma once
// File and folder choices. Dialogs ask through FileDialog::Open/Save/Folder; the desktop program
// uses Qt's file dialogs (the default), tests install a ScriptedFileDialog that records each request
// and answers from a queue, as RecordingPrompt does for message boxes. An empty answer means the
// user cancelled.

#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <vector>

class QWidget;

namespace ui {

class FileDialog {
 public:
  enum Kind { kOpen, kSave, kFolder };
  struct Request {
    Kind kind = kOpen;
    QString title;
    QString start;   // folder or file name the dialog starts at
    QString filter;  // Qt filter text, e.g. "PNG (*.png);;JPEG (*.jpg)"
    QString folderKind;  // the kind of file (a profile key), empty for none
  };
  // Kinds of file whose folder is remembered.
  static inline constexpr const char* kExportFolder = "ExportFolder";             // "导出数据": .xls, .csv, .qvd
  static inline constexpr const char* kHistoryFileFolder = "HistoryFileFolder";   // history files (.qvd)
  static inline constexpr const char* kCsvImportFolder = "CsvImportFolder";       // readings and alarm CSV files
  static inline constexpr const char* kCurvePictureFolder = "CurvePictureFolder"; // "导出曲线" pictures
  static inline constexpr const char* kBackgroundFolder = "BackgroundFolder";     // page background pictures
  struct Answer {
    QString path;            // empty: cancelled
    QString selectedFilter;  // the filter the user chose (save and open)
  };

  virtual ~FileDialog() = default;
  virtual Answer Ask(QWidget* parent, const Request& request) = 0;

  // The installed service (not owned); null restores Qt's dialogs.
  static void Install(FileDialog* dialog);
  static Answer Run(QWidget* parent, const Request& request);

  // Shorthands. Save accepts a name that does not exist yet; Open needs an existing file.
  // `folderKind` as in Request.
  static QString Open(QWidget* parent, const QString& title, const QString& start,
                      const QString& filter, QString* selectedFilter = nullptr,
                      const char* folderKind = nullptr);
  static QString Save(QWidget* parent, const QString& title, const QString& start,
                      const QString& filter, QString* selectedFilter = nullptr,
                      const char* folderKind = nullptr);
  static QString Folder(QWidget* parent, const QString& title, const QString& start);

  // Where a dialog for files of `kind` starts: `current` when it is an absolute path outside the
  // program's own files; else the kind's remembered folder when it still exists and lies outside
  // them, else the home folder (a bare file name in `current` is put in that folder).
  static QString StartPath(const QString& kind, const QString& current = QString());
  // Remembers the folder of `chosen` (a file) for `kind`, unless it lies in the program's own files.
  static void RememberFolder(const QString& kind, const QString& chosen);
  // Whether `path` lies in the program's own files (`Config/`, `Data/` of the program folder).
  static bool InProgramFiles(const QString& path);
};

// Records every request and answers from a queue; an empty queue answers "cancelled".
class ScriptedFileDialog : public FileDialog {
 public:
  ScriptedFileDialog() { Install(this); }
  ~ScriptedFileDialog() override { Install(nullptr); }
  Answer Ask(QWidget* parent, const Request& request) override;
  void QueueAnswer(const QString& path, const QString& selectedFilter = QString());
  std::vector<Request> Requests() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
  std::deque<Answer> m_answers;
};

}  // namespace ui
