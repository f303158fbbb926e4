/*
 * Turns what the user enters in two curve dialogs into validated values. In the parameter dialog,
 * SetSettings fills the controls from a CurveSettings, GetInput gathers them back into plain texts
 * and flags, and CheckCurveSettings converts those into the stored settings. The export dialog
 * does the same with CheckExportCurve, and its path may come from BrowseFile with the extension
 * added by WithFilterSuffix. Both check functions build their result in a local copy and hand it
 * over only when every check has passed, so a refused OK leaves the earlier values in place. The
 * runner that replaces exec() is the one piece of state shared across dialogs, and a mutex guards
 * it.
 */
#include "shell/curves/dialog_his_curve_set.h"

#include "core/korb/helpers.h"
#include "platform/prompt.h"
#include "ui/colour_button.h"
#include "ui/file_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <mutex>

namespace {

// COLORREF holds its bytes as 0x00BBGGRR, with red in the lowest byte. The greys read the same
// either way, but kRed is 0x0000FF and would be blue if read as RRGGBB.
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kGrid = 0xE6E6E6;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kScaleDefault = 0x202020;
constexpr COLORREF kRed = 0x0000FF;

// Guards g_runner, which is replaced and read by free functions that may be called from different
// places.
std::mutex g_runnerLock;
CurveDialogRunner g_runner;



// Reads an optional sign and the digits after it, and ignores whatever follows: "12abc" gives 12,
// "2.9" gives 2, "abc" or a lone "-" gives 0. At most nine digits are taken, so the value cannot
// exceed 999999999 and always fits an int; "1234567890" becomes 123456789.
int LeadingInt(const QString& text) {
  const QString t = text.trimmed();
  int i = 0;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) ++i;
  const int digits = i;
  while (i < t.size() && t[i].isDigit() && i - digits < 9) ++i;
  // No digit followed the sign or the start of the text, so there is nothing to convert.
  if (i == digits) return 0;
  return t.left(i).toInt();
}

}  // namespace

void SetCurveDialogRunner(CurveDialogRunner runner) {
  std::lock_guard lock(g_runnerLock);
  g_runner = std::move(runner);
}

// The runner is copied under the lock and called after the lock is released. A runner may stay
// inside the dialog for long, open another curve dialog or set a new runner; as std::mutex is not
// recursive, holding the lock during the call would deadlock there.
int RunCurveDialog(QDialog& dialog) {
  CurveDialogRunner runner;
  {
    std::lock_guard lock(g_runnerLock);
    runner = g_runner;
  }
  // An empty std::function tests false, which is how a null runner brings back the modal exec().
  return runner ? runner(dialog) : dialog.exec();
}

int DivisionCount(const QString& text) {
  const int n = LeadingInt(text);
  // The stored count is thus at least 1: the "0" that RestoreDefaults puts in the small grid
  // fields is stored as 1, and so is "-3".
  return n <= 0 ? 1 : n;
}

QString CheckCurveSettings(const DCurveSettingsInput& in, CurveSettings& s) {
  // Starting from the current settings keeps whatever the input does not set, such as the value
  // and colour of a warning line whose box is unchecked. Working on a copy also means an early
  // return leaves s untouched.
  CurveSettings out = s;
  // The automatic flag wins over the colour: when it is set, the fixed default is stored and the
  // button's own colour is ignored.
  out.colorBk = in.backgroundAuto ? kWhite : in.background;
  out.colorBigGrid = in.bigGridAuto ? kGrid : in.bigGrid;
  out.colorSmallGrid = in.smallGridAuto ? kGrid : in.smallGrid;
  out.colorScale = in.scaleAuto ? kScaleDefault : in.scale;
  out.YBigAxisNum = DivisionCount(in.yBig);
  out.XBigAxisNum = DivisionCount(in.xBig);
  out.YSmallAxisNum = DivisionCount(in.ySmall);
  out.XSmallAxisNum = DivisionCount(in.xSmall);
  if (!IsDecimal(in.upper)) return QStringLiteral("Y轴上限输入有误!");
  out.UpRange = in.upper.trimmed().toFloat();
  if (!IsDecimal(in.lower)) return QStringLiteral("Y轴下限输入有误!");
  out.DownRange = in.lower.trimmed().toFloat();
  out.IsLongTime = in.longTime ? 1 : 0;
  out.ShowUpperWarnLine = in.showUpper ? 1 : 0;
  // The value is checked only while its line is shown, so a bad text in a disabled field cannot
  // block OK.
  if (in.showUpper) {
    if (!IsDecimal(in.upperValue)) return QStringLiteral("显示基准报警上限输入有误!");
    out.UpperWarnLine = in.upperValue.trimmed().toFloat();
    out.ColorUpperWarnLine = in.upperColourAuto ? kRed : in.upperColour;
  }
  out.ShowLowerWarnLine = in.showLower ? 1 : 0;
  if (in.showLower) {
    if (!IsDecimal(in.lowerValue)) return QStringLiteral("显示基准报警下限输入有误!");
    out.LowerWarnLine = in.lowerValue.trimmed().toFloat();
    out.ColorLowerWarnLine = in.lowerColourAuto ? kRed : in.lowerColour;
  }
  out.WarnLineBaseOnChannel = in.baseOnChannel ? 1 : 0;
  // The single write to the caller's settings, reached only after the last check.
  s = out;
  return QString();
}

