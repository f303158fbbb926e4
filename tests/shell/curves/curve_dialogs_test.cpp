// The curve dialogs: the checks of both dialogs as tables, and the dialogs wired to them.

#include "platform/prompt.h"
#include "shell/curves/dialog_his_curve_set.h"
#include "ui/colour_button.h"
#include "ui/file_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Input that passes every check, so a test changes only the fields of its case and an error can
// come from nothing else.
DCurveSettingsInput ValidInput() {
  DCurveSettingsInput in;
  in.xBig = in.yBig = QStringLiteral("5");
  in.xSmall = in.ySmall = QStringLiteral("1");
  in.upper = QStringLiteral("100");
  in.lower = QStringLiteral("0");
  in.upperValue = QStringLiteral("80");
  in.lowerValue = QStringLiteral("20");
  return in;
}

}  // namespace

TEST(CurveSettingsCheck, DivisionTextsBelowOneAreStoredAsOne) {
  for (const char* text : {"0", "-3", "abc", ""}) {
    DCurveSettingsInput in = ValidInput();
    // All four division fields get the same text. It is replaced by 1 without a message, unlike
    // the bounds below, where a bad text stops the check.
    in.xBig = in.yBig = in.xSmall = in.ySmall = QString::fromLatin1(text);
    CurveSettings s;
    EXPECT_EQ(CheckCurveSettings(in, s), QString()) << text;
    EXPECT_EQ(s.XBigAxisNum, 1) << text;
    EXPECT_EQ(s.YSmallAxisNum, 1) << text;
  }
  DCurveSettingsInput in = ValidInput();
  in.xBig = QStringLiteral("12");
  CurveSettings s;
  CheckCurveSettings(in, s);
  EXPECT_EQ(s.XBigAxisNum, 12);
}

TEST(CurveSettingsCheck, BoundsAndWarnValues) {
  // A bound is plain decimal text with an optional sign. 1e5 and 5. are refused although common
  // number parsers accept them, and 8o ends in a letter. Each failing row has one bad field, so
  // the message shows which check spoke.
  const struct {
    const char* upper;
    const char* lower;
    bool showUpper;
    const char* upperValue;
    bool showLower;
    const char* lowerValue;
    const char* error;
  } cases[] = {
      {"12.5", "-3", false, "x", false, "y", ""},  // unchecked warning lines: texts not looked at
      {"1e5", "0", false, "", false, "", "Y轴上限输入有误!"},
      {"5.", "0", false, "", false, "", "Y轴上限输入有误!"},
      {"100", "abc", false, "", false, "", "Y轴下限输入有误!"},
      {"100", "0", true, "8o", false, "", "显示基准报警上限输入有误!"},
      {"100", "0", false, "", true, "", "显示基准报警下限输入有误!"},
      {"100", "100", true, "50", true, "10", ""},  // equal bounds are accepted
  };
  for (const auto& c : cases) {
    DCurveSettingsInput in = ValidInput();
    in.upper = QString::fromUtf8(c.upper);
    in.lower = QString::fromUtf8(c.lower);
    in.showUpper = c.showUpper;
    in.upperValue = QString::fromUtf8(c.upperValue);
    in.showLower = c.showLower;
    in.lowerValue = QString::fromUtf8(c.lowerValue);
    CurveSettings s;
    // A marker value: with the upper warning line unchecked, its text is not read and the number
    // already in the block has to survive.
    s.UpperWarnLine = 77;
    EXPECT_EQ(CheckCurveSettings(in, s), QString::fromUtf8(c.error)) << c.upper << " " << c.lower;
    if (!*c.error && !c.showUpper) {
      EXPECT_EQ(s.UpperWarnLine, 77.0f);  // kept
    }
  }
}

