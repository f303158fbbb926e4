#pragma once
// The tree of the monitored site: storage areas at the root, their devices below, the devices'
// channels below those. An item carries only its text; its level follows from its place: no parent
// is an area, a parent and children a device, a parent and no children a channel (so a device that
// lost all its channels counts as a channel). Items are found by exact, case-sensitive text.
//
// From the tree the user adds, opens, renames and deletes areas, renames devices and channels in
// place and opens a device's property dialog. The rest of the program keeps it in step by calling
// the message handlers below on the interface thread (the sends of the WM_TREE_* messages); each
// does nothing when an item it looks for is missing. Client programs hear of changes through the
// installed ITreeClientNotifier, always after the database change succeeded.

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTreeWidget>

class CChannel;
class CDevice;
class QMenu;

class CDeviceTree : public QTreeWidget {
  Q_OBJECT

 public:
  // Commands of the context menus (menu resource 32911).
  enum Command : int {
    ID_ADD_AREA = 32887,
    ID_OPEN_AREA = 32888,
    ID_RENAME = 32889,
    ID_DELETE_AREA = 32890,
    ID_DEVICE_PROPERTIES = 32912,
  };
  enum Level { kNoItem, kArea, kDevice, kChannel };
  // The popups of the context menu: 3 beside the items, 4 an area, 5 a device, 6 a channel.
  static constexpr int kPopupNoItem = 3;
  static constexpr int kPopupArea = 4;
  static constexpr int kPopupDevice = 5;
  static constexpr int kPopupChannel = 6;
  static constexpr int kMaxLabelLength = 30;

  explicit CDeviceTree(QWidget* parent = nullptr);
  ~CDeviceTree() override;

  // The tree that the device pane published, the target of the tree messages; null when none.
  static CDeviceTree* Instance();
  void Publish();

  // Rebuilds the items from the database: areas, their devices and the devices' channels, each
  // level ordered by name, all collapsed.
  void Fill();

  static Level LevelOf(const QTreeWidgetItem* item);
  static int PopupOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* FindArea(const QString& areaName) const;
  QTreeWidgetItem* FindDevice(const QString& areaName, const QString& deviceName) const;
  QTreeWidgetItem* FindChannel(const QString& areaName, const QString& deviceName, const QString& channelName) const;
  // The item whose label (or indentation mark) is at the point, in viewport coordinates; null
  // beside the items.
  QTreeWidgetItem* HitItem(const QPoint& pos) const;

  // The popup of the item's level; the caller owns it. Its actions run OnCommand.
  QMenu* CreatePopup(const QTreeWidgetItem* item);
  // The context menu at the point (viewport coordinates): selects the item there and runs its
  // popup.
  void ShowContextMenu(const QPoint& pos);
  void OnCommand(int id);

  // Label editing: begins on the item (remembering its text), and ends with the typed text. The
  // tree sets a new text itself, only after the database change succeeded; a name that is taken
  // is refused and editing starts again. Areas are added, renamed and deleted by an administrator
  // only: anyone else gets the rights message and no dialog or editor, however the command came.
  void BeginLabelEdit(QTreeWidgetItem* item);
  void EndLabelEdit(QTreeWidgetItem* item, const QString& typedText);
  QString GetEditOriginalText() const { return m_editText; }
  bool IsEditingLabel() const { return state() == QAbstractItemView::EditingState; }

  // The tree messages. The rename and change handlers change the database first; the item and the
  // client notification follow only on success.
  void OnAddDevice(const QString& areaName, const CDevice* device);
  void OnDeleteDevice(const QString& areaName, const QString& deviceName);
  void OnAddChannel(const QString& areaName, const QString& deviceName, const QString& channelName);
  void OnDeleteChannel(const QString& areaName, const QString& deviceName, const QString& channelName);
  int OnRenameChannel(const QString& areaName, const QString& deviceName, const QString& oldName,
                      const QString& newName);
  int OnRenameDevice(const QString& areaName, const QString& oldName, const QString& newName);
  // -1 when refused (no administrator is logged in, the area acquires, or the rename failed), else 0.
  int OnRenameArea(const QString& oldName, const QString& newName);
  // The result of the database update (1 stored, 0 not).
  int OnDeviceChanged(const QString& areaName, const QString& oldName, CDevice* device);
  // WM_OPEN_FIRST_AREA (posted at start-up): opens the first area's layout page.
  void OnOpenFirstArea();

 signals:
  // Enter was pressed in the tree (delivered queued to the pane).
  void ActivationRequested();

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Every start of a label edit (the command, a click on the selected item, F2) passes here.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  using QTreeWidget::edit;

 private:
  enum class AreaRename { kRenamed, kAcquiring, kFailed };
  AreaRename RenameArea(QTreeWidgetItem* item, const QString& oldName, const QString& newName);
  static QTreeWidgetItem* NewItem(const QString& text);
  static QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const QString& text);
  void RestartEdit(QTreeWidgetItem* item);
  void AddArea();
  void OpenSelectedArea();
  void DeleteSelectedArea();
  void ShowDeviceProperties();
  void Repaint();

  friend class CLabelEditDelegate;
  QString m_editText;  // the label as it was when editing began
  bool m_ending = false;
};
