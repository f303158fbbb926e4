// The stored-data editor and the channel history export through their dialogs (offscreen), on
// SQLite and on the MariaDB test server: who may open the editor, the readings with their limits and
// the colours of values beyond them, the in-place edit and its refusals, deletions from `history`
// or `warn`, CSV imports through the embedded file dialog with every end, stopping a running query
// when the dialog closes, and a channel's history written to an enciphered file. Last, the editor
// run from the history pane's "修改数据" button end to end.

#include "history/ui/data_list_ctrl.h"
#include "history/ui/dialog_export_history.h"
#include "history/ui/dialog_modify_data.h"

#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "history/kel_qvd_file.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/history/dialog_query.h"
#include "tests/core/storage/area_mgr_db_env.h"
#include "ui/file_dialog.h"

#include <QApplication>
#include <QBrush>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// history_pane_maker.cpp
std::unique_ptr<QWidget> MakeHistoryPane(CDialogQuery*& bar);

namespace {

using dbtest::Engine;

// Both accessors ask the singleton again on each call. TearDown destroys the two managers after
// each ModifyDataTest, so a pointer kept from an earlier test would dangle.
CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
CUserManager* Users() { return korb::singleton<CUserManager>::Instance(); }

// Runs the event loop until `done` holds (at most 20 s).
template <typename F>
bool WaitFor(F done) {
  // The condition is tested before the clock, so one that already holds returns at once, and one
  // that never holds gives false after 20 s. The dialogs' workers report back through this
  // thread's event queue, so waiting has to pump events rather than sleep.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // One more pass after the condition holds delivers what was still queued at that moment, so the
  // caller's checks see the settled state of the widgets.
  QCoreApplication::processEvents();
  return true;
}

TEST(DataListCtrl, AlarmBitsAndCellColours) {
  // Columns 5 to 14: temperature, humidity, then the limits as the list shows them (upper, lower,
  // humidity upper, lower, then the outer ones in the same order).
  const struct {
    // Both values are text, as the list's cells hold them, which lets a case pass something that
    // is no number.
    const char* t;
    const char* h;
    int bits;
  } cases[] = {
      {"20", "50", 0},
      {"30.0", "50", kTempBeyondLimit},          // the upper limit itself counts
      {"5", "50", kTempBeyondLimit},             // as does the lower one
      {"35", "50", kTempBeyondOuterLimit},       // the outer limit replaces bit 1
      {"-1", "90", kTempBeyondOuterLimit | kHumiBeyondOuterLimit},
      {"20", "80", kHumiBeyondLimit},
      {"20", "abc", kHumiBeyondOuterLimit},      // no number reads as 0, below the outer limit 10
  };
  for (const auto& c : cases) {
    // The limits stay fixed at 30/5 and 80/20, outer 35/0 and 90/10, so a case varies columns 5
    // and 6 alone. With -1 and 90 the temperature is under the outer lower limit 0 and the
    // humidity sits on the outer upper limit 90, which gives both outer bits.
    const QStringList row = {QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("C"),
                             QStringLiteral("2026-01-05 10:00:00"), QString::fromUtf8(c.t), QString::fromUtf8(c.h),
                             QStringLiteral("30"), QStringLiteral("5"), QStringLiteral("80"), QStringLiteral("20"),
                             QStringLiteral("35"), QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("10")};
    EXPECT_EQ(AlarmBitsOf(row), c.bits) << c.t << " " << c.h;
  }
  CDataListModel model;
  model.SetColumns(ModifyDataHistoryColumns());
  ASSERT_EQ(model.ColumnCount(), 15);
  // Three temperatures against the limits 30 and 35: row 0 sits on the inner limit, row 1 on the
  // outer one, row 2 within both. The humidity is 80, its inner upper limit, in all three rows.
  std::vector<QStringList> rows;
  for (const char* t : {"30", "35", "20"}) {
    rows.push_back({QStringLiteral("1"), QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("C"),
                    QStringLiteral("t"), QString::fromUtf8(t), QStringLiteral("80"), QStringLiteral("30"),
                    QStringLiteral("5"), QStringLiteral("80"), QStringLiteral("20"), QStringLiteral("35"),
                    QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("10")});
  }
  model.AppendRows(std::move(rows));
  // The model answers through this out parameter. The return value tells whether the cell has a
  // colour of its own, so the value is compared only after a true.
  unsigned color = 0;
  ASSERT_TRUE(model.CellTextColor(0, kColTemperature, color));
  // Colours are packed with red in the lowest byte: 0x0000FF is red, and 0x00FFFF, red plus green,
  // is yellow. The ForegroundRole check at the end of this test pins the conversion to QColor.
  EXPECT_EQ(color, 0x00FFFFu);  // yellow
  ASSERT_TRUE(model.CellBackColor(0, kColTemperature, color));
  EXPECT_EQ(color, 0xBBBBBBu);
  ASSERT_TRUE(model.CellTextColor(1, kColTemperature, color));
  EXPECT_EQ(color, 0x0000FFu);  // red
  ASSERT_TRUE(model.CellTextColor(0, kColHumidity, color));  // 80 at the humidity upper limit
  EXPECT_EQ(color, 0x00FFFFu);
  // 20 lies between 5 and 30, so the cell has no colour of its own although the humidity in the
  // same row is at its limit: the colour belongs to the cell, not to the row.
  EXPECT_FALSE(model.CellTextColor(2, kColTemperature, color));
  EXPECT_FALSE(model.CellTextColor(0, kColTempUpper, color));  // limits are never coloured
  EXPECT_FALSE(model.CellBackColor(0, 4, color));
  EXPECT_EQ(model.data(model.index(1, kColTemperature), Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
}

// Fixture run once per database engine. SetUp fills two areas, three devices and three users and
// logs in the maintenance administrator, so a test starts with the right to open the editor. The
// helpers then add rows through the area manager, drive a dialog by its controls and handlers, and
// read the outcome back by SQL, independently of what the dialog shows.
class ModifyDataTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // Only the MySql parameter needs the test server; the Sqlite run goes straight on to Start().
    if (GetParam() == Engine::MySql) ORV_REQUIRE_MYSQL();
    ASSERT_TRUE(env.Start());
    auto* db = env.db();
    // The ids 1 and 2 are fixed here because AddReading, AddAlarm and Stored address areas by
    // number, while the dialogs choose them by name.
    for (int area : {1, 2}) {
      ASSERT_TRUE(db->Execute(QStringLiteral("insert into reservoir_area(reservoir_id, reservoir_name) values(?, ?)"),
                              {area, area == 1 ? QStringLiteral("一号库") : QStringLiteral("二号库")}));
    }
    // Area 1: a cooler (type 4) with three channels, one named with a quote, and a QX2450 (type 8,
    // temperature only) whose channel has the cooler's first channel's name; area 2: the same
    // names again.
    const struct {
      int area;
      const char* id;
      const char* name;
      int type;
      std::vector<const char*> channels;
    } devices[] = {{1, "04A", "冷柜", 4, {"通道1", "通道2", "O'Brien"}},
                   {1, "04B", "QX冷藏", 8, {"通道1"}},
                   {2, "04A", "冷柜", 4, {"通道1"}}};
    for (const auto& d : devices) {
      // The insert names no columns, so its values follow the table's column order and count; a
      // change to the device table has to be repeated here, and likewise for the channel insert
      // below. The device id is bound twice, for the second and the third column.
      ASSERT_TRUE(db->Execute(QStringLiteral("insert into device values(?, ?, ?, ?, ?, 5, 1, 3, 9600, '', 0, 1, 60)"),
                              {d.area, QString::fromLatin1(d.id), QString::fromLatin1(d.id), QString::fromUtf8(d.name),
                               d.type}));
      // Channel numbers restart at 1 for each device and follow the order of the names above, so
      // "O'Brien" is channel 3 of device 04A. Tests pass these numbers to AddReading, so
      // reordering the names would move their readings to another channel.
      int no = 0;
      for (const char* channel : d.channels) {
        ASSERT_TRUE(db->Execute(
            QStringLiteral("insert into channel values(?, ?, ?, ?, 60, 30, 255, 65280, '℃', '%RH', 1, 1, 0, 5)"),
            {d.area, QString::fromLatin1(d.id), ++no, QString::fromUtf8(channel)}));
      }
    }
    // The first two users have the same type and differ by name, which is what separates the
    // maintenance administrator from an ordinary one. All three share the password that LogIn
    // uses.
    ASSERT_TRUE(Users()->AddUser(QStringLiteral("系统维护"), QStringLiteral("pw"), CUserManager::kUserAdmin));
    ASSERT_TRUE(Users()->AddUser(QStringLiteral("管理员2"), QStringLiteral("pw"), CUserManager::kUserAdmin));
    ASSERT_TRUE(Users()->AddUser(QStringLiteral("值班"), QStringLiteral("pw"), CUserManager::kUserOperator));
    LogIn(QStringLiteral("系统维护"), CUserManager::kUserAdmin);
    prompt.Clear();  // the user manager's own notices
  }
  void TearDown() override {
    // The managers go here, while env still exists: the fixture's members are destroyed only after
    // TearDown. The next test then gets fresh managers from Instance().
    korb::singleton<CUserManager>::Destroy();
    korb::singleton<CReservoirAreaMgr>::Destroy();
  }
  void LogIn(const QString& name, int type) {
    // A test may log in several times; the previous user is cleared first, so the new login does
    // not meet an existing one.
    Users()->ClearLogin();
    ASSERT_TRUE(Users()->Login(QStringLiteral("pw"), type, name, 1));
  }
  // A reading at 10:0m of 2026-01-05; limits 30/5 and 80/20, outer 35/0 and 90/10.
  void AddReading(int area, const char* device, int channel, int minute, float t, float h) {
    // The row goes in through the manager's own insert rather than by SQL. The minute is padded to
    // two digits, so minute 5 becomes 2026-01-05 10:05:00, the same text Stored builds for its
    // lookup.
    DHistoryRow row;
    row.areaId = area;
    row.deviceId = QString::fromLatin1(device);
    row.channelNo = channel;
    row.time = QStringLiteral("2026-01-05 10:%1:00").arg(minute, 2, 10, QLatin1Char('0'));
    row.value1 = t;
    row.value2 = h;
    row.tempUpper = 30, row.tempLower = 5, row.humiUpper = 80, row.humiLower = 20;
    row.tempUpperUpper = 35, row.tempLowerLower = 0, row.humiUpperUpper = 90, row.humiLowerLower = 10;
    // A failed ASSERT leaves this helper, not the test that called it; the test goes on with the
    // failure recorded. The same holds for the other void helpers.
    ASSERT_TRUE(Areas()->InsertHistoryRow(row));
  }
  void AddAlarm(int minute, const char* remark) {
    // Alarms always belong to channel 1 of device 04A in area 1. The trigger value 31 is above the
    // upper limit 30. An alarm has four limits and a remark where a reading has eight limits,
    // hence the 12 list columns against 15.
    DWarnRow row;
    row.areaId = 1;
    row.deviceId = QStringLiteral("04A");
    row.channelNo = 1;
    row.time = QStringLiteral("2026-01-05 10:%1:00").arg(minute, 2, 10, QLatin1Char('0'));
    row.triggerValue1 = 31;
    row.triggerValue2 = 50;
    row.tempUpper = 30, row.tempLower = 5, row.humiUpper = 80, row.humiLower = 20;
    row.remark = QString::fromUtf8(remark);
    ASSERT_TRUE(Areas()->InsertWarnRow(row));
  }
  static void Choose(QComboBox* combo, const QString& text) {
    // findText matches the whole text and gives -1 when the entry is absent. The check stops
    // there, so a missing entry is reported by its name and the combo box keeps its selection.
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
  }
  // Chooses area, device and channel and runs a query to its end.
  void Query(CDialogModifyData& d, int kind, const QString& device = QStringLiteral("冷柜"),
             const QString& channel = QStringLiteral("所有通道")) {
    // The period covers the whole day that AddReading and AddAlarm use. The order below matters:
    // the devices are filled once an area is chosen, and the channels once a device is, so each
    // list can follow the choice before it.
    d.SetPeriod(QDateTime(QDate(2026, 1, 5), QTime(0, 0)), QDateTime(QDate(2026, 1, 5), QTime(23, 59, 59)));
    d.FillAreaCombo();
    Choose(qobject_cast<QComboBox*>(d.Control(CDialogModifyData::IDC_AREA)), QStringLiteral("一号库"));
    d.FillDeviceCombo();
    Choose(qobject_cast<QComboBox*>(d.Control(CDialogModifyData::IDC_DEVICE)), device);
    d.FillChannelCombo();
    Choose(qobject_cast<QComboBox*>(d.Control(CDialogModifyData::IDC_CHANNEL)), channel);
    d.OnQuery(kind);
    // OnQuery returns while its worker still runs. Waiting here, with the extra event pass in
    // WaitFor, means the model can be checked as soon as Query returns.
    ASSERT_TRUE(WaitFor([&] { return !d.IsQueryRunning(); }));
  }
  int Count(const char* sql) { return dbtest::Count(env.db(), QString::fromUtf8(sql)); }
  QString Stored(const char* column, int channel, int minute) {
    // The column name is put into the text because SQL cannot bind an identifier; the channel and
    // the time are bound. The lookup is fixed to device 04A of area 1, so tests of other devices
    // have to read the table themselves.
    const QStringList values = dbtest::Column(
        env.db(),
        QStringLiteral("select %1 from history where device_id = '04A' and reservoir_id = 1 and channel_id = ? and time = ?")
            .arg(QString::fromLatin1(column)),
        {channel, QStringLiteral("2026-01-05 10:%1:00").arg(minute, 2, 10, QLatin1Char('0'))});
    // The detour through a double evens out how the engines write numbers: 30 and 30.0 both come
    // back as "30". No matching row gives an empty string, which differs from a stored 0.
    return values.isEmpty() ? QString() : QString::number(values[0].toDouble());
  }
  QString Csv(const QString& text) {
    // The counter gives each file of a test its own name, so a later import never reads an earlier
    // one's text.
    const QString path = dir.path() + QStringLiteral("/f%1.csv").arg(++csvCount);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The text is written in the ANSI encoding, not as UTF-8. The QFile closes and flushes as it
    // leaves scope, so the file is complete before the returned path is used.
    f.write(WideToAnsi(text));
    return path;
  }
  // Runs one import through the embedded dialog, shown without a nested loop; the end it reached.
  int Import(CDialogModifyData& d, int button, const QString& path) {
    // -1 stands for "not ended yet", since the ends reported by the signal are 0 or more. A caller
    // that gets -1 back knows the wait ran out.
    int end = -1;
    const QMetaObject::Connection finished =
        QObject::connect(&d, &CDialogModifyData::ImportFinished, &d, [&end](int e) { end = e; });
    // The button would otherwise run the embedded dialog modally and click() would not return
    // until it closed. Showing it instead lets this helper go on to press the dialog's own
    // buttons. The replacement stays in place for later imports on the same editor.
    d.m_runDialog = [](QDialog& dialog) {
      dialog.show();
      return 0;
    };
    qobject_cast<QPushButton*>(d.Control(button))->click();
    CDialogImportHistory& import = d.ImportDialog();
    EXPECT_TRUE(import.isVisible());
    // The answer is queued before OnBrowse, because the scripted file dialog is asked for a path
    // inside that call.
    files.QueueAnswer(path);
    import.OnBrowse();
    import.OnAction();
    EXPECT_TRUE(WaitFor([&] { return end >= 0; }));
    // The slot holds a reference to the local `end`. Left connected, it would write to a dead
    // variable at the next import on the same editor.
    QObject::disconnect(finished);
    return end;
  }
  QString ImportText(CDialogModifyData& d, int id) {
    return qobject_cast<QLabel*>(d.ImportDialog().Control(id))->text();
  }

  dbtest::ManagerFixture env{GetParam()};
  platform::RecordingPrompt prompt;
  ui::ScriptedFileDialog files;
  QTemporaryDir dir;
  int csvCount = 0;
};

TEST_P(ModifyDataTest, OnlyTheMaintenanceAdministratorOpensIt) {
  const struct {
    const char* name;
    int type;
    bool may;
  } cases[] = {{"系统维护", CUserManager::kUserAdmin, true},
               {"管理员2", CUserManager::kUserAdmin, false},
               {"值班", CUserManager::kUserOperator, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogIn(QString::fromUtf8(c.name), c.type);
    EXPECT_EQ(CDialogModifyData::MayOpen(), c.may);
    // The permitted user stops here: exec() would open the editor in a modal loop that nothing in
    // this test ends.
    if (c.may) continue;
    // LogIn may leave notices of its own; clearing them lets the count below speak for the refusal
    // alone.
    prompt.Clear();
    CDialogModifyData d;
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    ASSERT_EQ(prompt.Texts().size(), 1u);
    EXPECT_EQ(prompt.Texts()[0], QStringLiteral("您没有该权限,请以管理员身份登录!"));
  }
  Users()->ClearLogin();
  EXPECT_FALSE(CDialogModifyData::MayOpen());
  // The maintenance name is a setting.
  platform::Profile::App().WriteString(QStringLiteral("Settings"), QStringLiteral("MaintenanceUser"),
                                       QStringLiteral("管理员2"));
  // The same user was refused in the table above. Only the setting has changed since, so the right
  // follows the configured name and not the account.
  LogIn(QStringLiteral("管理员2"), CUserManager::kUserAdmin);
  EXPECT_TRUE(CDialogModifyData::MayOpen());
}

TEST_P(ModifyDataTest, ReadingsWithTheirLimitsAreColouredAndEditedInPlace) {
  AddReading(1, "04A", 1, 0, 30.0f, 55.5f);
  AddReading(1, "04A", 2, 1, 20.0f, 91.0f);
  AddReading(2, "04A", 1, 2, 21.0f, 50.0f);  // another area
  CDialogModifyData d;
  d.show();
  Query(d, CDialogModifyData::kReadings);
  CDataListModel* model = d.List()->Model();
  ASSERT_EQ(model->ColumnCount(), 15);
  ASSERT_EQ(model->RowCount(), 2);
  EXPECT_EQ(model->CellText(0, 0), QStringLiteral("1"));
  EXPECT_EQ(model->CellText(0, 3), QStringLiteral("通道1"));
  // Cutting the text to 19 characters compares down to the second, whatever fraction may follow.
  EXPECT_EQ(model->CellText(0, 4).left(19), QStringLiteral("2026-01-05 10:00:00"));
  // Values, then the limits in the list's order: upper, lower, humidity upper, lower, outer ones.
  const double expected[] = {30, 55.5, 30, 5, 80, 20, 35, 0, 90, 10};
  for (int c = 5; c < 15; ++c) EXPECT_DOUBLE_EQ(model->CellText(0, c).toDouble(), expected[c - 5]) << c;
  // 30.0 sits on the upper limit 30 and 55.5 is within 20 to 80, so the first row has the
  // temperature bit alone. In the second, 91 is past the outer limit 90 and 20 is within bounds.
  EXPECT_EQ(model->AlarmBits(0), kTempBeyondLimit);
  EXPECT_EQ(model->AlarmBits(1), kHumiBeyondOuterLimit);
  EXPECT_TRUE(d.Control(CDialogModifyData::IDC_QUERY_HISTORY)->isEnabled());
  EXPECT_TRUE(qobject_cast<QLabel*>(d.Control(CDialogModifyData::IDC_STATUS))->text().isEmpty());

  // A limit cell opens no editor; a humidity cell does, and the temperature stays as it was.
  d.OnListDoubleClick(0, kColTempUpper);
  EXPECT_FALSE(d.Editor()->isVisible());
  d.OnListDoubleClick(0, kColHumidity);
  ASSERT_TRUE(d.Editor()->isVisible());
  EXPECT_DOUBLE_EQ(d.Editor()->text().toDouble(), 55.5);
  // The whole value is selected when the editor opens, so typing replaces it instead of adding to
  // it.
  EXPECT_EQ(d.Editor()->selectedText(), d.Editor()->text());
  d.Editor()->setText(QStringLiteral("85.5"));
  // CommitEdit does the whole step at once: it closes the editor, writes the row and refreshes the
  // cell. The checks below also read the neighbouring columns, because an update that rewrites the
  // row must carry over the values and limits it did not change.
  d.CommitEdit();
  EXPECT_FALSE(d.Editor()->isVisible());
  EXPECT_EQ(Stored("humi_value", 1, 0), QStringLiteral("85.5"));
  EXPECT_EQ(Stored("temp_value", 1, 0), QStringLiteral("30"));
  EXPECT_EQ(Stored("humi_up_limit", 1, 0), QStringLiteral("80"));
  EXPECT_EQ(Stored("humi_downdown_limit", 1, 0), QStringLiteral("10"));
  EXPECT_EQ(model->CellText(0, kColHumidity), QStringLiteral("85.5"));
  // The bits are worked out again from the new value: 85.5 is past 80 but short of 90, so the
  // inner humidity bit joins the temperature bit that was there before.
  EXPECT_EQ(model->AlarmBits(0), kTempBeyondLimit | kHumiBeyondLimit);
  EXPECT_TRUE(prompt.Texts().empty());

  // Text that is no number is refused and nothing is written.
  for (const char* typed : {"abc", "", "1.2.3"}) {
    // Cleared in each round, so that the size check proves one message per refused text.
    prompt.Clear();
    d.OnListDoubleClick(0, kColTemperature);
    d.Editor()->setText(QString::fromUtf8(typed));
    d.CommitEdit();
    ASSERT_EQ(prompt.Texts().size(), 1u) << typed;
    EXPECT_TRUE(prompt.Texts()[0].startsWith(QStringLiteral("修改记录失败,一号库,冷柜,通道1,2026-01-05 10:00:00")))
        << prompt.Texts()[0].toStdString();
    EXPECT_EQ(Stored("temp_value", 1, 0), QStringLiteral("30"));
    EXPECT_DOUBLE_EQ(model->CellText(0, kColTemperature).toDouble(), 30);
  }
  // Enter commits (through the dialog's OK) and leaves the dialog open.
  d.OnListDoubleClick(1, kColTemperature);
  d.Editor()->setText(QStringLiteral("36"));
  d.accept();
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(Stored("temp_value", 2, 1), QStringLiteral("36"));
  // 36 is past the outer limit 35, and the humidity of 91 in this row was already past 90, so both
  // outer bits are set.
  EXPECT_EQ(model->AlarmBits(1), kTempBeyondOuterLimit | kHumiBeyondOuterLimit);
}

TEST_P(ModifyDataTest, DeletionsAskOnceAndGoToTheirTable) {
  // Five readings at minutes 0 to 4 with temperatures 20 to 24. The row count is needed below,
  // where the selection takes rows 0, 2 and 4 and leaves gaps between them.
  for (int m = 0; m < 5; ++m) AddReading(1, "04A", 1, m, 20.0f + m, 50.0f);
  AddAlarm(0, "high");
  AddAlarm(1, "high,check");
  CDialogModifyData d;
  d.show();
  Query(d, CDialogModifyData::kReadings);
  ASSERT_EQ(d.List()->Model()->RowCount(), 5);
  // selectRow replaces the selection; the loop then adds to it with Select, which keeps row 0
  // selected.
  d.List()->selectRow(0);
  for (int r : {2, 4}) {
    d.List()->selectionModel()->select(d.List()->Model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Cancel keeps everything; OK deletes the three.
  prompt.QueueAnswer(platform::Prompt::kAnswerCancel);
  d.OnDeleteRows();
  EXPECT_EQ(Count("select count(*) from history"), 5);
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  // The selected rows are not adjacent, so their positions shift while they are removed: once row
  // 0 is gone, the old row 2 stands at 1. The numbers "2" and "4" left in the list below show that
  // the right three went.
  d.OnDeleteRows();
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("是否删除 3 项"));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("删除数据"));
  EXPECT_EQ(Count("select count(*) from history"), 2);
  ASSERT_EQ(d.List()->Model()->RowCount(), 2);
  // The remaining rows keep their numbers.
  EXPECT_EQ(d.List()->Model()->CellText(0, 0), QStringLiteral("2"));
  EXPECT_EQ(d.List()->Model()->CellText(1, 0), QStringLiteral("4"));

  // Alarm records: 12 columns, no editor, deletions from `warn` only.
  Query(d, CDialogModifyData::kAlarmRecords);
  CDataListModel* model = d.List()->Model();
  ASSERT_EQ(model->ColumnCount(), 12);
  ASSERT_EQ(model->RowCount(), 2);
  EXPECT_EQ(model->CellText(1, 11), QStringLiteral("high,check"));
  // The temperature and humidity columns open the editor for readings, so they are the ones to try
  // here. Alarm records stay read-only even there.
  for (int c : {kColTemperature, kColHumidity}) {
    d.OnListDoubleClick(0, c);
    EXPECT_FALSE(d.Editor()->isVisible());
  }
  d.List()->selectRow(1);
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  d.OnDeleteRows();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("是否删除 1 项")});
  EXPECT_EQ(Count("select count(*) from warn"), 1);
  // Still the two readings left by the first deletion: the same OnDeleteRows now followed the kind
  // of the last query to the other table.
  EXPECT_EQ(Count("select count(*) from history"), 2);
  EXPECT_EQ(model->RowCount(), 1);
}

