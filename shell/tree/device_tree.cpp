/*
 * Shows areas, devices and channels as a three-level tree and carries the user's changes to the
 * database through CReservoirAreaMgr. Fill builds the items; from then on menu choices and
 * double-clicks arrive as commands on the current item, so an item must be made current before its
 * command runs. Label edits and the rename handlers take the same order: database first, then the
 * item's text, then the client notifier. The handlers are given names, not items, and find their
 * item by walking down from the area.
 */
#include "shell/tree/device_tree.h"

#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "shell/tree/dialog_add_reservoir_area.h"
#include "shell/tree/tree_services.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include <memory>
#include <vector>

using platform::Prompt;

namespace {

// A QPointer, so Instance() returns null once the published tree is destroyed instead of a
// dangling pointer.
QPointer<CDeviceTree> g_tree;

CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }

bool IsAdministrator() {
  // Without a user manager nobody counts as an administrator, so the area commands are refused.
  return korb::singleton<CUserManager>::Exists() &&
         korb::singleton<CUserManager>::Instance()->GetUserType() == CUserManager::kUserAdmin;
}

// Refuses with the rights message unless the current user is an administrator.
bool CheckAdministrator() {
  if (IsAdministrator()) return true;
  Prompt::Message(QStringLiteral("您没有该权限,请以管理员身份登录!"));
  return false;
}

const QString kNameTakenText = QStringLiteral("该名称已被占用");
const QString kRenameFailedText = QStringLiteral("修改失败!");

}  // namespace

// The label editor: at most 30 characters. When editing ends the tree decides; the model's text
// is never set from here.
class CLabelEditDelegate : public QStyledItemDelegate {
 public:
  explicit CLabelEditDelegate(CDeviceTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(CDeviceTree::kMaxLabelLength);
    // Recorded here as well as in BeginLabelEdit, because an edit started by a click or F2 does
    // not pass through that method.
    m_tree->m_editText = index.data(Qt::DisplayRole).toString();
    return edit;
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    // The typed text goes to the tree and not to the model, so the item keeps its old label until
    // EndLabelEdit has stored the new one. Cancelling with Escape commits nothing and never gets
    // here.
    m_tree->EndLabelEdit(m_tree->itemFromIndex(index), edit->text());
  }

 private:
  CDeviceTree* m_tree;
};

CDeviceTree::CDeviceTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("CDeviceTree"));
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Double-clicks run the item's command and never expand or collapse.
  setExpandsOnDoubleClick(false);
  // A click on the item already selected, or the platform's edit key. Both starts pass through
  // edit(), where areas are held back from anyone but an administrator.
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegate(new CLabelEditDelegate(this));
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(true);
}

CDeviceTree::~CDeviceTree() = default;

CDeviceTree* CDeviceTree::Instance() { return g_tree.data(); }

void CDeviceTree::Publish() { g_tree = this; }

// ---------------------------------------------------------------------------------------------
// Items

QTreeWidgetItem* CDeviceTree::NewItem(const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  // Items of all levels are editable; the limit on areas depends on the current user, so it is
  // checked when an edit starts and not fixed in the flags. Leaving out the drag and drop flags
  // keeps items in place, which matters because an item's place is what gives its level.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  return item;
}

void CDeviceTree::Fill() {
  // Cleared before the database is checked, so filling while it is closed leaves an empty tree
  // rather than stale items.
  clear();
  if (!korb::singleton<CDataBaseManager>::Exists() || !korb::singleton<CDataBaseManager>::Instance()->IsOpen()) return;
  CReservoirAreaMgr* areas = Areas();
  QStringList areaNames;
  areas->GetAreaNames(areaNames);
  QList<QTreeWidgetItem*> roots;
  roots.reserve(areaNames.size());
  for (const QString& areaName : areaNames) {
    QTreeWidgetItem* area = NewItem(areaName);
    // The devices and their channel names, each ordered by name, in one query per area.
    std::vector<std::pair<QString, QStringList>> deviceNames;
    areas->GetDeviceChannelNames(areaName, deviceNames);
    QList<QTreeWidgetItem*> devices;
    devices.reserve(static_cast<qsizetype>(deviceNames.size()));
    for (const auto& [deviceName, channelNames] : deviceNames) {
      QTreeWidgetItem* device = NewItem(deviceName);
      QList<QTreeWidgetItem*> channels;
      channels.reserve(channelNames.size());
      for (const QString& channelName : channelNames) channels.append(NewItem(channelName));
      // Items are created without an owner; each addChildren hands them to their parent, and
      // addTopLevelItems finally hands the areas to the tree, which then deletes them all.
      device->addChildren(channels);
      devices.append(device);
    }
    area->addChildren(devices);
    roots.append(area);
  }
  // The items are built apart and handed over at once: the view lays out once.
  addTopLevelItems(roots);
}

