/*
 * Adds one read-only address line to the grid below the common settings and fills it from the
 * settings record at opening, once the base has filled its own boxes.
 */
#include "devconfig/ui/dialog_dev_prop_qx530_g.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

CDialogDevPropQX530_G::CDialogDevPropQX530_G(const QString& modelName, QWidget* parent)
    : CDialogDeviceProprety(kTemplate, modelName, parent) {
  m_domain = new QLineEdit(this);
  m_domain->setObjectName(QString::number(IDC_DOMAIN));
  m_domain->setReadOnly(true);
  ModelGrid()->addWidget(new QLabel(QStringLiteral("域名："), this), 0, 0);
  ModelGrid()->addWidget(m_domain, 0, 1);
}

void CDialogDevPropQX530_G::OnInitDialog() {
  CDialogDeviceProprety::OnInitDialog();
  m_domain->setText(m_record.netAddress);
}