TEST_P(ModifyDataTest, ATemperatureOnlyDeviceUsesTheSameReadingsLayout) {
  AddReading(1, "04B", 1, 0, 4.0f, 0.0f);
  AddReading(1, "04A", 1, 0, 20.0f, 50.0f);  // a channel of the same name on the cooler
  CDialogModifyData d;
  d.show();
  Query(d, CDialogModifyData::kReadings, QStringLiteral("QX冷藏"), QStringLiteral("通道1"));
  CDataListModel* model = d.List()->Model();
  ASSERT_EQ(model->ColumnCount(), 15);
  // Both devices have a reading on a channel named 通道1 at the same minute. One row proves that the
  // device takes part in the query, not just the channel name.
  ASSERT_EQ(model->RowCount(), 1);
  EXPECT_EQ(model->CellText(0, 2), QStringLiteral("QX冷藏"));
  EXPECT_DOUBLE_EQ(model->CellText(0, kColTemperature).toDouble(), 4);
  d.OnListDoubleClick(0, kColTemperature);
  ASSERT_TRUE(d.Editor()->isVisible());
  d.Editor()->setText(QStringLiteral("-2.5"));
  d.CommitEdit();
  // Stored looks at device 04A alone, so the value of 04B is read directly.
  const QStringList stored = dbtest::Column(env.db(), QStringLiteral("select temp_value from history where device_id = '04B'"));
  ASSERT_EQ(stored.size(), 1);
  EXPECT_DOUBLE_EQ(stored[0].toDouble(), -2.5);
  // -2.5 is below the outer lower limit 0. The humidity bit is set as well, since the stored
  // humidity 0 is below the outer limit 10, even on a device that measures temperature only.
  EXPECT_EQ(model->AlarmBits(0), kTempBeyondOuterLimit | kHumiBeyondOuterLimit);
  d.List()->selectRow(0);
  prompt.QueueAnswer(platform::Prompt::kAnswerOk);
  d.OnDeleteRows();
  EXPECT_EQ(Count("select count(*) from history where device_id = '04B'"), 0);
  EXPECT_EQ(Count("select count(*) from history where device_id = '04A'"), 1);
  // Its alarm layout has 9 columns.
  Query(d, CDialogModifyData::kAlarmRecords, QStringLiteral("QX冷藏"), QStringLiteral("通道1"));
  EXPECT_EQ(model->ColumnCount(), 9);
}

