/*
 * Extends the serial dialog with an acquisition interval, which travels through the settings
 * record on OK, and with nine parameter boxes and four tools that work on the logger at once,
 * whether or not OK follows. Reading, writing and clock setting share one path: check the serial
 * lists, open a port of their own, do the exchange, close, then report. All tools but reading ask
 * for an administrator first. The parameter boxes never enter the record, so OK doesn't keep them.
 */
#include "devconfig/ui/dialog_dev_prop_qx530_th.h"

#include "core/korb/helpers.h"
#include "core/model/device.h"
#include "devconfig/logger_exchange.h"
#include "devconfig/ui/dialog_read_qx530_th_file.h"
#include "platform/prompt.h"
#include "platform/serial/serial.h"
#include "ui/serial_fields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Returns nothing on purpose of its callers' form: the void tool handlers can write "return
// Tell(...)" to report and leave in one step.
void Tell(const QString& text, platform::Prompt::Icon icon = platform::Prompt::kWarning) {
  platform::Prompt::Message(text, icon);
}

}  // namespace

QString CheckLoggerSampleIntervalText(const QString& text) {
  // IsNumber comes first so that TextToInt only judges text that passed it; 1 and 65534 are
  // accepted, 0 and 65535 refused.
  if (!IsNumber(text) || TextToInt(text) < 1 || TextToInt(text) > 65534) return QStringLiteral("采集间隔输入有误!");
  return QString();
}

CDialogDevPropQX530_TH::CDialogDevPropQX530_TH(const QString& modelName, QWidget* parent)
    : CDialogDevPropQX520TH(kTemplate, modelName, parent) {
  QGridLayout* grid = ModelGrid();
  m_sampleInterval = new QLineEdit(this);
  m_sampleInterval->setObjectName(QString::number(IDC_SAMPLE_INTERVAL));
  grid->addWidget(new QLabel(QStringLiteral("采集间隔："), this), 2, 0);
  grid->addWidget(m_sampleInterval, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("S"), this), 2, 2);

  auto* group = new QGroupBox(QStringLiteral("参数设置"), this);
  auto* g = new QGridLayout(group);
  // The row order fixes each box's index in m_boxes. OnReadParameters addresses the limits as 2 +
  // 2c and 3 + 2c, so channel 2 (c = 1) must sit at 4 and 5; moving a row here would put values in
  // the wrong boxes and shift the texts sent to CheckLoggerParameters.
  const struct {
    int id;
    const char* label;
  } boxes[9] = {{IDC_LOGGER_SAVE_INTERVAL, "保存间隔："}, {IDC_CHANNEL_COUNT, "通道数："},
                 {IDC_UPPER1, "通道1上限："},             {IDC_LOWER1, "通道1下限："},
                 {IDC_UPPER2, "通道2上限："},             {IDC_LOWER2, "通道2下限："},
                 {IDC_UPPER3, "通道3上限："},             {IDC_LOWER3, "通道3下限："},
                 {IDC_REPORT_TIME, "上报时间："}};
  for (int i = 0; i < 9; ++i) {
    m_boxes[i] = new QLineEdit(group);
    m_boxes[i]->setObjectName(QString::number(boxes[i].id));
    // Two label and box pairs share a grid row: i = 5 lands in row 2, columns 2 and 3. The ninth
    // box (i = 8) takes row 4, which is why the tools start at row 5.
    g->addWidget(new QLabel(QString::fromUtf8(boxes[i].label), group), i / 2, (i % 2) * 2);
    g->addWidget(m_boxes[i], i / 2, (i % 2) * 2 + 1);
  }
  const struct {
    int id;
    const char* text;
  } tools[4] = {{IDC_READ, "读取"}, {IDC_WRITE, "写入"}, {IDC_SET_CLOCK, "校准时间"}, {IDC_DOWNLOAD, "读取历史数据"}};
  for (int i = 0; i < 4; ++i) {
    m_tools[i] = new QPushButton(QString::fromUtf8(tools[i].text), group);
    m_tools[i]->setObjectName(QString::number(tools[i].id));
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter pressed in a box could
    // set off a logger tool.
    m_tools[i]->setAutoDefault(false);
    g->addWidget(m_tools[i], 5 + i / 2, (i % 2) * 2 + 1);
  }
  grid->addWidget(group, 3, 0, 1, 3);
  connect(m_tools[0], &QPushButton::clicked, this, [this] { OnReadParameters(); });
  connect(m_tools[1], &QPushButton::clicked, this, [this] { OnWriteParameters(); });
  connect(m_tools[2], &QPushButton::clicked, this, [this] { OnSetClock(); });
  connect(m_tools[3], &QPushButton::clicked, this, [this] { OnDownload(); });
}