CDialogHisCurveSet::CDialogHisCurveSet(const QString& caption, QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(caption);
  auto* grid = new QGridLayout;
  // Builds a captioned colour button in two neighbouring grid columns. The dialog is the parent of
  // both widgets and deletes them, so the returned pointer is not to be freed.
  const auto colour = [&](const char* label, int row, int column, COLORREF automatic) {
    auto* button = new CColourButton(QString(), this);
    button->SetAutomatic(QStringLiteral("默认..."), automatic);
    button->SetCustomText(QStringLiteral("自定义..."));
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, column);
    grid->addWidget(button, row, column + 1);
    return button;
  };
  const auto edit = [&](const char* label, int row, int column) {
    auto* line = new QLineEdit(this);
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, column);
    grid->addWidget(line, row, column + 1);
    return line;
  };
  m_background = colour("背景色：", 0, 0, kWhite);
  m_bigGrid = colour("大栅格色：", 0, 2, kGrid);
  m_smallGrid = colour("小栅格色：", 1, 0, kGrid);
  m_scale = colour("字体色：", 1, 2, kBlack);
  m_xBig = edit("X轴大栅格数：", 2, 0);
  m_xSmall = edit("X轴小栅格数：", 2, 2);
  m_yBig = edit("Y轴大栅格数：", 3, 0);
  m_ySmall = edit("Y轴小栅格数：", 3, 2);
  m_upper = edit("Y轴上限：", 4, 0);
  m_lower = edit("Y轴下限：", 4, 2);
  grid->addWidget(new QLabel(QStringLiteral("时间格式："), this), 5, 0);
  m_timeFormat = new QComboBox(this);
  // The order matters: index 0 is the long format with the date, and both SetSettings and GetInput
  // rely on it.
  m_timeFormat->addItems({QStringLiteral("日期时间"), QStringLiteral("时间")});
  grid->addWidget(m_timeFormat, 5, 1);
  m_showUpper = new QCheckBox(QStringLiteral("显示基准报警上限："), this);
  m_upperValue = new QLineEdit(this);
  m_upperColour = new CColourButton(QString(), this);
  m_upperColour->SetAutomatic(QStringLiteral("默认..."), kRed);
  m_upperColour->SetCustomText(QStringLiteral("自定义..."));
  grid->addWidget(m_showUpper, 6, 0);
  grid->addWidget(m_upperValue, 6, 1);
  grid->addWidget(m_upperColour, 6, 2);
  m_showLower = new QCheckBox(QStringLiteral("显示基准报警下限："), this);
  m_lowerValue = new QLineEdit(this);
  m_lowerColour = new CColourButton(QString(), this);
  m_lowerColour->SetAutomatic(QStringLiteral("默认..."), kRed);
  m_lowerColour->SetCustomText(QStringLiteral("自定义..."));
  grid->addWidget(m_showLower, 7, 0);
  grid->addWidget(m_lowerValue, 7, 1);
  grid->addWidget(m_lowerColour, 7, 2);
  m_baseOnChannel = new QCheckBox(QStringLiteral("单通道时以通道上下限为基准"), this);
  grid->addWidget(m_baseOnChannel, 8, 0, 1, 4);
  connect(m_showUpper, &QCheckBox::toggled, this, [this] { UpdateWarnControls(); });
  connect(m_showLower, &QCheckBox::toggled, this, [this] { UpdateWarnControls(); });

  auto* buttons = MakeOkCancelButtons([this] { OnOk(); });
  // ResetRole neither accepts nor rejects, so the dialog stays open and the defaults count only
  // once OK is pressed.
  QPushButton* defaults = buttons->addButton(QStringLiteral("恢复默认值"), QDialogButtonBox::ResetRole);
  connect(defaults, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  // A new check box is unchecked and sends no toggled signal, so the warning fields have to be
  // disabled here explicitly.
  UpdateWarnControls();
}