TEST_P(ModifyDataTest, ClosingDuringAQueryStopsItsWorker) {
  // A single transaction commits the 3000 inserts together, which spares a commit per row.
  ASSERT_TRUE(env.db()->BeginTransaction());
  for (int m = 0; m < 3000; ++m) {
    DHistoryRow row;
    row.areaId = 1;
    row.deviceId = QStringLiteral("04A");
    row.channelNo = 1;
    // One reading every 10 seconds from midnight: the last is at 29990 s, 08:19:50, so all of them
    // fall inside the period queried below.
    row.time = QDateTime(QDate(2026, 1, 5), QTime(0, 0)).addSecs(m * 10).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    row.value1 = 20;
    ASSERT_TRUE(Areas()->InsertHistoryRow(row));
  }
  ASSERT_TRUE(env.db()->CommitTransaction());
  // Held by pointer so that the test can destroy the dialog before its end and then let the
  // leftover events run.
  auto d = std::make_unique<CDialogModifyData>();
  d->show();
  // These are the steps of Query written out, because Query waits for the worker to finish and
  // this test has to close the dialog before that.
  d->SetPeriod(QDateTime(QDate(2026, 1, 5), QTime(0, 0)), QDateTime(QDate(2026, 1, 5), QTime(23, 59, 59)));
  d->FillAreaCombo();
  Choose(qobject_cast<QComboBox*>(d->Control(CDialogModifyData::IDC_AREA)), QStringLiteral("一号库"));
  d->FillDeviceCombo();
  Choose(qobject_cast<QComboBox*>(d->Control(CDialogModifyData::IDC_DEVICE)), QStringLiteral("所有设备"));
  d->FillChannelCombo();
  Choose(qobject_cast<QComboBox*>(d->Control(CDialogModifyData::IDC_CHANNEL)), QStringLiteral("所有通道"));
  d->OnQuery(CDialogModifyData::kReadings);
  // No event pass lies between OnQuery and these checks, so they see the state that OnQuery itself
  // left: worker started, button disabled, status shown.
  EXPECT_TRUE(d->IsQueryRunning());
  EXPECT_FALSE(d->Control(CDialogModifyData::IDC_QUERY_HISTORY)->isEnabled());
  EXPECT_EQ(qobject_cast<QLabel*>(d->Control(CDialogModifyData::IDC_STATUS))->text(), QStringLiteral("正在查询......"));
  // The close returns with the worker joined; the rows it still queued find no dialog.
  d->reject();
  EXPECT_FALSE(d->IsQueryRunning());
  d.reset();
  // With the dialog destroyed, this pass gives events still in the queue their chance to run. Rows
  // addressed to the dead dialog would show up here.
  QCoreApplication::processEvents();
  // The database is free again for the interface thread.
  EXPECT_EQ(Count("select count(*) from history"), 3000);
}

