// The main frame's own last commands through the running program's window: "打开配置文档"
// (Ctrl+O) opening an area's page from the layout folder and refusing any other file, "打印设置"
// giving the program's printer its page set-up and remembering it with that printer, and the
// toolbar customisation choosing the buttons and their order, kept across a restart.

#include "app_fixture.h"

#include "core/korb/helpers.h"
#include "shell/app/frame_commands.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/printing/printer_source.h"
#include "tests/shell/printing/printing_fixture.h"
#include "ui/file_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListWidget>
#include <QMdiArea>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTimer>

#include <map>

namespace {

class FrameCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Start();
    ASSERT_NE(frame, nullptr);
    QApplication::processEvents();
  }
  // Name, size and modification time of every file under the program folder.
  std::map<QString, QString> Files() const {
    std::map<QString, QString> files;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      files[info.filePath()] = QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    }
    return files;
  }
  static void Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // The top-level menu entry with this text, searched through every menu.
  QAction* MenuEntry(const QString& text) const {
    for (QAction* top : frame->menuBar()->actions()) {
      if (!top->menu()) continue;
      for (QAction* action : top->menu()->actions()) {
        if (action->text() == text) return action;
      }
    }
    return nullptr;
  }
  // Runs `script` on the next modal dialog while `run` waits for it.
  static void WithModal(const std::function<void(QWidget*)>& script, const std::function<void()>& run) {
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (seen) return;
      if (QWidget* modal = QApplication::activeModalWidget()) {
        seen = true;
        script(modal);
      }
    });
    timer.start(10);
    run();
    EXPECT_TRUE(seen);
  }
};

}  // namespace