// The parent is tested before the children, so an area without devices is still an area. Below the
// root the child count decides: a device with two channels is kDevice, and once both are deleted
// the same item is kChannel.
CDeviceTree::Level CDeviceTree::LevelOf(const QTreeWidgetItem* item) {
  if (!item) return kNoItem;
  if (!item->parent()) return kArea;
  return item->childCount() > 0 ? kDevice : kChannel;
}

int CDeviceTree::PopupOf(const QTreeWidgetItem* item) {
  switch (LevelOf(item)) {
    case kArea:
      return kPopupArea;
    case kDevice:
      return kPopupDevice;
    case kChannel:
      return kPopupChannel;
    case kNoItem:
      break;
  }
  return kPopupNoItem;
}

QTreeWidgetItem* CDeviceTree::FindChild(QTreeWidgetItem* parent, const QString& text) {
  // Accepting null lets the lookups be chained: when FindArea finds nothing, FindDevice and
  // FindChannel pass the null through and return null too.
  if (!parent) return nullptr;
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == text) return parent->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* CDeviceTree::FindArea(const QString& areaName) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->text(0) == areaName) return topLevelItem(i);
  }
  return nullptr;
}

QTreeWidgetItem* CDeviceTree::FindDevice(const QString& areaName, const QString& deviceName) const {
  return FindChild(FindArea(areaName), deviceName);
}

QTreeWidgetItem* CDeviceTree::FindChannel(const QString& areaName, const QString& deviceName,
                                          const QString& channelName) const {
  return FindChild(FindDevice(areaName, deviceName), channelName);
}

QTreeWidgetItem* CDeviceTree::HitItem(const QPoint& pos) const {
  QTreeWidgetItem* item = itemAt(pos);
  if (!item) return nullptr;
  // Only the label counts, not the rest of the row nor the expand mark before it.
  const QRect cell = visualItemRect(item);
  // The 8 pixels widen the target a little past the text. With the cell starting at x = 20 and a
  // label 60 pixels wide, points from 20 to 88 hit the item; at 89 the point counts as beside it.
  const int labelRight = cell.left() + fontMetrics().horizontalAdvance(item->text(0)) + 8;
  return pos.x() >= cell.left() && pos.x() <= labelRight ? item : nullptr;
}

// The items are painted on the viewport, so it is the viewport that must be updated. The paint is
// only scheduled, and several calls in a row can end in one.
void CDeviceTree::Repaint() { viewport()->update(); }

// ---------------------------------------------------------------------------------------------
// Mouse, keyboard and context menu

