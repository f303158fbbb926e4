/*
 * Lets the user choose the print title, the printer and the page orientation. The fields are
 * loaded from the profile when the dialog is first shown; OnOK checks them, applies the printer
 * and the orientation, and writes the profile only if no check has returned early. An early return
 * leaves the dialog open with its entries as they are.
 */
#include "shell/printing/dialog_set_print_title.h"

#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/printing/printer_source.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("PrintSet");

}  // namespace

CDialogSetPrintTitle::CDialogSetPrintTitle(QWidget* parent) : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("设置打印标题"));
  m_editTitle = new QLineEdit(this);
  // The id as text is the object name by which Control finds the widget; without it Control
  // returns null for that id.
  m_editTitle->setObjectName(QString::number(IDC_TITLE));
  m_comboPrinter = new QComboBox(this);
  m_comboPrinter->setObjectName(QString::number(IDC_PRINTER));
  m_radioPortrait = new QRadioButton(QStringLiteral("纵向预览"), this);
  m_radioPortrait->setObjectName(QString::number(IDC_PORTRAIT));
  m_radioLandscape = new QRadioButton(QStringLiteral("横向预览"), this);
  m_radioLandscape->setObjectName(QString::number(IDC_LANDSCAPE));
  // Both may be unchecked as the profile leaves them; a click checks one and clears the other.
  m_radioPortrait->setAutoExclusive(false);
  m_radioLandscape->setAutoExclusive(false);
  connect(m_radioPortrait, &QRadioButton::clicked, this, [this] {
    // With auto-exclusion off, clicking a checked button unchecks it, so the handler checks it
    // again. setChecked does not emit clicked, so the two handlers cannot trigger each other.
    m_radioPortrait->setChecked(true);
    m_radioLandscape->setChecked(false);
  });
  connect(m_radioLandscape, &QRadioButton::clicked, this, [this] {
    m_radioLandscape->setChecked(true);
    m_radioPortrait->setChecked(false);
  });
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("打印标题："), m_editTitle);
  form->addRow(QStringLiteral("打印机："), m_comboPrinter);
  auto* radios = new QHBoxLayout;
  radios->addWidget(m_radioPortrait);
  radios->addWidget(m_radioLandscape);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(radios);
  layout->addWidget(MakeOkCancelButtons([this] { OnOK(); }));
}

QWidget* CDialogSetPrintTitle::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

void CDialogSetPrintTitle::showEvent(QShowEvent* event) {
  // A dialog can be hidden and shown again; the flag keeps a later show from replacing the user's
  // entries with the profile's values.
  if (!m_initialised) OnInitDialog();
  CDialogBase::showEvent(event);
}

void CDialogSetPrintTitle::OnInitDialog() {
  m_initialised = true;
  platform::Profile& profile = platform::Profile::App();
  m_editTitle->setText(profile.GetString(kSection, QStringLiteral("SetPrintTitle")));
  m_comboPrinter->clear();
  QStringList names;
  if (EnumPrinterNames(names) > 0) {
    m_comboPrinter->addItems(names);
    // The first entry that begins with the saved name, ignoring case.
    const QString saved = profile.GetString(kSection, QStringLiteral("DefaultPrinter"));
    // Without a match findText gives -1, which leaves the box with no selection, and OnOK then
    // asks for a printer.
    m_comboPrinter->setCurrentIndex(m_comboPrinter->findText(saved, Qt::MatchStartsWith));
  }
  // The defaults 1 and 0 check portrait when nothing is saved. Two non-zero values check both
  // buttons, and OnOK then applies portrait because it tests that one first.
  m_radioPortrait->setChecked(profile.GetInt(kSection, QStringLiteral("VerticalDirection"), 1) != 0);
  m_radioLandscape->setChecked(profile.GetInt(kSection, QStringLiteral("HorizontalDirection"), 0) != 0);
}

void CDialogSetPrintTitle::OnOK() {
  m_title = m_editTitle->text();
  if (m_comboPrinter->count() == 0) {
    platform::Prompt::Message(QStringLiteral("获取打印机失败,请确认系统已打印机!"), platform::Prompt::kWarning);
    return;
  }
  const QString printer = m_comboPrinter->currentIndex() < 0 ? QString() : m_comboPrinter->currentText();
  if (printer.isEmpty()) {
    platform::Prompt::Message(QStringLiteral("请选择打印机!"), platform::Prompt::kWarning);
    return;
  }
  // The chosen printer becomes the application's (the system's default stays as it is).
  // It prints on the paper of the page set-up ("打印设置") remembered for it, in the orientation
  // chosen here.
  QString selected = printer;
  // A failure is reported but does not end OnOK: with a direction checked, the orientation is set
  // with an empty printer name, the chosen name is still saved and the dialog is accepted.
  if (!GetPrinterSource().SelectPrinter(printer, ApplicationPrinter())) {
    selected.clear();
    platform::Prompt::Message(QStringLiteral("设置默认打印机失败!"), platform::Prompt::kError, platform::Prompt::kOk,
                              QStringLiteral("设置打印机"));
  }
  if (m_radioPortrait->isChecked()) {
    SetPrinterOrientation(1, selected);
  } else if (m_radioLandscape->isChecked()) {
    SetPrinterOrientation(2, selected);
  } else {
    platform::Prompt::Message(QStringLiteral("请选择打印方向!"), platform::Prompt::kWarning);
    return;
  }
  platform::Profile& profile = platform::Profile::App();
  profile.WriteString(kSection, QStringLiteral("SetPrintTitle"), m_title);
  profile.WriteString(kSection, QStringLiteral("DefaultPrinter"), printer);
  profile.WriteInt(kSection, QStringLiteral("VerticalDirection"), m_radioPortrait->isChecked() ? 1 : 0);
  profile.WriteInt(kSection, QStringLiteral("HorizontalDirection"), m_radioLandscape->isChecked() ? 1 : 0);
  accept();
}
