/*
 * Turns a hand-picked file into an area name and opens that area's page, runs the page set-up for
 * the default printer, and carries the toolbar's button order between the profile, the
 * customisation dialog and the caller. A layout travels as a plain list of ids, and CleanLayout
 * filters it both when it is loaded and when the dialog opens. The dialog works on its list items,
 * with the id in the user role and the check state telling whether the entry is shown, and copies
 * them to m_layout when OK is accepted. Applying and saving the result is left to the caller.
 */
#include "shell/app/frame_commands.h"

#include "acquisition/control/acquisition_controller.h"
#include "core/korb/helpers.h"
#include "core/korb/singleton.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/profile.h"
#include "platform/prompt.h"
#include "shell/app/main_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/printing/page_setup_dialog.h"
#include "shell/printing/printer_source.h"
#include "ui/file_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <set>

using platform::Prompt;

namespace framecommands {

// ---------------------------------------------------------------------------------------------
// "打开配置文档"

QString AreaOfLayoutFile(const QString& path) {
  if (path.isEmpty()) return {};
  const QFileInfo file(path);
  if (!file.isFile()) return {};
  // canonicalFilePath resolves links and gives an empty string for a path that does not exist, so
  // the empty check below keeps a missing folder from matching. The parent of the resolved file
  // must equal the folder exactly: Config/A passes, Config/sub/A does not.
  const QString folder = QFileInfo(GetConfigPath()).canonicalFilePath();
  const QFileInfo real(file.canonicalFilePath());
  if (folder.isEmpty() || real.canonicalPath() != folder) return {};
  // The layout file carries its area's name; a link inside the folder counts for what it points at.
  const QString name = real.fileName();
  // Without the area manager there are no names to compare with, so no file counts as a layout.
  if (!korb::singleton<CReservoirAreaMgr>::Exists()) return {};
  QStringList areas;
  korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaNames(areas);
  return areas.contains(name) ? name : QString();
}

void OpenLayoutFile(QWidget* parent) {
  const QString path = ui::FileDialog::Open(parent, QString::fromUtf8(kOpenTitle), GetConfigPath(),
                                            QStringLiteral("配置文档 (*)"));
  if (path.isEmpty()) return;  // cancelled
  const QString area = AreaOfLayoutFile(path);
  if (area.isEmpty()) {
    Prompt::Message(QString::fromUtf8(kNotLayoutText).arg(QDir::toNativeSeparators(path)), Prompt::kWarning);
    return;
  }
  // Instance needs no Exists check here, because a non-empty area name was found through the
  // manager.
  korb::singleton<CReservoirAreaMgr>::Instance()->OpenAreaLayout(area);
}

// ---------------------------------------------------------------------------------------------
// "打印设置"

void PrintSetup(QWidget* parent) {
  QString name;
  if (!SelectDefaultPrinter(&name)) {
    Prompt::Message(QString::fromUtf8(kNoPrinterText), Prompt::kWarning);
    return;
  }
  // Opens on the set-up the previews and jobs use; a choice the printer cannot take is told.
  RunPageSetup(ApplicationPrinter(), name, parent);
}

// ---------------------------------------------------------------------------------------------
// "自定义工具栏"

namespace {

// The order of the entries is the default order, and DefaultToolBarLayout places separators by
// position, so a new entry shifts what each separator follows.
constexpr DToolButton kToolButtons[] = {
    {CMainFrame::ID_ADD_USER, "添加用户"},
    {CMainFrame::ID_CHANGE_PASSWORD, "修改密码"},
    {CMainFrame::ID_FILE_SAVE, "保存"},
    {CDrawView::kNewDevice, "新建设备"},
    {CAcquisitionController::ID_START_ACQUISITION, "开始采集"},
    {CAcquisitionController::ID_STOP_ACQUISITION, "停止采集"},
    {CDrawView::kLoadPicture, "加载背景图片"},
    {CDrawView::kDeletePicture, "删除背景图片"},
    {CMainFrame::ID_BACKUP_SETTINGS, "备份数据"},
    {CMainFrame::ID_APP_ABOUT, "关于"},
};

}  // namespace

std::span<const DToolButton> ToolButtons() { return kToolButtons; }

// Null for an id without a button, which includes the separator; callers use that null to tell
// separators from buttons.
const DToolButton* FindToolButton(int id) {
  for (const DToolButton& b : kToolButtons) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

std::vector<int> DefaultToolBarLayout() {
  std::vector<int> layout;
  int index = 0;
  for (const DToolButton& b : kToolButtons) {
    layout.push_back(b.id);
    ++index;
    // index already counts the button just added, so 4 means after the fourth one. Ten buttons and
    // three separators make 13 entries.
    if (index == 4 || index == 6 || index == 9) layout.push_back(kSeparator);
  }
  return layout;
}

namespace {

// Unknown ids and repeated buttons dropped; no button at all gives the default.
std::vector<int> CleanLayout(const std::vector<int>& ids) {
  // Separators are kept even when repeated, while a button passes once, since insert reports false
  // for an id already seen. With a known button A, the list 0, A, A, 0 becomes 0, A, 0; the list
  // 0, 0 has no button and gives the default.
  std::vector<int> layout;
  std::set<int> seen;
  bool anyButton = false;
  for (int id : ids) {
    if (id == kSeparator) {
      layout.push_back(kSeparator);
    } else if (FindToolButton(id) && seen.insert(id).second) {
      layout.push_back(id);
      anyButton = true;
    }
  }
  return anyButton ? layout : DefaultToolBarLayout();
}

}  // namespace

std::vector<int> LoadToolBarLayout() {
  const QString text =
      platform::Profile::App().GetString(QLatin1String(kToolBarSection), QLatin1String(kToolBarKey));
  std::vector<int> ids;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    // Text that is no number is skipped and the rest still counts: "12, x,0" yields 12 and 0, and
    // CleanLayout then decides whether 12 is a known button.
    const int id = part.trimmed().toInt(&ok);
    if (ok) ids.push_back(id);
  }
  return CleanLayout(ids);
}

bool SaveToolBarLayout(const std::vector<int>& layout) {
  QStringList parts;
  for (int id : layout) parts << QString::number(id);
  // The ids are written as given, without filtering; that happens when they are loaded.
  return platform::Profile::App().WriteString(QLatin1String(kToolBarSection), QLatin1String(kToolBarKey),
                                              parts.join(QLatin1Char(',')));
}

CDialogToolBarCustomize::CDialogToolBarCustomize(const std::vector<int>& layout, QWidget* parent)
    : CDialogBase(parent) {
  setWindowTitle(QStringLiteral("自定义工具栏"));
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  m_list = new QListWidget(this);
  m_list->setObjectName(QStringLiteral("ButtonList"));
  row->addWidget(m_list, 1);
  auto* side = new QVBoxLayout;
  const struct {
    const char* text;
    std::function<void()> run;
  } actions[] = {
      {"上移", [this] { MoveCurrent(-1); }},
      {"下移", [this] { MoveCurrent(1); }},
      {"添加分隔符", [this] { AddSeparator(); }},
      {"恢复默认", [this] { Reset(); }},
  };
  // connect keeps its own copy of the function, so the local table may go away when the
  // constructor ends.
  for (const auto& a : actions) {
    auto* button = new QPushButton(QString::fromUtf8(a.text), this);
    connect(button, &QPushButton::clicked, this, a.run);
    side->addWidget(button);
  }
  side->addStretch(1);
  row->addLayout(side);
  top->addLayout(row);
  top->addWidget(MakeOkCancelButtons([this] { OnOK(); }));
  Fill(CleanLayout(layout));
}

// Rebuilds the list from scratch, so moves and check marks made before are lost; Reset relies on
// this.
void CDialogToolBarCustomize::Fill(const std::vector<int>& layout) {
  m_list->clear();
  auto add = [this](int id, bool shown) {
    const DToolButton* button = FindToolButton(id);
    auto* item = new QListWidgetItem(button ? QString::fromUtf8(button->text) : QString::fromUtf8(kSeparatorText));
    item->setData(Qt::UserRole, id);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    m_list->addItem(item);
  };
  std::set<int> shown;
  for (int id : layout) {
    add(id, true);
    shown.insert(id);
  }
  // The buttons left out follow, unchecked, so they can be put back.
  for (const DToolButton& b : kToolButtons) {
    if (!shown.count(b.id)) add(b.id, false);
  }
  m_list->setCurrentRow(0);
}

void CDialogToolBarCustomize::MoveCurrent(int step) {
  const int row = m_list->currentRow();
  const int to = row + step;
  if (row < 0 || to < 0 || to >= m_list->count()) return;
  // takeItem hands the item to this code and insertItem gives it back to the list. The target
  // index holds for the shortened list: moving row 2 down takes it out, the old row 3 becomes 2,
  // and inserting at 3 lands behind it.
  QListWidgetItem* item = m_list->takeItem(row);
  m_list->insertItem(to, item);
  m_list->setCurrentRow(to);
}

void CDialogToolBarCustomize::AddSeparator() {
  // With no current row currentRow is -1, so the separator goes to the top.
  const int row = m_list->currentRow() + 1;
  auto* item = new QListWidgetItem(QString::fromUtf8(kSeparatorText));
  item->setData(Qt::UserRole, kSeparator);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Checked);
  m_list->insertItem(row, item);
  m_list->setCurrentRow(row);
}

void CDialogToolBarCustomize::Reset() { Fill(DefaultToolBarLayout()); }

// Reads the layout in list order; an unchecked separator simply drops out.
std::vector<int> CDialogToolBarCustomize::Checked() const {
  std::vector<int> layout;
  for (int i = 0; i < m_list->count(); ++i) {
    const QListWidgetItem* item = m_list->item(i);
    if (item->checkState() == Qt::Checked) layout.push_back(item->data(Qt::UserRole).toInt());
  }
  return layout;
}

void CDialogToolBarCustomize::OnOK() {
  const std::vector<int> layout = Checked();
  // True for an empty layout as well as for one of separators alone. The dialog then stays open
  // and m_layout keeps its old value.
  if (std::none_of(layout.begin(), layout.end(), [](int id) { return id != kSeparator; })) {
    Prompt::Message(QString::fromUtf8(kNoButtonText), Prompt::kWarning);
    return;
  }
  m_layout = layout;
  accept();
}

}  // namespace framecommands