TEST_F(FrameCommandsTest, CtrlOOpensTheChosenAreasPageAndRefusesOtherFiles) {
  QAction* open = MenuEntry(QStringLiteral("打开配置文档(&O)..."));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("冷库一")));
  ASSERT_TRUE(Areas()->InsertArea(QStringLiteral("冷库二")));
  const QString config = GetConfigPath();
  Write(config + QStringLiteral("/冷库二"), QByteArray());  // a new page's empty layout
  Write(config + QStringLiteral("/ConfigBackup/冷库一"), QByteArray("backup"));
  Write(config + QStringLiteral("/不是库区"), QByteArray("x"));
  QTemporaryDir outside;
  const QString stranger = outside.filePath(QStringLiteral("冷库一"));  // an area's name, elsewhere
  Write(stranger, QByteArray("elsewhere"));
  ASSERT_TRUE(QFile::link(stranger, config + QStringLiteral("/链接")));
  frame->UpdateCommandUI();
  ASSERT_TRUE(open->isEnabled());  // for everyone, nobody logged in
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));

  ui::ScriptedFileDialog files;
  // Files that are no area's layout: refused with the message, nothing opened or written.
  const QString refused[] = {config + QStringLiteral("/ConfigBackup/冷库一"), config + QStringLiteral("/不是库区"),
                             stranger, config + QStringLiteral("/链接"), config + QStringLiteral("/../PowerRecord")};
  const std::map<QString, QString> before = Files();
  for (const QString& path : refused) {
    SCOPED_TRACE(path.toStdString());
    prompt.Clear();
    files.QueueAnswer(path);
    QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], QStringLiteral("所选文件不是库区的配置文档:\n") + path);
    EXPECT_TRUE(frame->GetPages().empty());
  }
  EXPECT_EQ(Files(), before);
  QFile strangerFile(stranger);
  ASSERT_TRUE(strangerFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(strangerFile.readAll(), QByteArray("elsewhere"));
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("冷库一")});
  // The dialog started in the layout folder each time.
  ASSERT_EQ(files.Requests().size(), std::size(refused));
  EXPECT_EQ(files.Requests()[0].kind, ui::FileDialog::kOpen);
  EXPECT_EQ(files.Requests()[0].start, config);
  EXPECT_EQ(files.Requests()[0].title, QStringLiteral("打开配置文档"));

  ASSERT_TRUE(QFile::remove(config + QStringLiteral("/ConfigBackup/冷库一")));  // it would not read as a layout

  // Cancelled: nothing.
  prompt.Clear();
  QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_TRUE(frame->GetPages().empty());

  // An area's layout file: its page opens, and a second time it comes to the front.
  files.QueueAnswer(config + QStringLiteral("/冷库二"));
  QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(frame->GetPages().size(), 1u);
  EXPECT_EQ(frame->GetPages()[0]->GetDocument()->GetAreaName(), QStringLiteral("冷库二"));
  Areas()->OpenAreaLayout(QStringLiteral("冷库一"));
  ASSERT_EQ(frame->GetPages().size(), 2u);
  files.QueueAnswer(config + QStringLiteral("/冷库二"));
  open->trigger();  // the menu entry does the same
  EXPECT_EQ(frame->GetPages().size(), 2u);
  EXPECT_EQ(frame->GetMdiArea()->activeSubWindow(), frame->FindPage(QStringLiteral("冷库二")));
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(FrameCommandsTest, PrintSetupIsThePageSetupOfTheProgramsPrinterRememberedWithIt) {
  QTemporaryDir dir;
  printingtest::PdfPrinterSource printers(dir.filePath(QStringLiteral("a.pdf")),
                                          {QStringLiteral("Alpha"), QStringLiteral("Beta")});
  platform::Profile& profile = platform::Profile::App();
  ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"), QStringLiteral("Beta")));
  QAction* setup = MenuEntry(QStringLiteral("打印设置(&R)..."));
  ASSERT_NE(setup, nullptr);
  frame->UpdateCommandUI();
  ASSERT_TRUE(setup->isEnabled());

  // Landscape on A5 with 20 mm on the left, through the page set-up dialog.
  WithModal(
      [](QWidget* modal) {
        auto* dialog = qobject_cast<QPageSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印设置"));
        auto* landscape = dialog->findChild<QRadioButton*>(QStringLiteral("landscape"));
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
        auto* unit = dialog->findChild<QComboBox*>(QStringLiteral("unitCombo"));
        auto* left = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("leftMargin"));
        ASSERT_TRUE(landscape && sizes && unit && left);
        landscape->click();
        const int a5 = sizes->findData(QVariant::fromValue(QPageSize(QPageSize::A5)));
        if (a5 >= 0) {
          sizes->setCurrentIndex(a5);
        } else {
          sizes->setCurrentIndex(sizes->findText(QPageSize(QPageSize::A5).name()));
        }
        unit->setCurrentIndex(0);  // millimetres
        left->setValue(20);
        dialog->accept();
      },
      [&] { setup->trigger(); });
  QPrinter& printer = ApplicationPrinter();
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A5);
  EXPECT_NEAR(printer.pageLayout().margins(QPageLayout::Millimeter).left(), 20.0, 0.5);
  EXPECT_EQ(profile.GetString(QStringLiteral("PrintSet"), QStringLiteral("PageSetupPrinter")), QStringLiteral("Beta"));
  EXPECT_EQ(profile.GetString(QStringLiteral("PrintSet"), QStringLiteral("PageSize")), QStringLiteral("A5"));
  EXPECT_EQ(profile.GetInt(QStringLiteral("PrintSet"), QStringLiteral("HorizontalDirection"), -1), 1);
  EXPECT_EQ(profile.GetInt(QStringLiteral("PrintSet"), QStringLiteral("VerticalDirection"), -1), 0);
  EXPECT_TRUE(printer.pageLayout().margins(QPageLayout::Millimeter).left() > 19.5);
  EXPECT_TRUE(prompt.Texts().empty());

  // Taken back when that printer is the program's again; not given to another printer.
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  QString chosen;
  ASSERT_TRUE(SelectDefaultPrinter(&chosen));
  EXPECT_EQ(chosen, QStringLiteral("Beta"));
  EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A5);
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  ASSERT_TRUE(profile.WriteString(QStringLiteral("PrintSet"), QStringLiteral("DefaultPrinter"), QStringLiteral("Alpha")));
  ASSERT_TRUE(SelectDefaultPrinter(&chosen));
  EXPECT_EQ(chosen, QStringLiteral("Alpha"));
  EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);

  // Cancelled: nothing remembered changes.
  const QString size = profile.GetString(QStringLiteral("PrintSet"), QStringLiteral("PageSize"));
  WithModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }, [&] { setup->trigger(); });
  EXPECT_EQ(profile.GetString(QStringLiteral("PrintSet"), QStringLiteral("PageSetupPrinter")), QStringLiteral("Beta"));
  EXPECT_EQ(profile.GetString(QStringLiteral("PrintSet"), QStringLiteral("PageSize")), size);
}

TEST_F(FrameCommandsTest, PrintSetupWithoutAPrinterSaysSo) {
  printingtest::PdfPrinterSource none(QStringLiteral("/nonexistent.pdf"), {});
  frame->OnCommand(CMainFrame::ID_FILE_PRINT_SETUP);
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("获取打印机失败,请确认系统已打印机!")});
}

