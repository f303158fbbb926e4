// The export dialog and the history file dialog: their checks, what they post to their owner, the
// file dialogs they ask, and the finish states they show.

#include "history/ui/dialog_export_excel.h"
#include "history/ui/dialog_import_history.h"

#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "tests/support/test_support.h"
#include "ui/file_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Records the messages posted to it.
class Owner : public QObject {
 public:
  // Platform messages are recorded and end here; other events go on to QObject, which needs them
  // for its own work. The cast is sound because the event type was compared first.
  bool event(QEvent* e) override {
    if (e->type() == platform::MessageEvent::EventType()) {
      auto* m = static_cast<platform::MessageEvent*>(e);
      messages.emplace_back(m->message(), static_cast<int>(m->wParam()));
      return true;
    }
    return QObject::event(e);
  }
  // Pairs of message number and wParam, in order of arrival.
  std::vector<std::pair<int, int>> messages;
};

// Profile, prompts and file dialogs are replaced by test versions, so nothing waits for a user.
// The dialogs talk to the owner only by posted messages, which a test sees once it has called
// Flush.
class HistoryDialogsTest : public ::testing::Test {
 protected:
  // Posted messages wait in the event queue. Without this call the owner's list would still be
  // empty when it is checked.
  void Flush() { QCoreApplication::sendPostedEvents(); }
  testsupport::ProgramFolder folder;
  platform::RecordingPrompt prompt;
  ui::ScriptedFileDialog files;
  Owner owner;
};

TEST_F(HistoryDialogsTest, ExportChecksInOrder) {
  const struct {
    const char* sheet;
    const char* path;
    const char* interval;
    const char* message;
    const char* resolved;
  } cases[] = {
      {" ", "/t/a.xls", "1", "请输入工作表！", ""},
      {"S", "  ", "1", "请选择导出路径！", ""},
      {"S", "/t/a.xls", "0", "导出间隔输入有误！", ""},
      {"S", "/t/a.xls", "x", "导出间隔输入有误！", ""},
      {"S", "/t/a.doc", "1", "导出格式输入有误!", ""},
      {"S", "/t/report", "2", "", "/t/report.xls"},
      {"S", " /t/A.XLS ", " 3", "", "/t/A.XLS"},
  };
  for (const auto& c : cases) {
    // CheckExportInput writes the completed path back into this variable, so each round needs a
    // fresh copy.
    QString path = QString::fromUtf8(c.path);
    ExportKind kind = ExportKind::kNone;
    EXPECT_EQ(CheckExportInput(QString::fromUtf8(c.sheet), path, QString::fromUtf8(c.interval), QStringLiteral("xls"), &kind),
              QString::fromUtf8(c.message)) << c.path;
    if (!*c.message) {
      EXPECT_EQ(path, QString::fromUtf8(c.resolved));
      EXPECT_EQ(kind, ExportKind::kXls);
    }
  }
}

TEST_F(HistoryDialogsTest, ExportPostsStartThenCancelAndShowsTheEnd) {
  CDialogExportExcel d(&owner);
  EXPECT_EQ(static_cast<QLineEdit*>(d.Control(CDialogExportExcel::IDC_SHEET))->text(), QStringLiteral("Sheet1"));
  EXPECT_EQ(static_cast<QComboBox*>(d.Control(CDialogExportExcel::IDC_INTERVAL))->count(), 50);
  // A refused format keeps the dialog usable.
  files.QueueAnswer(folder.file(QStringLiteral("out.txt")), QStringLiteral("*.xls"));
  // The name's own extension decides: "out.txt" is refused although the chosen filter is *.xls.
  d.OnBrowse();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("导出格式输入有误!"));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("导出Excel"));
  EXPECT_TRUE(d.Control(CDialogExportExcel::IDC_EXPORT)->isEnabled());
  // A name without an extension takes the chosen filter's.
  files.QueueAnswer(folder.file(QStringLiteral("report")), QStringLiteral("*.csv"));
  d.OnBrowse();
  // "report" with the filter *.csv becomes "report.csv", and the extension is kept without its
  // dot.
  EXPECT_EQ(d.m_filePath, folder.file(QStringLiteral("report.csv")));
  EXPECT_EQ(d.m_fileExt, QStringLiteral("csv"));
  ASSERT_EQ(files.Requests().size(), 2u);
  EXPECT_EQ(files.Requests()[0].kind, ui::FileDialog::kSave);

  d.OnExport();
  Flush();
  EXPECT_EQ(d.m_kind, ExportKind::kCsv);
  // Comparing the whole list also shows that the two browses posted nothing.
  EXPECT_EQ(owner.messages, (std::vector<std::pair<int, int>>{{platform::WM_EXPORT_START, 0}}));
  for (int id : {CDialogExportExcel::IDC_BROWSE, CDialogExportExcel::IDC_EXPORT, CDialogExportExcel::IDC_INTERVAL,
                 CDialogExportExcel::IDC_SHEET})
    EXPECT_FALSE(d.Control(id)->isEnabled()) << id;
  // While the export runs, the inputs are locked, and cancelling is the one action left.
  EXPECT_TRUE(d.Control(CDialogExportExcel::IDC_CANCEL)->isEnabled());

  d.ApplyFinish(FinishState(FinishEnd::kExportFailed));
  EXPECT_EQ(static_cast<QLabel*>(d.Control(CDialogExportExcel::IDC_STATUS))->text(), QStringLiteral("导出出错......"));
  // A failed export unlocks the button, so the user can try again without reopening the dialog.
  EXPECT_TRUE(d.Control(CDialogExportExcel::IDC_EXPORT)->isEnabled());
  d.CancelExport();
  Flush();
  EXPECT_EQ(owner.messages.back().first, platform::WM_EXPORT_CANCEL);
  // One request to cancel is enough, so the button is locked as soon as the message is posted.
  EXPECT_FALSE(d.Control(CDialogExportExcel::IDC_CANCEL)->isEnabled());
}