void CDialogHisCurveSet::SetSettings(const CurveSettings& s) {
  // Kept as the base that OnOk updates. After a cancel, GetSettings still returns these values.
  m_settings = s;
  m_background->SetColour(s.colorBk);
  m_bigGrid->SetColour(s.colorBigGrid);
  m_smallGrid->SetColour(s.colorSmallGrid);
  m_scale->SetColour(s.colorScale);
  m_yBig->setText(QString::number(s.YBigAxisNum));
  m_xBig->setText(QString::number(s.XBigAxisNum));
  m_ySmall->setText(QString::number(s.YSmallAxisNum));
  m_xSmall->setText(QString::number(s.XSmallAxisNum));
  // The numbers pass through text, and OK parses that text again. Accepting without an edit
  // therefore stores the value as displayed, not the original float.
  m_lower->setText(FormatFloat(s.DownRange, 2));
  m_upper->setText(FormatFloat(s.UpRange, 2));
  m_timeFormat->setCurrentIndex(s.IsLongTime ? 0 : 1);
  m_showUpper->setChecked(s.ShowUpperWarnLine != 0);
  m_upperValue->setText(FormatFloat(s.UpperWarnLine, 2));
  m_upperColour->SetColour(s.ColorUpperWarnLine);
  m_showLower->setChecked(s.ShowLowerWarnLine != 0);
  m_lowerValue->setText(FormatFloat(s.LowerWarnLine, 2));
  m_lowerColour->SetColour(s.ColorLowerWarnLine);
  m_baseOnChannel->setChecked(s.WarnLineBaseOnChannel != 0);
  // toggled fires only when a box changes state, so the enabling is brought up to date here
  // whatever the boxes showed before.
  UpdateWarnControls();
}

void CDialogHisCurveSet::UpdateWarnControls() {
  m_upperValue->setEnabled(m_showUpper->isChecked());
  m_upperColour->setEnabled(m_showUpper->isChecked());
  m_lowerValue->setEnabled(m_showLower->isChecked());
  m_lowerColour->setEnabled(m_showLower->isChecked());
}

// Changes only the controls; m_settings waits for OK. The time format, the warning lines and the
// channel option keep what the dialog shows.
void CDialogHisCurveSet::RestoreDefaults() {
  m_background->SetColour(kWhite);
  m_bigGrid->SetColour(kGrid);
  m_smallGrid->SetColour(kGrid);
  m_scale->SetColour(kScaleDefault);
  m_xBig->setText(QStringLiteral("5"));
  m_xSmall->setText(QStringLiteral("0"));
  m_yBig->setText(QStringLiteral("5"));
  m_ySmall->setText(QStringLiteral("0"));
  m_upper->setText(QStringLiteral("100"));
  m_lower->setText(QStringLiteral("0"));
}

// Takes the controls as they stand, unchecked and including disabled ones. Each colour travels
// with its automatic flag, and CheckCurveSettings decides between them.
DCurveSettingsInput CDialogHisCurveSet::GetInput() const {
  DCurveSettingsInput in;
  in.background = m_background->GetColour();
  in.backgroundAuto = m_background->IsAutomatic();
  in.bigGrid = m_bigGrid->GetColour();
  in.bigGridAuto = m_bigGrid->IsAutomatic();
  in.smallGrid = m_smallGrid->GetColour();
  in.smallGridAuto = m_smallGrid->IsAutomatic();
  in.scale = m_scale->GetColour();
  in.scaleAuto = m_scale->IsAutomatic();
  in.xBig = m_xBig->text();
  in.xSmall = m_xSmall->text();
  in.yBig = m_yBig->text();
  in.ySmall = m_ySmall->text();
  in.upper = m_upper->text();
  in.lower = m_lower->text();
  in.longTime = m_timeFormat->currentIndex() == 0;
  in.showUpper = m_showUpper->isChecked();
  in.upperValue = m_upperValue->text();
  in.upperColour = m_upperColour->GetColour();
  in.upperColourAuto = m_upperColour->IsAutomatic();
  in.showLower = m_showLower->isChecked();
  in.lowerValue = m_lowerValue->text();
  in.lowerColour = m_lowerColour->GetColour();
  in.lowerColourAuto = m_lowerColour->IsAutomatic();
  in.baseOnChannel = m_baseOnChannel->isChecked();
  return in;
}

void CDialogHisCurveSet::OnOk() {
  // m_settings is passed directly as the target, which relies on CheckCurveSettings leaving it
  // alone when it returns an error.
  const QString error = CheckCurveSettings(GetInput(), m_settings);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning);
    return;
  }
  accept();
}

// ---------------------------------------------------------------------------------------------