void CDeviceTree::mousePressEvent(QMouseEvent* event) {
  // The base class would select the row under the cursor on a right press. Stopping the event here
  // leaves the selection to ShowContextMenu, which changes it only when a label was hit.
  if (event->button() == Qt::RightButton) {
    // The tree takes the focus; the selection stays.
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void CDeviceTree::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (QTreeWidgetItem* item = HitItem(event->position().toPoint())) {
      const Level level = LevelOf(item);
      if (level == kArea || level == kDevice) {
        // OnCommand works on the current item, so the item that was hit has to become current
        // first. Double-clicks on a channel, or on a row beyond its label, run no command.
        setCurrentItem(item);
        OnCommand(level == kArea ? ID_OPEN_AREA : ID_DEVICE_PROPERTIES);
      }
    }
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

void CDeviceTree::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit ActivationRequested();
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void CDeviceTree::contextMenuEvent(QContextMenuEvent* event) {
  QPoint pos = event->pos();
  // The offset of 4 pixels puts the point inside the label, so that HitItem in ShowContextMenu
  // finds the item and its own popup opens. Without a current item the event's position is used.
  if (event->reason() != QContextMenuEvent::Mouse) {
    // From the keyboard: at the selected item.
    if (QTreeWidgetItem* item = currentItem()) pos = visualItemRect(item).topLeft() + QPoint(4, 4);
  }
  ShowContextMenu(pos);
  event->accept();
}

QMenu* CDeviceTree::CreatePopup(const QTreeWidgetItem* item) {
  struct DEntry {
    int id;
    const char* text;
  };
  static const DEntry kAddArea{ID_ADD_AREA, "添加库区"};
  static const DEntry kOpenArea{ID_OPEN_AREA, "打开库区"};
  static const DEntry kRename{ID_RENAME, "重命名"};
  static const DEntry kDeleteArea{ID_DELETE_AREA, "删除库区"};
  static const DEntry kProperties{ID_DEVICE_PROPERTIES, "设备属性"};
  std::vector<DEntry> entries;
  const int popup = PopupOf(item);
  switch (popup) {
    case kPopupArea:
      entries = {kOpenArea, kAddArea, kRename, kDeleteArea};
      break;
    case kPopupDevice:
      entries = {kRename, kProperties};
      break;
    case kPopupChannel:
      entries = {kRename};
      break;
    default:
      entries = {kAddArea};
      break;
  }
  auto* menu = new QMenu(this);
  // The name carries the popup number, for example "popup5" for a device, so the menus can be told
  // apart.
  menu->setObjectName(QStringLiteral("popup%1").arg(popup));
  for (const DEntry& entry : entries) {
    QAction* action = menu->addAction(QString::fromUtf8(entry.text));
    action->setData(entry.id);
    // Copied for the lambda: the entry lives in a local vector that is gone by the time the action
    // is triggered.
    const int id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  return menu;
}

void CDeviceTree::ShowContextMenu(const QPoint& pos) {
  QTreeWidgetItem* item = HitItem(pos);
  // The popup's commands act on the current item, so it is selected before the menu runs. Beside
  // the items the selection stays, and the popup there offers only adding an area, which needs no
  // item.
  if (item) setCurrentItem(item);
  // The menu is also a child of the tree, but would then stay until the tree is destroyed; the
  // pointer deletes it as soon as it closes. A chosen command runs inside exec, while the menu
  // still exists.
  std::unique_ptr<QMenu> menu(CreatePopup(item));
  menu->exec(viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------------------------
// Commands

void CDeviceTree::OnCommand(int id) {
  switch (id) {
    case ID_ADD_AREA:
      AddArea();
      return;
    case ID_OPEN_AREA:
      OpenSelectedArea();
      return;
    case ID_RENAME:
      BeginLabelEdit(currentItem());
      return;
    case ID_DELETE_AREA:
      DeleteSelectedArea();
      return;
    case ID_DEVICE_PROPERTIES:
      ShowDeviceProperties();
      return;
    default:
      return;
  }
}

void CDeviceTree::AddArea() {
  if (!CheckAdministrator()) return;
  CDialogAddReservoirArea dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString name = dialog.GetAreaName();
  QTreeWidgetItem* item = NewItem(name);
  // The new area is appended at the end. It takes its place in name order when Fill next rebuilds
  // the tree.
  addTopLevelItem(item);
  setCurrentItem(item);
  Areas()->OpenAreaLayout(name);
}

void CDeviceTree::OpenSelectedArea() {
  QTreeWidgetItem* item = currentItem();
  if (LevelOf(item) != kArea) return;
  Areas()->OpenAreaLayout(item->text(0));
}

void CDeviceTree::DeleteSelectedArea() {
  QTreeWidgetItem* item = currentItem();
  // The level is checked before the rights, so the command on anything but an area is ignored
  // without a message.
  if (LevelOf(item) != kArea) return;
  if (!CheckAdministrator()) return;
  // Copied, because the item may no longer exist after the question and the deletion, and the name
  // is still needed for the notification and the lookup.
  const QString name = item->text(0);
  if (Prompt::Message(QStringLiteral("是否删除库区: %1").arg(name), Prompt::kWarning, Prompt::kOkCancel,
                      QStringLiteral("删除库区")) != Prompt::kAnswerOk) {
    return;
  }
  // Deleting the area closes its page, which may show questions of its own: look the item up again.
  if (!Areas()->DeleteArea(name)) {
    Prompt::Message(QStringLiteral("删除失败!"));
    return;
  }
  TreeClientNotifier().AreaDeleted(name);
  // Deleting the item takes it out of the tree together with its devices and channels. If it has
  // gone meanwhile, FindArea returns null and the delete does nothing.
  delete FindArea(name);
  Repaint();
}

void CDeviceTree::ShowDeviceProperties() {
  QTreeWidgetItem* item = currentItem();
  if (!item || !item->parent()) return;
  const QString deviceName = item->text(0);
  const QString areaName = item->parent()->text(0);
  if (deviceName.isEmpty() || areaName.isEmpty()) return;
  CReservoirAreaMgr* areas = Areas();
  const int areaId = areas->GetAreaId(areaName);
  const QString deviceKey = areas->GetDeviceId(areaId, deviceName);
  if (deviceKey.isEmpty()) return;
  // The tree supplies only names; the device is loaded through its key and area id. The loaded
  // object belongs to this method and is freed on return.
  std::unique_ptr<CDevice> device(areas->LoadDevice(deviceKey, areaId));
  if (device) DevicePropertiesDialog().Show(*device);
}

// ---------------------------------------------------------------------------------------------
// Label editing

void CDeviceTree::BeginLabelEdit(QTreeWidgetItem* item) {
  if (!item) return;
  setCurrentItem(item);
  m_editText = item->text(0);
  // The protected form: a start refused (an operator's area) is told by its own box, where the
  // public one would also write "edit: editing failed" on standard error.
  edit(indexFromItem(item, 0), QAbstractItemView::AllEditTriggers, nullptr);
}

// The mask matters because the view also calls this for triggers that are not enabled. The
// constructor enables SelectedClicked (4) and EditKeyPressed (8), together 12: DoubleClicked (2)
// shares no bit with 12, so it goes to the base class without a rights message, while
// AllEditTriggers (31) does, so BeginLabelEdit and RestartEdit are checked as well. Devices and
// channels are never refused here.
bool CDeviceTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // Only starts are refused here: the view also asks when an editor is open already.
  if (state() != QAbstractItemView::EditingState && (editTriggers() & trigger) &&
      LevelOf(itemFromIndex(index)) == kArea && !CheckAdministrator()) {
    return false;
  }
  return QTreeWidget::edit(index, trigger, event);
}

void CDeviceTree::RestartEdit(QTreeWidgetItem* item) {
  // After the editor that is ending now has closed.
  const QPersistentModelIndex index(indexFromItem(item));
  // A zero timer runs once control is back in the event loop. The persistent index follows its
  // item if rows move and turns invalid if the item is deleted, which ends the restart quietly.
  // With the tree as context, the call is dropped when the tree is destroyed first.
  QTimer::singleShot(0, this, [this, index] {
    if (!index.isValid()) return;
    // The new editor opens with the item's stored label, not with the refused text, since the item
    // was never changed.
    setCurrentIndex(index);
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);  // a refusal is told by its own box
  });
}

void CDeviceTree::EndLabelEdit(QTreeWidgetItem* item, const QString& typedText) {
  // A message box shown below takes the focus from the editor, which ends the edit once more.
  if (m_ending || !item) return;
  m_ending = true;
  // Clears the flag on each way out, the early returns included; left set, it would make the tree
  // ignore all later edits. The nested call returns before this object exists, so it cannot clear
  // the flag too early.
  struct DReset {
    bool& flag;
    ~DReset() { flag = false; }
  } reset{m_ending};

  // Spaces around the name are dropped before comparing: " Pump 1 " typed over "Pump 1" counts as
  // unchanged and ends without touching the database. An empty name is likewise dropped without a
  // message, and the old label stays.
  const QString text = typedText.trimmed();
  const QString old = item->text(0);
  if (text.isEmpty() || text == old) return;
  CReservoirAreaMgr* areas = Areas();
  if (!CReservoirAreaMgr::IsStorableName(text)) {
    // The name would lose the characters the code page lacks.
    Prompt::Message(QString::fromUtf8(CReservoirAreaMgr::kNameNotStorableText));
    RestartEdit(item);
    return;
  }
  // In each branch a taken name reopens the editor, while a failed rename only shows a message and
  // leaves the old label. Only areas need an administrator.
  switch (LevelOf(item)) {
    case kArea: {
      if (!CheckAdministrator()) {
        // The user changed while the editor was open.
      } else if (!CReservoirAreaMgr::IsValidAreaName(text)) {
        Prompt::Message(kRenameFailedText);
      } else if (areas->GetAreaId(text) != -1) {
        Prompt::Message(kNameTakenText);
        RestartEdit(item);
      } else if (RenameArea(item, old, text) == AreaRename::kFailed) {
        // Reached for kFailed only. For kAcquiring, RenameArea has already shown its own message,
        // and a second box would follow it.
        Prompt::Message(kRenameFailedText);
      }
      break;
    }
    case kDevice: {
      const QString areaName = item->parent()->text(0);
      // Device names are checked within their own area, so the area's id is looked up from the
      // parent's label.
      if (areas->DeviceNameExists(text, areas->GetAreaId(areaName))) {
        Prompt::Message(kNameTakenText);
        RestartEdit(item);
      } else if (areas->RenameDevice(text, old, areaName)) {
        // The manager has accepted the name by now; setting the label earlier would show a name
        // that a failed rename never stored. Note the argument order of RenameDevice, new name
        // before old, whereas RenameChannel takes the old one first.
        item->setText(0, text);
        TreeClientNotifier().DeviceRenamed(areaName, old, text);
      } else {
        Prompt::Message(kRenameFailedText);
      }
      break;
    }
    case kChannel: {
      QTreeWidgetItem* device = item->parent();
      QTreeWidgetItem* area = device->parent();
      if (!area) {
        // A device without channels: it has no area above its parent.
        Prompt::Message(kRenameFailedText);
        break;
      }
      const QString areaName = area->text(0);
      const QString deviceName = device->text(0);
      // Channel names are unique within an area, over all its devices.
      if (areas->ChannelNameExists(text, areas->GetAreaId(areaName))) {
        Prompt::Message(kNameTakenText);
        RestartEdit(item);
      } else if (areas->RenameChannel(areaName, deviceName, old, text)) {
        item->setText(0, text);
        TreeClientNotifier().ChannelRenamed(areaName, deviceName, old, text);
      } else {
        Prompt::Message(kRenameFailedText);
      }
      break;
    }
    // Listed to complete the switch: a null item has already returned at the top.
    case kNoItem:
      break;
  }
  Repaint();
}

// ---------------------------------------------------------------------------------------------
// Messages

CDeviceTree::AreaRename CDeviceTree::RenameArea(QTreeWidgetItem* item, const QString& oldName,
                                                const QString& newName) {
  // Shared by the label editor and OnRenameArea, which both check the rights before calling.
  // Acquisition is tested first and reported here; the other failures are left to the caller to
  // report, hence the three results.
  CReservoirAreaMgr* areas = Areas();
  if (areas->IsAreaAcquiring(areas->GetAreaId(oldName))) {
    Prompt::Message(QStringLiteral("修改库区失败，请先停止采集!"));
    return AreaRename::kAcquiring;
  }
  // A missing item fails before the database is touched, so an area the tree does not show is
  // never renamed. The manager's RenameArea takes the new name first.
  if (!item || !areas->RenameArea(newName, oldName)) return AreaRename::kFailed;
  item->setText(0, newName);
  TreeClientNotifier().AreaRenamed(oldName, newName);
  return AreaRename::kRenamed;
}

void CDeviceTree::OnAddDevice(const QString& areaName, const CDevice* device) {
  QTreeWidgetItem* area = FindArea(areaName);
  if (!area || !device) return;
  // Only the tree is changed here, and the device is just read for its names. If it has no
  // channels, its item has no children and LevelOf takes it for a channel until one is added.
  QTreeWidgetItem* item = NewItem(device->GetName());
  std::vector<CChannel*> channels;
  device->GetChannels(channels);
  for (const CChannel* channel : channels) item->addChild(NewItem(channel->GetName()));
  area->addChild(item);
  // Expanded after the children are in place, since an item without children has nothing to
  // expand.
  expandItem(area);
  expandItem(item);
  Repaint();
}

void CDeviceTree::OnDeleteDevice(const QString& areaName, const QString& deviceName) {
  QTreeWidgetItem* item = FindDevice(areaName, deviceName);
  if (!item) return;
  // The channel items go with their device. The notification uses the names passed in, not the
  // deleted item.
  delete item;
  TreeClientNotifier().DeviceDeleted(areaName, deviceName);
  Repaint();
}

void CDeviceTree::OnAddChannel(const QString& areaName, const QString& deviceName, const QString& channelName) {
  QTreeWidgetItem* device = FindDevice(areaName, deviceName);
  if (!device) return;
  // The device is found by its place under the area, not by LevelOf, so this also works for one
  // without channels; its first channel makes it count as a device again.
  device->addChild(NewItem(channelName));
  Repaint();
}

void CDeviceTree::OnDeleteChannel(const QString& areaName, const QString& deviceName, const QString& channelName) {
  QTreeWidgetItem* item = FindChannel(areaName, deviceName, channelName);
  if (!item) return;
  // When this was the last channel, the device above is left without children, and its context
  // menu changes from popup 5 to popup 6, which has no properties entry.
  delete item;
  TreeClientNotifier().ChannelDeleted(areaName, deviceName, channelName);
  Repaint();
}

int CDeviceTree::OnRenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                                 const QString& newName) {
  QTreeWidgetItem* item = FindChannel(areaName, deviceName, oldName);
  // The result is 0 whether the item is missing, the rename fails or it succeeds; a caller sees
  // the outcome only in the label and the client notification.
  if (!item) return 0;
  if (Areas()->RenameChannel(areaName, deviceName, oldName, newName)) {
    item->setText(0, newName);
    TreeClientNotifier().ChannelRenamed(areaName, deviceName, oldName, newName);
  }
  Repaint();
  return 0;
}

int CDeviceTree::OnRenameDevice(const QString& areaName, const QString& oldName, const QString& newName) {
  QTreeWidgetItem* item = FindDevice(areaName, oldName);
  if (!item) return 0;
  if (Areas()->RenameDevice(newName, oldName, areaName)) {
    item->setText(0, newName);
    TreeClientNotifier().DeviceRenamed(areaName, oldName, newName);
  }
  Repaint();
  return 0;
}

int CDeviceTree::OnRenameArea(const QString& oldName, const QString& newName) {
  // Every way of renaming an area needs an administrator, the page's properties dialog included.
  if (!CheckAdministrator()) return -1;
  // An unknown area gives a null item, which RenameArea turns into kFailed, so it ends in the
  // failure message and -1. A refusal because of acquisition also returns -1, but has been
  // reported already.
  const AreaRename result = RenameArea(FindArea(oldName), oldName, newName);
  // Asked from the area's properties dialog, which has closed: a refusal is told here.
  if (result == AreaRename::kFailed) Prompt::Message(kRenameFailedText);
  Repaint();
  return result == AreaRename::kRenamed ? 0 : -1;
}

int CDeviceTree::OnDeviceChanged(const QString& areaName, const QString& oldName, CDevice* device) {
  QTreeWidgetItem* item = FindDevice(areaName, oldName);
  if (!item || !device) return 0;
  // The device may already carry its new name, so the old one is passed separately to find both
  // the item and the stored record.
  const bool stored = Areas()->UpdateDevice(device, areaName, oldName);
  if (stored) {
    const QString newName = device->GetName();
    item->setText(0, newName);
    // Clients hear of renames only; a change to other properties updates the database without a
    // notification.
    if (newName != oldName) TreeClientNotifier().DeviceRenamed(areaName, oldName, newName);
  }
  Repaint();
  return stored ? 1 : 0;
}

void CDeviceTree::OnOpenFirstArea() {
  // The first area is the top item as the tree shows it now, so the tree must be filled before
  // this runs. An empty tree opens nothing.
  if (topLevelItemCount() > 0) Areas()->OpenAreaLayout(topLevelItem(0)->text(0));
  Repaint();
}

bool CDeviceTree::event(QEvent* event) {
  // The type is compared before the cast, which is valid only for this event class. Messages other
  // than WM_OPEN_FIRST_AREA are reported as not handled and do not reach the base class.
  if (event->type() == platform::MessageEvent::EventType()) {
    const auto* message = static_cast<platform::MessageEvent*>(event);
    if (message->message() == platform::WM_OPEN_FIRST_AREA) {
      OnOpenFirstArea();
      return true;
    }
    return false;
  }
  return QTreeWidget::event(event);
}