TEST(CurveSettingsCheck, AutomaticColours) {
  DCurveSettingsInput in = ValidInput();
  // An automatic colour is replaced by a fixed one, whatever colour the input holds.
  in.backgroundAuto = in.bigGridAuto = in.smallGridAuto = in.scaleAuto = true;
  in.showUpper = true;
  in.upperColourAuto = true;
  CurveSettings s;
  ASSERT_EQ(CheckCurveSettings(in, s), QString());
  EXPECT_EQ(s.colorBk, 0xFFFFFFu);
  EXPECT_EQ(s.colorBigGrid, 0xE6E6E6u);
  EXPECT_EQ(s.colorScale, 0x202020u);
  // Red, as the lowest byte is the red part.
  EXPECT_EQ(s.ColorUpperWarnLine, 0x0000FFu);
}

TEST(ExportCurveCheck, Cases) {
  // Sizes from 1 to 5000 are accepted, digits only. The suffix is compared with its case, so JPG
  // fails where jpg passes. An empty path has its own message, apart from that for a wrong format.
  const struct {
    const char* width;
    const char* height;
    const char* path;
    const char* error;
  } cases[] = {
      {"5000", "1", "/tmp/a.png", ""},
      {"5001", "10", "/tmp/a.png", "图片宽度输入有误!"},
      {"0", "10", "/tmp/a.png", "图片宽度输入有误!"},
      {"", "10", "/tmp/a.png", "图片宽度输入有误!"},
      {"1x", "10", "/tmp/a.png", "图片宽度输入有误!"},
      {"10", "5001", "/tmp/a.png", "图片高度输入有误!"},
      {"10", "10", "", "请选择导出路径!"},
      {"10", "10", "/tmp/a.JPG", "导出格式输入有误!"},
      {"10", "10", "/tmp/a.gif", "导出格式输入有误!"},
      {"10", "10", "/tmp/a.bmp", ""},
  };
  for (const auto& c : cases) {
    DExportCurve out;
    EXPECT_EQ(CheckExportCurve(QString::fromLatin1(c.width), QString::fromLatin1(c.height),
                               QString::fromLatin1(c.path), QStringLiteral("t"), out),
              QString::fromUtf8(c.error))
        << c.width << " " << c.height << " " << c.path;
  }
  DExportCurve out;
  ASSERT_EQ(CheckExportCurve(QStringLiteral("320"), QStringLiteral("200"), QStringLiteral("/x/y.jpg"),
                             QStringLiteral("标题"), out),
            QString());
  EXPECT_EQ(out.width, 320);
  // Taken from the end of the path, without the dot.
  EXPECT_EQ(out.extension, QStringLiteral("jpg"));
  EXPECT_EQ(out.title, QStringLiteral("标题"));
}