TEST_P(ModifyDataTest, QueryChecksThePeriodAndTheNames) {
  CDialogModifyData d;
  d.SetPeriod(QDateTime(QDate(2026, 1, 6), QTime(0, 0)), QDateTime(QDate(2026, 1, 5), QTime(0, 0)));
  // The dates are reversed and no area is chosen either, yet one message comes: the period is
  // checked first, then the area, then the device. The prompt is not cleared between the three
  // calls, so the list below also proves their order.
  d.OnQuery(CDialogModifyData::kReadings);
  d.SetPeriod(QDateTime(QDate(2026, 1, 5), QTime(0, 0)), QDateTime(QDate(2026, 1, 6), QTime(0, 0)));
  d.OnQuery(CDialogModifyData::kReadings);
  d.FillAreaCombo();
  Choose(qobject_cast<QComboBox*>(d.Control(CDialogModifyData::IDC_AREA)), QStringLiteral("一号库"));
  d.OnQuery(CDialogModifyData::kAlarmRecords);
  EXPECT_EQ(prompt.Texts(), (std::vector<QString>{QStringLiteral("起始时间应该小于结束时间！"), QStringLiteral("请选择库区!"),
                                                  QStringLiteral("请选择设备!")}));
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("历史查询"));
  // A refused query must leave no worker and no disabled button behind, otherwise the user could
  // not correct the entry and try again.
  EXPECT_FALSE(d.IsQueryRunning());
  EXPECT_TRUE(d.Control(CDialogModifyData::IDC_QUERY_WARN)->isEnabled());
}