void CDialogDevPropQX530_TH::OnInitDialog() {
  // The inherited opening has to come first, since areaAcquiring is determined during it and
  // tested below.
  CDialogDevPropQX520TH::OnInitDialog();
  m_sampleInterval->setText(QString::number(m_record.sampleInterval));
  if (m_record.areaAcquiring) {
    m_sampleInterval->setEnabled(false);
    for (QPushButton* tool : m_tools) tool->setEnabled(false);
  }
}

int CDialogDevPropQX530_TH::ValidateModelFields() {
  const QString error = CheckLoggerSampleIntervalText(m_sampleInterval->text());
  if (!error.isEmpty()) {
    Tell(error);
    return 0;
  }
  // The interval is judged before the serial fields, so one message appears at a time; a 0 from
  // either makes OnOK stop before it changes the record.
  return CDialogDevPropQX520TH::ValidateModelFields();
}

void CDialogDevPropQX530_TH::SaveModelFields() {
  // Converts without a check of its own: OnOK calls this only after ValidateModelFields has
  // accepted the same text.
  m_record.sampleInterval = TextToInt(m_sampleInterval->text());
  CDialogDevPropQX520TH::SaveModelFields();
}

void CDialogDevPropQX530_TH::OnReadParameters() {
  // The lists are checked here again because the tools use what they show now, which OK may not
  // have accepted yet.
  if (!ValidateSerialSettings(QString(), this, m_port, m_baud)) return;
  CSerial port;
  QString error = OpenLoggerPort(port, GetComPortNumber(m_port), GetWindowTextInt(m_baud));
  if (!error.isEmpty()) return Tell(error);
  DLoggerParameters p;
  int steps = 0;
  error = ReadLoggerParameters(port, SerialNumberValue(m_record.serialNum), &p, &steps);
  port.Close();
  // A read that breaks off still shows what arrived. With steps = 3 the save interval, channel
  // count and upper limits are replaced, while the lower limits and report time keep their old
  // text; the error message then follows.
  if (steps > 0) m_boxes[0]->setText(QString::number(p.saveInterval));
  if (steps > 1) m_boxes[1]->setText(QString::number(p.channelCount));
  for (int c = 0; c < 3; ++c) {
    if (steps > 2) m_boxes[2 + 2 * c]->setText(QString::number(p.upper[c]));
    if (steps > 3) m_boxes[3 + 2 * c]->setText(QString::number(p.lower[c]));
  }
  if (steps > 4) m_boxes[8]->setText(QString::number(p.reportTime));
  if (!error.isEmpty()) Tell(error);
}

void CDialogDevPropQX530_TH::OnWriteParameters() {
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (!ValidateSerialSettings(QString(), this, m_port, m_baud)) return;
  QStringList texts;
  for (int i = 0; i < 9; ++i) texts << m_boxes[i]->text();
  DLoggerParameters p;
  // The texts are checked before the port is opened, so a faulty entry costs no exchange with the
  // logger.
  QString error = CheckLoggerParameters(texts, &p);
  if (!error.isEmpty()) return Tell(error);
  CSerial port;
  error = OpenLoggerPort(port, GetComPortNumber(m_port), GetWindowTextInt(m_baud));
  if (!error.isEmpty()) return Tell(error);
  const bool written = WriteLoggerParameters(port, SerialNumberValue(m_record.serialNum), p);
  // Closed before the result is shown, so the port isn't held while the message waits for the
  // user.
  port.Close();
  if (written) Tell(QStringLiteral("写入参数成功!"), platform::Prompt::kInformation);
  else Tell(QStringLiteral("写入参数失败!"));
}

void CDialogDevPropQX530_TH::OnSetClock() {
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (!ValidateSerialSettings(QString(), this, m_port, m_baud)) return;
  CSerial port;
  const QString error = OpenLoggerPort(port, GetComPortNumber(m_port), GetWindowTextInt(m_baud));
  if (!error.isEmpty()) return Tell(error);
  // The time is read after the port has opened, so a slow opening doesn't make the value sent to
  // the logger older.
  const bool set = SetLoggerClock(port, SerialNumberValue(m_record.serialNum), QDateTime::fromSecsSinceEpoch(GetNow()));
  port.Close();
  if (set) Tell(QStringLiteral("时间已校准为系统时间!"), platform::Prompt::kInformation);
  else Tell(QStringLiteral("时间校准失败!"));
}

void CDialogDevPropQX530_TH::OnDownload() {
  if (!IsAdministratorLoggedIn()) return Tell(QString::fromUtf8(kNoRightText));
  if (!ValidateSerialSettings(QString(), this, m_port, m_baud)) return;
  // Passes the numbers, not an open port, and blocks in exec until the download dialog closes; its
  // destructor then stops the worker it started.
  CDialogReadQx530_THFile dialog(m_record.device, GetComPortNumber(m_port), GetWindowTextInt(m_baud), this);
  dialog.exec();
}