TEST_F(HistoryDialogsTest, TheFiveKindsOfTheHistoryFileDialog) {
  const struct {
    int kind;
    const char* action;
    const char* filter;
    const char* missing;
    const char* caption;
  } kinds[] = {
      {0, "未知类型", "*.qvd", "请选择导入文件！", "导入历史数据"},
      {1, "打开历史数据", "*.qvd", "请选择历史文件！", "打开历史数据"},
      {3, "导入历史数据", "*.qvd", "请选择导入文件！", "导入历史数据"},
      {4, "导入历史数据", "*.csv", "请选择导入文件！", "导入历史数据"},
      {5, "导入报警记录", "*.csv", "请选择导入文件！", "导入历史数据"},
  };
  for (const auto& k : kinds) {
    CDialogImportHistory d;
    d.m_kind = k.kind;
    // Only kind 1 is given a caption. For the others the message box is still expected to show a
    // title, the one in the last column.
    d.m_caption = k.kind == 1 ? QStringLiteral("打开历史数据") : QString();
    d.m_owner = &owner;
    // Kind, caption and owner have to be set first, since the button text and the window title are
    // made from them here.
    d.OnInitDialog();
    auto* action = static_cast<QPushButton*>(d.Control(CDialogImportHistory::IDC_ACTION));
    EXPECT_EQ(action->text(), QString::fromUtf8(k.action));
    EXPECT_FALSE(action->isEnabled());
    EXPECT_EQ(d.windowTitle(), d.m_caption);
    prompt.Clear();
    // Calling the handler directly gets past the disabled button and reaches its own check for a
    // missing file.
    d.OnAction();
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], QString::fromUtf8(k.missing));
    EXPECT_EQ(prompt.Captions()[0], QString::fromUtf8(k.caption));

    // The same .qvd name serves the *.csv kinds too; browsing accepts it and enables the button.
    files.QueueAnswer(folder.file(QStringLiteral("f.qvd")));
    d.OnBrowse();
    EXPECT_EQ(files.Requests().back().filter, QString::fromUtf8(k.filter));
    EXPECT_EQ(files.Requests().back().kind, ui::FileDialog::kOpen);
    EXPECT_TRUE(action->isEnabled());
    owner.messages.clear();
    d.OnAction();
    Flush();
    // wParam carries the kind, which tells the owner what sort of import to start.
    EXPECT_EQ(owner.messages, (std::vector<std::pair<int, int>>{{platform::WM_IMPORT_START, k.kind}}));
    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(d.Control(CDialogImportHistory::IDC_BROWSE)->isEnabled());
  }
}