// Fourteen headings, one for each field of a readings line. The first line of a file is skipped as
// a header.
const QString kHead = QStringLiteral("库区,设备,通道,时间,温度,湿度,温度上限,温度下限,湿度上限,湿度下限,上上限,下下限,湿上上限,湿下下限\r\n");

TEST_P(ModifyDataTest, CsvImportsThroughTheEmbeddedDialogShowEveryEnd) {
  CDialogModifyData d;
  d.show();
  // Done: the rows are in, the dialog closed with its texts.
  const QString good = Csv(kHead + QStringLiteral("一号库,冷柜,通道1,2026/1/5 8:05:00,21.5,60,30,5,80,20,35,0,90,10\r\n\r\n"
                                                   "一号库,冷柜,通道2,2026-01-05 08:06:00,22,61,30,5,80,20,35,0,90,10\r\n"));
  EXPECT_EQ(Import(d, CDialogModifyData::IDC_IMPORT_HISTORY, good), DCsvImportResult::kDone);
  CDialogImportHistory& import = d.ImportDialog();
  EXPECT_EQ(import.m_kind, CDialogImportHistory::kImportHistoryCsv);
  EXPECT_TRUE(import.windowTitle().isEmpty());
  EXPECT_FALSE(import.isVisible());
  EXPECT_EQ(ImportText(d, CDialogImportHistory::IDC_STATUS), QStringLiteral("导入成功......"));
  EXPECT_EQ(ImportText(d, CDialogImportHistory::IDC_PERCENT), QStringLiteral("100%"));
  EXPECT_EQ(Count("select count(*) from history"), 2);
  EXPECT_EQ(Stored("temp_value", 1, 5).isEmpty(), true);  // stored at 08:05, not 10:05
  // The time was written as 2026/1/5 8:05:00 in the file. Finding it under the padded text shows
  // that the import normalises times before storing them, which the text lookups in this fixture
  // depend on.
  EXPECT_EQ(dbtest::Count(env.db(), QStringLiteral("select count(*) from history where time = ?"),
                          {QStringLiteral("2026-01-05 08:05:00")}),
            1);
  EXPECT_TRUE(d.IsImportIdle());

  // Failed: the line with 13 fields stops the import, the line before it stays, and the dialog
  // stays open for another file.
  const QString bad = Csv(kHead + QStringLiteral("一号库,冷柜,通道1,2026-01-05 09:00:00,1,2,30,5,80,20,35,0,90,10\r\n"
                                                  "一号库,冷柜,通道1,2026-01-05 09:01:00,1,2,30,5,80,20,35,0,90\r\n"));
  EXPECT_EQ(Import(d, CDialogModifyData::IDC_IMPORT_HISTORY, bad), DCsvImportResult::kFailed);
  EXPECT_TRUE(import.isVisible());
  EXPECT_EQ(ImportText(d, CDialogImportHistory::IDC_STATUS), QStringLiteral("导入出错......"));
  // The percentage falls back to 0% even though one line was stored, and the buttons are enabled
  // again for another try.
  EXPECT_EQ(ImportText(d, CDialogImportHistory::IDC_PERCENT), QStringLiteral("0%"));
  EXPECT_TRUE(import.Control(CDialogImportHistory::IDC_BROWSE)->isEnabled());
  EXPECT_TRUE(import.Control(CDialogImportHistory::IDC_ACTION)->isEnabled());
  // Two rows from the first file plus the good line of this one: a failure does not roll back what
  // the import had already stored.
  EXPECT_EQ(Count("select count(*) from history"), 3);
  // "取消" while idle closes it.
  import.OnCancelImport();
  QCoreApplication::processEvents();
  EXPECT_FALSE(import.isVisible());

  // Alarm records (kind 5): the remark keeps its comma.
  const QString alarms = Csv(QStringLiteral("h\r\n一号库,冷柜,通道1,2026-01-05 09:30:00,31,50,30,5,80,20,high,check\r\n"));
  EXPECT_EQ(Import(d, CDialogModifyData::IDC_IMPORT_WARN, alarms), DCsvImportResult::kDone);
  // `import` still refers to the same dialog: the editor keeps one and changes its kind for each
  // button.
  EXPECT_EQ(import.m_kind, CDialogImportHistory::kImportWarnCsv);
  EXPECT_EQ(dbtest::Column(env.db(), QStringLiteral("select remark from warn")), QStringList{QStringLiteral("high,check")});
}