QString CheckExportCurve(const QString& width, const QString& height, const QString& path, const QString& title,
                         DExportCurve& out) {
  // Accepts whole numbers from 1 to 5000. The text is parsed in 64 bits and the range checked
  // before narrowing, so 99999999999 is refused instead of wrapping into a plausible int; digits
  // too many even for 64 bits clear ok.
  const auto size = [](const QString& text, int& value) {
    if (text.trimmed().isEmpty() || !IsNumber(text)) return false;
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok || n < 1 || n > 5000) return false;
    value = static_cast<int>(n);
    return true;
  };
  DExportCurve result;
  if (!size(width, result.width)) return QStringLiteral("图片宽度输入有误!");
  if (!size(height, result.height)) return QStringLiteral("图片高度输入有误!");
  if (path.isEmpty()) return QStringLiteral("请选择导出路径!");
  result.path = path;
  // The type is the last three characters, compared with case: "a.png" passes, while "a.PNG" and
  // "a.jpeg" (which gives "peg") are refused.
  result.extension = path.right(3);
  if (result.extension != QLatin1String("bmp") && result.extension != QLatin1String("jpg") &&
      result.extension != QLatin1String("png"))
    return QStringLiteral("导出格式输入有误!");
  result.title = title;
  out = result;
  return QString();
}

CDialogExportCurve::CDialogExportCurve(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("导出曲线"));
  auto* grid = new QGridLayout;
  const auto edit = [&](const char* label, int row) {
    auto* line = new QLineEdit(this);
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(line, row, 1);
    return line;
  };
  m_path = edit("导出路径：", 0);
  auto* browse = new QPushButton(QStringLiteral("浏览"), this);
  grid->addWidget(browse, 0, 2);
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
  m_width = edit("图片宽度：", 1);
  m_height = edit("图片高度：", 2);
  m_title = edit("标题：", 3);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // primaryScreen() is null when no screen is available, so a fixed size stands in for the
  // proposed picture size.
  const QSize screenSize = screen ? screen->size() : QSize(1024, 768);
  m_width->setText(QString::number(screenSize.width()));
  m_height->setText(QString::number(screenSize.height()));
  m_title->setText(QStringLiteral("曲线"));
  auto* buttons = MakeOkCancelButtons([this] { OnOk(); });
  if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("导出"));
  if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) cancel->setText(QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
}

void CDialogExportCurve::Browse() {
  QString filter;
  const QString chosen = BrowseFile(this, QStringLiteral("*.bmp|*.bmp|*.jpg|*.jpg|*.png|*.png||"), &filter);
  // The dialog's filter is needed here because a name typed without an extension would otherwise
  // fail the format check on OK.
  m_path->setText(WithFilterSuffix(chosen, filter));
}

void CDialogExportCurve::OnOk() {
  // m_result changes only when the check succeeds, so GetResult is meaningful once the dialog has
  // been accepted.
  const QString error = CheckExportCurve(m_width->text(), m_height->text(), m_path->text(), m_title->text(), m_result);
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning);
    return;
  }
  accept();
}

QString BrowseFile(QWidget* parent, const QString& filter, QString* selectedFilter) {
  // "name|pattern|name|pattern||" as Qt's "name (pattern);;...".
  const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  // Skipping empty parts drops the closing "||", and the rest is taken in pairs:
  // "*.bmp|*.bmp|*.jpg|*.jpg||" becomes "*.bmp (*.bmp);;*.jpg (*.jpg)". A last name without a
  // pattern is left out.
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
  return ui::FileDialog::Save(parent, QString(), QString(), filters.join(QStringLiteral(";;")), selectedFilter,
                              ui::FileDialog::kCurvePictureFolder);
}

QString WithFilterSuffix(const QString& path, const QString& selectedFilter) {
  const QFileInfo info(path);
  // Nothing is added to an empty path, to one ending in a folder separator, or to a name that
  // already has a suffix. Anything after the last dot counts as one, so "run.2024" stays as it is.
  if (path.isEmpty() || info.fileName().isEmpty() || !info.suffix().isEmpty()) return path;
  // The pattern of "name (*.ext)", or the filter itself when it is a bare "*.ext".
  QString pattern = selectedFilter.trimmed();
  const qsizetype open = pattern.lastIndexOf(QLatin1Char('('));
  // Takes the text between the last brackets: for "*.png (*.png)", open is 6 and the size 13, so
  // five characters from index 7 give "*.png".
  if (open >= 0 && pattern.endsWith(QLatin1Char(')'))) pattern = pattern.mid(open + 1, pattern.size() - open - 2).trimmed();
  // Only a single plain extension can be appended. "*.*" fails on its second star, "*.png *.jpg"
  // on the space, and a bare "*." on its length.
  if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3 || pattern.contains(QLatin1Char(' ')) ||
      pattern.indexOf(QLatin1Char('*'), 1) >= 0)
    return path;
  // A name that already ends in a dot gets no second one: both "curve" and "curve." become
  // "curve.png".
  return (path.endsWith(QLatin1Char('.')) ? path : path + QLatin1Char('.')) + pattern.mid(2);
}