TEST_F(FrameCommandsTest, ToolbarCustomisationChoosesTheButtonsAndTheirOrderAndKeepsThem) {
  using framecommands::CDialogToolBarCustomize;
  QAction* customize = MenuEntry(QStringLiteral("自定义工具栏(&C)..."));
  ASSERT_NE(customize, nullptr);
  frame->UpdateCommandUI();
  ASSERT_TRUE(customize->isEnabled());
  const std::vector<int> defaults = {CMainFrame::ID_ADD_USER, CMainFrame::ID_CHANGE_PASSWORD, CMainFrame::ID_FILE_SAVE,
                                     CDrawView::kNewDevice, 0, CAcquisitionController::ID_START_ACQUISITION,
                                     CAcquisitionController::ID_STOP_ACQUISITION, 0, CDrawView::kLoadPicture,
                                     CDrawView::kDeletePicture, CMainFrame::ID_BACKUP_SETTINGS, 0,
                                     CMainFrame::ID_APP_ABOUT};
  EXPECT_EQ(frame->GetToolBarLayout(), defaults);

  auto rowOf = [](QListWidget* list, int id) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toInt() == id) return i;
    }
    return -1;
  };
  // "关于" to the front, "添加用户" and "修改密码" left out.
  WithModal(
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<CDialogToolBarCustomize*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("自定义工具栏"));
        QListWidget* list = dialog->List();
        ASSERT_EQ(list->count(), static_cast<int>(defaults.size()));
        list->item(rowOf(list, CMainFrame::ID_ADD_USER))->setCheckState(Qt::Unchecked);
        list->item(rowOf(list, CMainFrame::ID_CHANGE_PASSWORD))->setCheckState(Qt::Unchecked);
        list->setCurrentRow(rowOf(list, CMainFrame::ID_APP_ABOUT));
        for (int i = 0; i < list->count(); ++i) dialog->MoveCurrent(-1);
        dialog->OnOK();
      },
      [&] { customize->trigger(); });
  const std::vector<int> chosen = {CMainFrame::ID_APP_ABOUT, CMainFrame::ID_FILE_SAVE, CDrawView::kNewDevice, 0,
                                   CAcquisitionController::ID_START_ACQUISITION,
                                   CAcquisitionController::ID_STOP_ACQUISITION, 0, CDrawView::kLoadPicture,
                                   CDrawView::kDeletePicture, CMainFrame::ID_BACKUP_SETTINGS, 0};
  EXPECT_EQ(frame->GetToolBarLayout(), chosen);
  EXPECT_EQ(frame->GetToolBar()->actions().first()->iconText(), QStringLiteral("关于"));
  EXPECT_EQ(platform::Profile::App().GetString(QStringLiteral("Workspace"), QStringLiteral("ToolBarButtons")),
            QStringLiteral("57664,57603,32772,0,%1,%2,0,%3,%4,32807,0")
                .arg(CAcquisitionController::ID_START_ACQUISITION)
                .arg(CAcquisitionController::ID_STOP_ACQUISITION)
                .arg(CDrawView::kLoadPicture)
                .arg(CDrawView::kDeletePicture));

  // No button at all is refused; cancelling changes nothing.
  WithModal(
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<CDialogToolBarCustomize*>(modal);
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->List()->count(); ++i) dialog->List()->item(i)->setCheckState(Qt::Unchecked);
        dialog->OnOK();
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
      },
      [&] { customize->trigger(); });
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请至少选择一个按钮!")});
  EXPECT_EQ(frame->GetToolBarLayout(), chosen);

  // Kept across a restart of the program.
  Exit();
  Start();
  EXPECT_EQ(frame->GetToolBarLayout(), chosen);

  // "恢复默认" gives the default buttons back.
  WithModal(
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<CDialogToolBarCustomize*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->Reset();
        dialog->OnOK();
      },
      [&] { frame->OnCommand(CMainFrame::ID_TOOLBAR_CUSTOMIZE); });
  EXPECT_EQ(frame->GetToolBarLayout(), defaults);
}

// A damaged profile entry: unknown ids and repeated buttons are skipped; no button left gives the
// default buttons.
TEST_F(FrameCommandsTest, ToolbarEntryOfTheProfileIsReadWithCare) {
  platform::Profile& profile = platform::Profile::App();
  const struct {
    const char* text;
    std::vector<int> layout;
  } cases[] = {
      {"57664,999,57664,x,0,32807", {CMainFrame::ID_APP_ABOUT, 0, CMainFrame::ID_BACKUP_SETTINGS}},
      {"0,0,12", framecommands::DefaultToolBarLayout()},
      {"", framecommands::DefaultToolBarLayout()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(profile.WriteString(QStringLiteral("Workspace"), QStringLiteral("ToolBarButtons"), QString::fromUtf8(c.text)));
    EXPECT_EQ(framecommands::LoadToolBarLayout(), c.layout);
  }
}