TEST_P(ModifyDataTest, ACancelledImportKeepsTheRowsBeforeIt) {
  QString text = kHead;
  // Rows one minute apart give 20000 different times, spread over nearly 14 days. The number is
  // meant to keep the import busy long enough for the cancel to reach it.
  for (int i = 0; i < 20000; ++i) {
    text += QStringLiteral("一号库,冷柜,通道1,%1,20,50,30,5,80,20,35,0,90,10\r\n")
                .arg(QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  const QString path = Csv(text);
  CDialogModifyData d;
  d.show();
  // The steps of Import are repeated here because that helper waits for the end, and the cancel
  // has to come before it.
  int end = -1;
  QObject::connect(&d, &CDialogModifyData::ImportFinished, &d, [&end](int e) { end = e; });
  d.m_runDialog = [](QDialog& dialog) {
    dialog.show();
    return 0;
  };
  qobject_cast<QPushButton*>(d.Control(CDialogModifyData::IDC_IMPORT_HISTORY))->click();
  CDialogImportHistory& import = d.ImportDialog();
  files.QueueAnswer(path);
  import.OnBrowse();
  import.OnAction();
  QCoreApplication::processEvents();  // the start
  EXPECT_FALSE(d.IsImportIdle());
  import.OnCancelImport();
  ASSERT_TRUE(WaitFor([&] { return end >= 0; }));
  // A fast machine may finish first; either way the dialog closed with its end's texts.
  EXPECT_FALSE(import.isVisible());
  const int stored = Count("select count(*) from history");
  // The outcome depends on timing, so both ends are accepted, each with its own row count: fewer
  // than 20000 when cancelled, exactly 20000 when done.
  if (end == DCsvImportResult::kCancelled) {
    EXPECT_EQ(ImportText(d, CDialogImportHistory::IDC_STATUS), QStringLiteral("已取消导入......"));
    EXPECT_LT(stored, 20000);
  } else {
    EXPECT_EQ(end, DCsvImportResult::kDone);
    EXPECT_EQ(stored, 20000);
  }
  EXPECT_TRUE(d.IsImportIdle());
}

// Every row of the file, header first.
std::vector<QStringList> ReadQvd(const QString& path) {
  CKelQvdFile file;
  std::vector<QStringList> rows;
  // A file that cannot be opened gives no rows at all, while an export without readings gives one,
  // the header. The size checks of the callers therefore tell the two apart.
  if (!file.OpenRead(path)) return rows;
  QStringList cells;
  while (file.ReadRowBlock(cells)) rows.push_back(cells);
  return rows;
}

TEST_P(ModifyDataTest, AChannelsHistoryIsExportedToAnEncipheredFile) {
  // The later minute is inserted first, so insertion order differs from time order and the row
  // checks below can tell whether the export sorts. The reading on channel 1 must not appear in
  // either file.
  AddReading(1, "04A", 3, 1, 21.0f, 51.0f);  // O'Brien
  AddReading(1, "04A", 3, 0, 20.0f, 50.0f);
  AddReading(1, "04A", 1, 0, 1.0f, 1.0f);
  const struct {
    const char* area;
    const char* device;
    const char* channel;
    // Data rows expected, without the header. The second case has none and must still end as done,
    // with a file that holds the header alone.
    int rows;
  } cases[] = {{"一号库", "冷柜", "O'Brien", 2}, {"一号库", "冷柜", "通道2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const QString path = dir.path() + QStringLiteral("/%1.qvd").arg(QString::fromUtf8(c.channel));
    CDialogExportHistory d(QString::fromUtf8(c.area), QString::fromUtf8(c.device), QString::fromUtf8(c.channel));
    d.show();
    EXPECT_EQ(qobject_cast<QLineEdit*>(d.Control(CDialogExportHistory::IDC_CHANNEL))->text(), QString::fromUtf8(c.channel));
    files.QueueAnswer(path);
    d.OnBrowse();
    EXPECT_EQ(files.Requests().back().filter, QStringLiteral("*.qvd"));
    d.OnExport();
    // Checked right after the start, with no event pass between: the cancel button is off while
    // the export runs.
    EXPECT_FALSE(d.Control(CDialogExportHistory::IDC_CANCEL)->isEnabled());
    // The dialog hides itself after a successful export, so its visibility serves as the end of
    // the run. A failed export stays open and has to be awaited by its signal instead.
    ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.Result(), CDialogExportHistory::End::kDone);
    auto* bar = qobject_cast<QProgressBar*>(d.Control(CDialogExportHistory::IDC_PROGRESS));
    EXPECT_EQ(bar->maximum(), c.rows);
    EXPECT_EQ(bar->value(), c.rows);
    const std::vector<QStringList> rows = ReadQvd(path);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows + 1));
    EXPECT_EQ(rows[0], (QStringList{QStringLiteral("库区"), QStringLiteral("设备"), QStringLiteral("通道"),
                                    QStringLiteral("时间"), QStringLiteral("数值"), QStringLiteral("单位")}));
    for (int r = 1; r <= c.rows; ++r) {
      ASSERT_EQ(rows[r].size(), 6);
      EXPECT_EQ(rows[r][0], QStringLiteral("一号库"));
      EXPECT_EQ(rows[r][2], QString::fromUtf8(c.channel));
      EXPECT_EQ(rows[r][3].left(19), QStringLiteral("2026-01-05 10:0%1:00").arg(r - 1));  // time order
      // The rows come in time order: r = 1 is 10:00 with 20, r = 2 is 10:01 with 21, so the value
      // is 19 + r and the minute r - 1.
      EXPECT_DOUBLE_EQ(rows[r][4].toDouble(), 19.0 + r);
    }
  }
  // A channel named like one of another device and of another area: only its own rows.
  AddReading(1, "04B", 1, 5, 7.0f, 0.0f);
  // Three channels named 通道1 now have readings, with the values 1, 7 and 8. Header plus one row
  // with 1.0 means that area and device both narrowed the export.
  AddReading(2, "04A", 1, 6, 8.0f, 0.0f);
  const QString path = dir.path() + QStringLiteral("/one.qvd");
  CDialogExportHistory d(QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1"));
  d.show();
  qobject_cast<QLineEdit*>(d.Control(CDialogExportHistory::IDC_PATH))->setText(path);
  d.OnExport();
  ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }));
  const std::vector<QStringList> rows = ReadQvd(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[1][4].toDouble(), 1.0);
}

