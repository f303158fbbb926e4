/*
 * Puts a serial port box and a baud rate box into the first two rows of the base dialog's model
 * grid, fills them from m_record when the dialog opens, checks them together through
 * ValidateSerialSettings and writes them back on saving. The template id comes from the caller, so
 * a derived dialog can reuse these fields.
 */
#include "devconfig/ui/dialog_dev_prop_qx520th.h"

#include "ui/serial_fields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

CDialogDevPropQX520TH::CDialogDevPropQX520TH(int templateId, const QString& modelName, QWidget* parent)
    : CDialogDeviceProprety(templateId, modelName, parent) {
  m_port = new QComboBox(this);
  m_port->setObjectName(QString::number(IDC_PORT));
  m_port->setEditable(true);
  m_baud = new QComboBox(this);
  m_baud->setObjectName(QString::number(IDC_BAUD));
  m_baud->setEditable(true);
  QGridLayout* grid = ModelGrid();
  grid->addWidget(new QLabel(QStringLiteral("通讯串口："), this), 0, 0);
  grid->addWidget(m_port, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("通讯波特率："), this), 1, 0);
  grid->addWidget(m_baud, 1, 1);
}

void CDialogDevPropQX520TH::OnInitDialog() {
  CDialogDeviceProprety::OnInitDialog();
  FillComPortList(m_port);
  FillBaudRateCombo(m_baud);
  SetComPortField(m_port, m_record.serialPort);
  m_baud->setEditText(QString::number(m_record.baudRate));
  // Done after the values are set, so they stay visible while the area acquires and just cannot be
  // changed.
  if (m_record.areaAcquiring) {
    m_port->setEnabled(false);
    m_baud->setEnabled(false);
  }
}

int CDialogDevPropQX520TH::ValidateModelFields() { return ValidateSerialSettings(QString(), this, m_port, m_baud); }

void CDialogDevPropQX520TH::SaveModelFields() {
  m_record.serialPort = GetComPortNumber(m_port);
  m_record.baudRate = GetWindowTextInt(m_baud);
}
