/*
 * Wraps the device tree in a margin-free pane and brings the surrounding dock forward when the
 * tree asks for it.
 */
#include "shell/tree/device_pane.h"

#include "shell/tree/device_tree.h"

#include <QDockWidget>
#include <QVBoxLayout>

CDevicePane::CDevicePane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CDevicePane"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_tree = new CDeviceTree(this);
  layout->addWidget(m_tree);
  m_tree->Publish();
  m_tree->Fill();
  // Queued, so the tree finishes handling the key press before the focus moves.
  connect(m_tree, &CDeviceTree::ActivationRequested, this, &CDevicePane::Activate, Qt::QueuedConnection);
}

CDevicePane::~CDevicePane() = default;

void CDevicePane::Activate() {
  ++m_activations;
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) {
    dock->show();
    dock->raise();
  }
  m_tree->setFocus(Qt::OtherFocusReason);
}