TEST_P(ModifyDataTest, AFailedChannelExportStaysOpenAndEndsFailed) {
  AddReading(1, "04A", 1, 0, 1.0f, 1.0f);
  CDialogExportHistory d(QStringLiteral("一号库"), QStringLiteral("冷柜"), QStringLiteral("通道1"));
  d.show();
  d.OnExport();  // no path yet
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请选择路径!")});
  prompt.Clear();
  // The directory does not exist, so the file cannot be created. The path goes straight into the
  // edit field, past the file dialog.
  qobject_cast<QLineEdit*>(d.Control(CDialogExportHistory::IDC_PATH))->setText(dir.path() + QStringLiteral("/no/such/x.qvd"));
  bool finished = false;
  // A failed export leaves the dialog visible, so the signal is the sign of its end here.
  QObject::connect(&d, &CDialogExportHistory::ExportFinished, &d, [&finished] { finished = true; });
  d.OnExport();
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("导出失败,请检查路径是否有效!")});
  EXPECT_EQ(prompt.Captions()[0], QStringLiteral("导出历史数据"));
  EXPECT_TRUE(d.Control(CDialogExportHistory::IDC_EXPORT)->isEnabled());
  // "取消": No keeps the dialog, Yes closes it; the run ends failed, never done.
  prompt.Clear();
  prompt.QueueAnswer(platform::Prompt::kAnswerNo);
  d.OnCancel();
  EXPECT_TRUE(d.isVisible());
  prompt.QueueAnswer(platform::Prompt::kAnswerYes);
  // Closing the window asks the same question as the cancel button, so it takes a queued answer of
  // its own.
  d.close();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(prompt.Texts().front(), QStringLiteral("警告：是否取消导出!"));
  // Result keeps the end of the last run: closing the dialog after a failure does not turn it into
  // something else.
  EXPECT_EQ(d.Result(), CDialogExportHistory::End::kFailed);
  EXPECT_EQ(Count("select count(*) from history"), 1);
}