// The export and import dialogs' file dialogs start in the folder last used for their kind of
// file, also after a restart (the profile read again from its file), else in the home folder;
// never in the program's Config/ folder, even when it is the working folder.
TEST_F(HistoryDialogsTest, FileDialogsStartInTheFolderLastUsedForTheirKind) {
  ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config"))));
  // The working folder belongs to the whole process, so it is remembered here and put back at the
  // end.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(folder.file(QStringLiteral("Config")));
  QTemporaryDir exports, csvs;
  // This is the folder the last file dialog was asked to start in, not the one the answer came
  // from.
  auto lastStart = [&] { return files.Requests().empty() ? QString() : files.Requests().back().start; };
  // A new dialog is made for each call, so a remembered folder can only come from the profile. The
  // start is fixed before the answer is stored: the first call answers with a file in the exports
  // folder and still returns home; the next one returns the exports folder.
  auto exportStart = [&](const QString& answer = QString(), const QString& filter = QString()) {
    CDialogExportExcel d(&owner);
    if (!answer.isEmpty()) files.QueueAnswer(answer, filter);
    d.OnBrowse();
    return lastStart();
  };
  auto importStart = [&](int kind, const QString& answer = QString()) {
    CDialogImportHistory d;
    d.m_kind = kind;
    d.m_owner = &owner;
    d.OnInitDialog();
    if (!answer.isEmpty()) files.QueueAnswer(answer);
    d.OnBrowse();
    return lastStart();
  };
  // Nothing used yet: the home folder, for every kind.
  EXPECT_EQ(exportStart(exports.filePath(QStringLiteral("报表.xls")), QStringLiteral("*.xls")), QDir::homePath());
  EXPECT_EQ(importStart(CDialogImportHistory::kOpenHistory), QDir::homePath());
  EXPECT_EQ(importStart(CDialogImportHistory::kImportWarnCsv, csvs.filePath(QStringLiteral("报警.csv"))), QDir::homePath());
  // Then the folder of the last file of that kind, each kind its own.
  EXPECT_EQ(exportStart(), exports.path());
  // The folder was set by importing warnings, yet importing history finds it: both *.csv kinds
  // share one entry. Opening a history file has its own, still unset, and starts at home.
  EXPECT_EQ(importStart(CDialogImportHistory::kImportHistoryCsv), csvs.path());
  EXPECT_EQ(importStart(CDialogImportHistory::kOpenHistory), QDir::homePath());
  // A file chosen in Config/ does not move the start there; a folder that went away gives home.
  exportStart(folder.file(QStringLiteral("Config/x.csv")), QStringLiteral("*.csv"));
  EXPECT_EQ(exportStart(), exports.path());
  // Written straight into the profile, past the dialog's own check on choosing. A stored Config
  // folder is therefore also ignored when it is read.
  ASSERT_TRUE(platform::Profile::App().WriteString(QStringLiteral("FileDialog"), QString::fromLatin1(ui::FileDialog::kExportFolder),
                                                   folder.file(QStringLiteral("Config"))));
  EXPECT_EQ(exportStart(), QDir::homePath());
  // Puts a usable folder back into the profile, which the restart below expects to find.
  exportStart(exports.filePath(QStringLiteral("again.qvd")), QStringLiteral("*.qvd"));

  // After a restart: the same starts, read from the profile's file.
  {
    // The second program folder takes over as the application's while this scope lasts. It gets
    // nothing but the copied ini file, so the starts found below must have been read from that
    // file.
    testsupport::ProgramFolder restarted;
    ASSERT_TRUE(QFile::copy(folder.file(QStringLiteral("OrvalisServer.ini")), restarted.file(QStringLiteral("OrvalisServer.ini"))));
    ASSERT_EQ(platform::Profile::App().FilePath(), restarted.file(QStringLiteral("OrvalisServer.ini")));
    EXPECT_EQ(exportStart(), exports.path());
    EXPECT_EQ(importStart(CDialogImportHistory::kImportWarnCsv), csvs.path());
    EXPECT_EQ(importStart(CDialogImportHistory::kOpenHistory), QDir::homePath());
  }
  // Also leaves the Config folder before the fixture removes it.
  QDir::setCurrent(cwd);
}

TEST_F(HistoryDialogsTest, AnOwnerSetPathAndTheEnds) {
  CDialogImportHistory d;
  d.m_kind = CDialogImportHistory::kImportHistoryCsv;
  d.m_owner = &owner;
  d.OnInitDialog();
  // Stands for an owner that starts the import itself and locks the buttons meanwhile.
  d.EnableButtons(false);
  d.m_filePath = QStringLiteral("/downloaded/file.csv");  // the owner's own file
  // Assigning the member does not touch the path box, so the owner's own file is not shown to the
  // user.
  EXPECT_TRUE(static_cast<QLineEdit*>(d.Control(CDialogImportHistory::IDC_PATH))->text().isEmpty());
  d.ApplyFinish(FinishState(FinishEnd::kImportFailed));
  EXPECT_EQ(static_cast<QLabel*>(d.Control(CDialogImportHistory::IDC_STATUS))->text(), QStringLiteral("导入出错......"));
  // The end of the import unlocks the buttons even though the path box is empty.
  EXPECT_TRUE(d.Control(CDialogImportHistory::IDC_ACTION)->isEnabled());
  d.OnCancelImport();
  Flush();
  EXPECT_EQ(owner.messages.back().first, platform::WM_IMPORT_CANCEL);
  // Cancelling locks all three buttons at once, so no second start or cancel can be posted from
  // them while the owner is still stopping.
  for (int id : {CDialogImportHistory::IDC_BROWSE, CDialogImportHistory::IDC_ACTION, CDialogImportHistory::IDC_CANCEL})
    EXPECT_FALSE(d.Control(id)->isEnabled()) << id;
  // A cancelled import sets both the bar and the percentage back to zero, so the two displays
  // agree.
  d.ApplyFinish(FinishState(FinishEnd::kImportCancelled));
  EXPECT_EQ(static_cast<QProgressBar*>(d.Control(CDialogImportHistory::IDC_PROGRESS))->value(), 0);
  EXPECT_EQ(static_cast<QLabel*>(d.Control(CDialogImportHistory::IDC_PERCENT))->text(), QStringLiteral("0%"));
}

}  // namespace