TEST(CurveDialogs, ExportAddsTheChosenTypesSuffixWhenTheNameHasNone) {
  // The suffix comes from the filter chosen in the file dialog. A name ending in a dot gets no
  // second one, and with no filter the name stays as it is.
  const struct {
    const char* chosen;
    const char* filter;
    const char* path;
  } cases[] = {
      {"/tmp/曲线", "*.png (*.png)", "/tmp/曲线.png"},
      {"/tmp/曲线", "*.jpg (*.jpg)", "/tmp/曲线.jpg"},
      {"/tmp/曲线.", "*.bmp (*.bmp)", "/tmp/曲线.bmp"},
      {"/tmp/a.png", "*.jpg (*.jpg)", "/tmp/a.png"},  // a name with its own extension keeps it
      {"/tmp/a.gif", "*.png (*.png)", "/tmp/a.gif"},  // and is refused on OK as before
      {"/tmp/曲线", "", "/tmp/曲线"},
      {"", "*.png (*.png)", ""},  // cancelled
  };
  // Neither object is handed to the dialogs; both take effect by existing, so they are made before
  // the first dialog and must outlive its calls.
  platform::RecordingPrompt prompt;
  ui::ScriptedFileDialog files;
  for (const auto& c : cases) {
    CDialogExportCurve dialog;
    // One answer is queued for each Browse. Without one, Browse acts as if the user had cancelled.
    files.QueueAnswer(QString::fromUtf8(c.chosen), QString::fromUtf8(c.filter));
    dialog.Browse();
    EXPECT_EQ(dialog.m_path->text(), QString::fromUtf8(c.path)) << c.chosen << " " << c.filter;
  }
  // The name typed without an extension is exported as the chosen type.
  CDialogExportCurve dialog;
  files.QueueAnswer(QStringLiteral("/tmp/curve"), QStringLiteral("*.png (*.png)"));
  dialog.Browse();
  // Only the path was set, so this also requires that the size fields start with values that pass
  // the check.
  dialog.OnOk();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetResult().extension, QStringLiteral("png"));
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST(CurveDialogs, ParameterDialogShowsTheBlockAndStaysOpenOnABadBound) {
  platform::RecordingPrompt prompt;
  CDialogHisCurveSet dialog(QStringLiteral("实时曲线参数"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("实时曲线参数"));
  CurveSettings s;
  s.UpRange = 37.5f;
  s.IsLongTime = 1;
  s.ShowUpperWarnLine = 0;
  dialog.SetSettings(s);
  // A bound with a fraction is shown with two decimals, while a whole one such as 100 further down
  // has none.
  EXPECT_EQ(dialog.m_upper->text(), QStringLiteral("37.50"));
  EXPECT_EQ(dialog.m_timeFormat->currentText(), QStringLiteral("日期时间"));
  EXPECT_FALSE(dialog.m_upperValue->isEnabled());
  // The value and colour fields follow the check box at once, without a new SetSettings.
  dialog.m_showUpper->setChecked(true);
  EXPECT_TRUE(dialog.m_upperValue->isEnabled());
  EXPECT_TRUE(dialog.m_upperColour->isEnabled());
  dialog.m_upper->setText(QStringLiteral("1e5"));
  dialog.OnOk();
  // A new QDialog already has this result, so it only proves that OK did not accept. The recorded
  // message shows that the check ran.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  ASSERT_EQ(prompt.Texts().size(), 1u);
  EXPECT_EQ(prompt.Texts()[0], QStringLiteral("Y轴上限输入有误!"));
  // Replaces the bad text as well, so the next OK goes through.
  dialog.RestoreDefaults();
  EXPECT_EQ(dialog.m_upper->text(), QStringLiteral("100"));
  EXPECT_EQ(dialog.m_xSmall->text(), QStringLiteral("0"));
  EXPECT_EQ(dialog.m_background->GetColour(), 0xFFFFFFu);
  dialog.OnOk();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetSettings().UpRange, 100.0f);
  // The field shows 0, but the check raises divisions below one, so GetSettings gives 1: the
  // result is not always what is displayed.
  EXPECT_EQ(dialog.GetSettings().XSmallAxisNum, 1);
  // The upper warning line, switched on above, is still on after RestoreDefaults.
  EXPECT_EQ(dialog.GetSettings().ShowUpperWarnLine, 1);
}

TEST(CurveDialogs, ExportDialogBrowsesWithASaveDialog) {
  platform::RecordingPrompt prompt;
  ui::ScriptedFileDialog files;
  CDialogExportCurve dialog;
  EXPECT_EQ(dialog.m_title->text(), QStringLiteral("曲线"));
  // No filter is given with this answer, and none is needed since the name has its suffix.
  files.QueueAnswer(QStringLiteral("/tmp/new-picture.png"));
  dialog.Browse();
  ASSERT_EQ(files.Requests().size(), 1u);
  // A save dialog accepts a name that does not exist yet, which an open dialog would usually
  // refuse.
  EXPECT_EQ(files.Requests()[0].kind, ui::FileDialog::kSave);  // a new name is accepted
  EXPECT_EQ(files.Requests()[0].filter, QStringLiteral("*.bmp (*.bmp);;*.jpg (*.jpg);;*.png (*.png)"));
  EXPECT_EQ(dialog.m_path->text(), QStringLiteral("/tmp/new-picture.png"));
  // Cancelling empties the path; OK then asks for one.
  dialog.Browse();
  // The earlier path is not kept on cancel, so a picture cannot be written to a place the user has
  // just turned away from.
  EXPECT_EQ(dialog.m_path->text(), QString());
  dialog.OnOk();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  ASSERT_FALSE(prompt.Texts().empty());
  // The empty path is reported by the message, and the dialog stays unaccepted.
  EXPECT_EQ(prompt.Texts().back(), QStringLiteral("请选择导出路径!"));
}
