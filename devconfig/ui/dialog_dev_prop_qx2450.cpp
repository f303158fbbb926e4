/*
 * Adds a sample interval to the inherited device sheet, carrying it from the record to an edit box
 * and, once checked, back again.
 */
#include "devconfig/ui/dialog_dev_prop_qx2450.h"

#include "core/korb/helpers.h"
#include "platform/prompt.h"
#include "ui/serial_fields.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

// Accepts whole numbers from 1 up: "10" passes, while "0" and an empty text are refused.
QString CheckSampleIntervalText(const QString& text) {
  if (text.isEmpty() || !IsNumber(text) || TextToInt(text) <= 0) return QStringLiteral("采集间隔输入有误!");
  return QString();
}

CDialogDevPropQX2450::CDialogDevPropQX2450(const QString& modelName, QWidget* parent)
    : CDialogDevPropQX520TH(kTemplate, modelName, parent) {
  m_sampleInterval = new QLineEdit(this);
  m_sampleInterval->setObjectName(QString::number(IDC_SAMPLE_INTERVAL));
  ModelGrid()->addWidget(new QLabel(QStringLiteral("采集间隔："), this), 2, 0);
  ModelGrid()->addWidget(m_sampleInterval, 2, 1);
  ModelGrid()->addWidget(new QLabel(QStringLiteral("S"), this), 2, 2);
}

void CDialogDevPropQX2450::OnInitDialog() {
  CDialogDevPropQX520TH::OnInitDialog();
  m_sampleInterval->setText(QString::number(m_record.sampleInterval));
  // While the area is acquiring the interval is only shown; its text is still checked and saved
  // back.
  if (m_record.areaAcquiring) m_sampleInterval->setEnabled(false);
  m_unifySave->setEnabled(false);
}

// Returns 0 to refuse; otherwise the base decides the result.
int CDialogDevPropQX2450::ValidateModelFields() {
  const QString error = CheckSampleIntervalText(m_sampleInterval->text());
  if (!error.isEmpty()) {
    platform::Prompt::Message(error, platform::Prompt::kWarning);
    return 0;
  }
  return CDialogDevPropQX520TH::ValidateModelFields();
}

// Expects a text that ValidateModelFields has accepted.
void CDialogDevPropQX2450::SaveModelFields() {
  m_record.sampleInterval = TextToInt(m_sampleInterval->text());
  CDialogDevPropQX520TH::SaveModelFields();
}