// As the maintenance administrator, "修改数据" from the history pane: a readings file imported,
// queried, one value edited and one row deleted.
TEST_P(ModifyDataTest, FromTheHistoryPaneImportQueryEditAndDelete) {
  // The maker sets this pointer to a widget inside the pane, so it stays usable only as long as
  // `pane` lives, here to the end of the test.
  CDialogQuery* bar = nullptr;
  const std::unique_ptr<QWidget> pane = MakeHistoryPane(bar);
  pane->show();
  bar->ShowMaintenanceButtons(true);
  const QString csv = Csv(kHead + QStringLiteral("一号库,冷柜,通道1,2026-01-05 10:00:00,21.5,60,30,5,80,20,35,0,90,10\r\n"
                                                  "一号库,冷柜,通道2,2026-01-05 10:01:00,22,61,30,5,80,20,35,0,90,10\r\n"));
  bool ran = false;
  // Queued before the click, because the click does not return while the editor's modal loop runs.
  // That loop then executes this block, which finds the editor as the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<CDialogModifyData*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    // An ASSERT inside the block leaves just the block, and the block might not run at all; the
    // flag lets the test check that it did.
    ran = true;
    EXPECT_EQ(Import(*d, CDialogModifyData::IDC_IMPORT_HISTORY, csv), DCsvImportResult::kDone);
    Query(*d, CDialogModifyData::kReadings);
    CDataListModel* model = d->List()->Model();
    EXPECT_EQ(model->RowCount(), 2);
    d->OnListDoubleClick(0, kColTemperature);
    d->Editor()->setText(QStringLiteral("33"));
    d->CommitEdit();
    d->List()->selectRow(1);
    prompt.QueueAnswer(platform::Prompt::kAnswerOk);
    d->OnDeleteRows();
    // Closes the editor and so ends its modal loop; the click below returns only after this.
    d->reject();
  });
  qobject_cast<QPushButton*>(bar->Control(CDialogQuery::IDC_MODIFY_DATA))->click();
  EXPECT_TRUE(ran);
  EXPECT_EQ(Stored("temp_value", 1, 0), QStringLiteral("33"));
  // Two rows imported, one deleted. The edited row is the one left, as the check of its value 33
  // shows.
  EXPECT_EQ(Count("select count(*) from history"), 1);
  EXPECT_TRUE(bar->Control(CDialogQuery::IDC_MODIFY_DATA)->isVisible());
  EXPECT_EQ(bar->TickCount(), 0);
  // Anyone else gets the refusal and no dialog.
  LogIn(QStringLiteral("值班"), CUserManager::kUserOperator);
  prompt.Clear();
  // No block is queued this time: the refusal must come without a modal loop, so the click returns
  // by itself.
  qobject_cast<QPushButton*>(bar->Control(CDialogQuery::IDC_MODIFY_DATA))->click();
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("您没有该权限,请以管理员身份登录!")});
}

// The lambda turns the engine into the last part of each test's name, Sqlite or MySql, so a run
// can be filtered by engine. The DataListCtrl test needs no database and is not part of the suite.
INSTANTIATE_TEST_SUITE_P(Engines, ModifyDataTest, ::testing::Values(Engine::Sqlite, Engine::MySql),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "MySql"; });

}  // namespace
