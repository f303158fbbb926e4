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
#include <QPageLayout>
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

// "打印设置" sets up the program's printer, names it in its title and keeps the set-up for that
// printer alone: two printers keep their own set-ups, also across a restart of the program, and a
// printer without one gets A4 with its own margins, never another printer's.
TEST_F(FrameCommandsTest, PrintSetupIsKeptPerPrinterAcrossARestart) {
  QTemporaryDir dir;
  printingtest::PdfPrinterSource printers(dir.filePath(QStringLiteral("a.pdf")),
                                          {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
  platform::Profile& profile = platform::Profile::App();
  const QString section = QStringLiteral("PrintSet");
  QAction* setup = MenuEntry(QStringLiteral("打印设置(&R)..."));
  ASSERT_NE(setup, nullptr);
  frame->UpdateCommandUI();
  ASSERT_TRUE(setup->isEnabled());
  QPrinter& printer = ApplicationPrinter();
  // What a printer has on its own: A4 portrait with its own margins (a fresh printer on it).
  QPrinter fresh(QPrinter::HighResolution);
  printers.SelectPrinter(QStringLiteral("Gamma"), fresh);
  fresh.setPageSize(QPageSize(QPageSize::A4));
  const QMarginsF own = fresh.pageLayout().margins(QPageLayout::Millimeter);
  ASSERT_LT(own.left(), 9.0);

  struct SetUp {
    const char* printer;
    QPageSize::PageSizeId size;
    bool landscape;
    double margin;  // every side, mm
  };
  const SetUp setups[] = {{"Alpha", QPageSize::A5, true, 10}, {"Beta", QPageSize::Letter, false, 20}};
  for (const SetUp& u : setups) {
    SCOPED_TRACE(u.printer);
    const QString name = QString::fromLatin1(u.printer);
    ASSERT_TRUE(profile.WriteString(section, QStringLiteral("DefaultPrinter"), name));
    // The dialog opens on the printer's paper as it is without a set-up, whatever the last
    // printer's was.
    WithModal(
        [&](QWidget* modal) {
          auto* dialog = qobject_cast<QPageSetupDialog*>(modal);
          ASSERT_NE(dialog, nullptr);
          EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印设置 - %1").arg(name));
          const QPageLayout shown = dialog->printer()->pageLayout();
          EXPECT_EQ(shown.pageSize().id(), QPageSize::A4);
          EXPECT_NEAR(shown.margins(QPageLayout::Millimeter).left(), own.left(), 0.2);
          auto* orientation = dialog->findChild<QRadioButton*>(QLatin1String(u.landscape ? "landscape" : "portrait"));
          auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
          auto* unit = dialog->findChild<QComboBox*>(QStringLiteral("unitCombo"));
          ASSERT_TRUE(orientation && sizes && unit);
          orientation->click();
          const int index = sizes->findData(QVariant::fromValue(QPageSize(u.size)));
          sizes->setCurrentIndex(index >= 0 ? index : sizes->findText(QPageSize(u.size).name()));
          unit->setCurrentIndex(0);  // millimetres
          for (const char* side : {"leftMargin", "topMargin", "rightMargin", "bottomMargin"}) {
            auto* box = dialog->findChild<QDoubleSpinBox*>(QLatin1String(side));
            ASSERT_TRUE(box) << side;
            box->setValue(u.margin);
          }
          dialog->accept();
        },
        [&] { setup->trigger(); });
    EXPECT_EQ(printer.pageLayout().pageSize().id(), u.size);
    EXPECT_EQ(profile.GetString(section, PageSetupKey(name, "PageSize")), QPageSize(u.size).key());
    EXPECT_EQ(profile.GetInt(section, PageSetupKey(name, "Landscape"), -1), u.landscape ? 1 : 0);
  }
  EXPECT_TRUE(prompt.Texts().empty());
  // The print-title dialog's orientation is its own: a set-up does not choose it.
  EXPECT_FALSE(profile.Contains(section, QStringLiteral("HorizontalDirection")));

  // Cancelled: nothing remembered changes.
  const QString betaSize = profile.GetString(section, PageSetupKey(QStringLiteral("Beta"), "PageSize"));
  WithModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }, [&] { setup->trigger(); });
  EXPECT_EQ(profile.GetString(section, PageSetupKey(QStringLiteral("Beta"), "PageSize")), betaSize);

  // A restart: the program's printer starts on some other paper, and the profile is read again
  // from its file.
  Exit();
  printer.setPageSize(QPageSize(QPageSize::B5));
  printer.setPageMargins(QMarginsF(33, 33, 33, 33), QPageLayout::Millimeter);
  {
    platform::Profile reread(profile.FilePath());
    for (const SetUp& u : setups) {
      EXPECT_EQ(reread.GetString(section, PageSetupKey(QString::fromLatin1(u.printer), "PageSize")), QPageSize(u.size).key());
    }
  }
  testsupport::ProgramFolder restarted;
  ASSERT_TRUE(QFile::copy(folder.file(QStringLiteral("OrvalisServer.ini")), restarted.file(QStringLiteral("OrvalisServer.ini"))));
  Start();
  platform::Profile& again = platform::Profile::App();
  ASSERT_EQ(again.FilePath(), restarted.file(QStringLiteral("OrvalisServer.ini")));
  // Each printer gets its own set-up back, in any order; Gamma, without one, gets A4 and its own
  // margins right after Beta's 20 mm.
  for (const char* name : {"Beta", "Alpha", "Beta", "Gamma", "Alpha", "Gamma"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(again.WriteString(section, QStringLiteral("DefaultPrinter"), QString::fromLatin1(name)));
    QString chosen;
    ASSERT_TRUE(SelectDefaultPrinter(&chosen));
    EXPECT_EQ(chosen, QString::fromLatin1(name));
    const QPageLayout layout = printer.pageLayout();
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    const SetUp* u = nullptr;
    for (const SetUp& s : setups) {
      if (QString::fromLatin1(s.printer) == chosen) u = &s;
    }
    if (u) {
      EXPECT_EQ(layout.pageSize().id(), u->size);
      EXPECT_EQ(layout.orientation(), u->landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
      for (double side : {margins.left(), margins.top(), margins.right(), margins.bottom()}) EXPECT_NEAR(side, u->margin, 0.2);
    } else {
      EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
      EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
      EXPECT_NEAR(margins.left(), own.left(), 0.2);
      EXPECT_NEAR(margins.top(), own.top(), 0.2);
    }
  }
  // The set-up dialog on Gamma opens with its title naming Gamma, on A4.
  WithModal(
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<QPageSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("打印设置 - Gamma"));
        EXPECT_EQ(dialog->printer()->pageLayout().pageSize().id(), QPageSize::A4);
        dialog->reject();
      },
      [&] { MenuEntry(QStringLiteral("打印设置(&R)..."))->trigger(); });
  EXPECT_FALSE(again.Contains(section, PageSetupKey(QStringLiteral("Gamma"), "PageSize")));
  Exit();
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
