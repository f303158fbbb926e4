// The editing commands of a layout page: devices and channels added and deleted (keeping the
// database and the device tree in step), the arrangement, the background picture, the grid, how
// selected tiles show, and the channel and area properties.

#include "acquisition/manager/drive_manager.h"
#include "acquisition/manager/storage_monitor.h"
#include "core/korb/singleton.h"
#include "core/model/channel.h"
#include "core/model/device_list.h"
#include "core/model/device_types.h"
#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "platform/prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringList>

#include <algorithm>

using platform::Prompt;
using platform::Rect;

namespace {

// The areas manager writes device and channel rows to the database. The commands below call it
// before they touch the tree or free an object, so a failed call leaves the page's view of that
// object as it was.
CReservoirAreaMgr* Areas() { return korb::singleton<CReservoirAreaMgr>::Instance(); }
CDeviceFoctory* Factory() { return korb::singleton<CDeviceFoctory>::Instance(); }

// The user type is read anew at each call, so a check follows the user logged in at that moment.
bool IsAdministrator() { return LayoutUsers().GetCurrentUserType() == kUserAdministrator; }

void ShowText(const char* text) { Prompt::Message(QString::fromUtf8(text)); }

// A wait cursor for the length of a command.
class WaitCursor {
 public:
  // Qt keeps override cursors on a stack, so each construction must be matched by one restore.
  // That is why copying is deleted: a copy would restore once more than was set.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

const QString kDeviceCaption = QStringLiteral("删除设备");

}  // namespace

// The result can lie outside the viewport, even negative, when the mouse is elsewhere.
// OnAddChannel clamps it before use.
QPoint CDrawView::GetCursorClientPos() const { return viewport()->mapFromGlobal(QCursor::pos()); }

// True means that the properties were opened, not that something was changed in them.
bool CDrawView::ShowChannelProperties(CChannel* channel) {
  if (!channel) return false;
  if (!CChannel::HasPropertySheetHook()) {
    ShowText(kUnavailableText);
    return false;
  }
  channel->ShowProperties(this);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Devices

void CDrawView::OnNewDevice() {
  if (!IsAdministrator()) return ShowText(kRightsText);
  if (IsAcquiringNow()) {
    Prompt::Message(QStringLiteral("请先停止采集再添加设备!"), Prompt::kWarning, Prompt::kOk, QStringLiteral("添加设备"));
    return;
  }
  const QString area = GetAreaName();
  DNewDeviceInput input;
  const LayoutDialogResult result = LayoutDialogs().NewDevice(this, area, input);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  // Set only after the dialog has closed, so the user does not fill it in under a wait cursor.
  WaitCursor wait;
  // The rectangle gives the tile its size only; Arrange below sets the final place. Until the list
  // accepts the device it belongs to this function, so both failure branches delete it.
  CDevice* device = Factory()->NewDevice(input.name, Rect(0, 0, kTileWidth, kTileHeight), input.typeCode,
                                         input.serialNum, area, m_document);
  if (!device) return;
  if (!Areas()->InsertDevice(device, area)) {
    delete device;
    const QString error = korb::singleton<CDataBaseManager>::Instance()->GetLastError();
    Prompt::Message(QStringLiteral("添加设备失败! ") + error);
    return;
  }
  if (!m_document->GetDeviceList().AddDevice(device)) {
    // The page already shows a device of this key: the stored row goes again.
    Areas()->DeleteDevice(area, device->GetDeviceId());
    delete device;
    Prompt::Message(QStringLiteral("添加设备失败! "));
    return;
  }
  // Arranged before saving, so that the file holds the final tile places and not the initial (0,
  // 0) rectangle.
  Arrange();
  LayoutTree().AddDevice(area, device);
  m_document->DoFileSave();
  // Every new device starts on the default port; the user is told which and where it is set.
  if (auto* frame = qobject_cast<QMainWindow*>(window())) frame->statusBar()->showMessage(NewDeviceStatusText(*device));
}

// Communication mode 2 is reported by network address and port, other modes by COM number. The
// numbers are turned into strings to use the arg() form that fills all places in one pass: a
// device name that itself contains "%2" is then left as it is.
QString CDrawView::NewDeviceStatusText(const CDevice& device) {
  const QString where = QStringLiteral("在设备树中右击该设备，选“设备属性”修改");
  if (device.GetCommunicateMode() == 2) {
    return QStringLiteral("已添加设备“%1”，通讯地址 %2:%3；%4。")
        .arg(device.GetName(), device.GetNetAddress(), QString::number(device.GetNetPort()), where);
  }
  return QStringLiteral("已添加设备“%1”，使用串口 COM%2；%3串口。")
      .arg(device.GetName(), QString::number(device.GetSerialPort()), where);
}

// Two devices on COM3 and one on COM4 give the first and last device names and the list COM3,
// COM4. One network device is enough to switch the whole sentence to the address wording; serial
// devices of the batch are then still listed by COM number. An empty batch gives an empty string.
QString CDrawView::BatchAddStatusText(const std::vector<const CDevice*>& added) {
  if (added.empty()) return QString();
  if (added.size() == 1) return NewDeviceStatusText(*added.front());
  QStringList ports;  // the distinct ports or addresses, in the order of the devices
  bool network = false;
  for (const CDevice* device : added) {
    network = network || device->GetCommunicateMode() == 2;
    const QString port = device->GetCommunicateMode() == 2
                             ? device->GetNetAddress() + u':' + QString::number(device->GetNetPort())
                             : QStringLiteral("COM%1").arg(device->GetSerialPort());
    if (!ports.contains(port)) ports << port;
  }
  const QString range = QStringLiteral("已添加 %1 台设备“%2”至“%3”")
                            .arg(QString::number(added.size()), added.front()->GetName(), added.back()->GetName());
  const QString where = QStringLiteral("在设备树中右击设备，选“设备属性”修改");
  if (network) return QStringLiteral("%1，通讯地址 %2；%3。").arg(range, ports.join(u'、'), where);
  return QStringLiteral("%1，使用串口 %2；%3串口。").arg(range, ports.join(u'、'), where);
}

void CDrawView::OnBatchAdd() {
  if (!IsAdministrator()) return ShowText(kRightsText);
  if (IsAcquiringNow()) {
    Prompt::Message(QStringLiteral("请先停止采集再添加设备!"), Prompt::kWarning, Prompt::kOk, QStringLiteral("添加设备"));
    return;
  }
  const QString area = GetAreaName();
  DBatchAddInput input;
  {
    // The block ends the wait cursor before the dialog opens.
    WaitCursor wait;
    DeselectAll();
  }
  const LayoutDialogResult result = LayoutDialogs().BatchAdd(this, area, input);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  WaitCursor wait;
  // Looked up once, since the whole batch shares one device type.
  const int typeCode = Factory()->GetHead()->GetTypeCodeByName(input.typeName);
  std::vector<const CDevice*> added;
  // Counted in a wider type: a last number of INT_MAX ends the loop.
  for (long long number = input.first; number <= input.last; ++number) {
    const int n = static_cast<int>(number);
    const QString serial = QString::number(n);
    // The padding matters for Arrange, which sorts names as text: A02 comes before A10, where A2
    // would come after it. It covers two digits only, so A100 sorts before A99.
    const QString name = input.prefix + QString::asprintf("%02d", n);
    CDevice* device = Factory()->NewDevice(name, Rect(0, 0, kTileWidth, kTileHeight), typeCode, serial, area, m_document);
    // A number for which the factory makes no device is skipped without a message, unlike the two
    // failures below.
    if (!device) continue;
    // A failed number is reported and the batch goes on with the next one.
    if (!Areas()->InsertDevice(device, area)) {
      delete device;
      ShowText("添加设备失败!");
      continue;
    }
    // As in OnNewDevice, a device the list refuses loses its stored row first and is then freed.
    if (!m_document->GetDeviceList().AddDevice(device)) {
      Areas()->DeleteDevice(area, device->GetDeviceId());
      delete device;
      ShowText("添加设备失败!");
      continue;
    }
    LayoutTree().AddDevice(area, device);
    // Only devices that passed both steps are recorded, so the status text counts and names no
    // failed number.
    added.push_back(device);
  }
  // Arrange is called without its own rights check because the role has just been read here. One
  // arrangement after the loop replaces one per device.
  if (IsAdministrator()) {
    Arrange(false);
    m_document->SetModifiedFlag(true);
  }
  m_document->DoFileSave();
  // As for one new device: the port the devices start on, and where it is set.
  if (auto* frame = qobject_cast<QMainWindow*>(window()); frame && !added.empty()) {
    frame->statusBar()->showMessage(BatchAddStatusText(added));
  }
}

// ---------------------------------------------------------------------------------------------
// Channels

void CDrawView::OnAddChannel() {
  std::vector<CDevice*> devices;
  m_document->GetDeviceList().GetDevices(devices);
  if (devices.empty()) return ShowText("请先添加设备!");
  // The storage thread walks the channel lists of an acquiring area without a lock.
  if (IsAcquiringNow()) return ShowText("请先停止采集!");
  // The tile is centred on the cursor, kept 75 and 40 pixels inside the client area (at its
  // left and top edges when the view is narrower or lower than a tile).
  const QPoint cursor = GetCursorClientPos();
  const Rect client = GetClientRect();
  const int halfWidth = kTileWidth / 2;
  const int halfHeight = kTileHeight / 2;
  // In a client area 800 wide, a cursor at 790 becomes 725 and the tile spans 650 to 800; a cursor
  // at 20 becomes 75 and it spans 0 to 150. The outer max decides when the area is too narrow: at
  // width 100 the right limit is 25, but 75 wins and the tile starts at the left edge.
  const int x = std::max(client.left + halfWidth, std::min(cursor.x(), client.right - halfWidth));
  const int y = std::max(client.top + halfHeight, std::min(cursor.y(), client.bottom - halfHeight));
  // Tiles are stored in page units, so the client rectangle is converted now, with the scroll
  // position the user saw when choosing the place.
  const Rect rect = ClientToDoc(Rect(x - halfWidth, y - halfHeight, x + halfWidth, y + halfHeight));

  DNewChannelInput input;
  const LayoutDialogResult result = LayoutDialogs().NewChannel(this, devices, input);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  // The dialog returns a name, so the device may not be found. The channel is then null, `added`
  // is false and the failure branch deletes a null pointer, which does nothing.
  CDevice* device = m_document->GetDeviceList().FindDeviceByName(input.deviceName);
  CChannel* channel =
      device ? Factory()->NewChannel(input.name, rect, device->GetTypeCode(), input.channelNo, device, m_document)
             : nullptr;
  const bool added = channel && device->AddChannel(channel);
  // Ownership decides the cleanup. Once AddChannel has succeeded the device owns the channel and
  // must remove it; before that the channel is still this function's to delete.
  if (!added || !Areas()->InsertChannel(channel)) {
    if (added) {
      device->RemoveChannel(channel);  // which deletes it
    } else {
      delete channel;
    }
    ShowText("添加失败!");
    return;
  }
  // The device is not null here, since `added` needs it. The page is only marked modified; the
  // file is written with the next save.
  LayoutTree().AddChannel(GetAreaName(), device->GetName(), channel->GetName(), channel);
  InvalidateObj(channel->GetRect());
  m_document->SetModifiedFlag(true);
}

// Deletes the selected channels after one overall question and one question per channel about
// exporting its history. A device left without channels goes too. Refusals and failures apply to
// one channel or device, and the rest of the selection is still worked through.
void CDrawView::OnDeleteChannels() {
  if (!IsAdministrator()) return ShowText(kRightsText);
  if (IsAcquiringNow()) {
    Prompt::Message(QStringLiteral("请先停止采集!"), Prompt::kWarning, Prompt::kOk, kDeviceCaption);
    return;
  }
  CDeviceList& list = m_document->GetDeviceList();
  std::vector<CChannel*> selected;
  list.GetSelectedChannels(selected);
  if (selected.empty()) return;
  const QString question = selected.size() == 1
                               ? QStringLiteral("警告：是否删除设备: %1 ?").arg(selected.front()->GetName())
                               : QStringLiteral("警告：是否删除 %1 个通道?").arg(selected.size());
  if (Prompt::Message(question, Prompt::kWarning, Prompt::kOkCancel, kDeviceCaption) != Prompt::kAnswerOk) return;

  WaitCursor wait;
  const QString area = GetAreaName();
  const int areaId = Areas()->GetAreaId(area);
  std::vector<CDevice*> devices;
  list.GetDevices(devices);
  // Readings of the devices that still wait for the database are stored first (and so exported
  // with them): written later, they would land under a number a new device may take. One wait for
  // them all, the window painting and the status bar saying what it waits for.
  std::vector<std::pair<int, QString>> keys, unstored;
  // Only devices with a selected channel are waited for; the others lose no history here.
  for (CDevice* device : devices) {
    std::vector<CChannel*> channels;
    device->GetSelectedChannels(channels);
    if (!channels.empty()) keys.emplace_back(areaId, device->GetDeviceId());
  }
  // Without a drive manager there is no wait, `unstored` stays empty and no device is held back.
  if (!keys.empty() && korb::singleton<CDriveManager>::Exists()) {
    unstored = korb::singleton<CDriveManager>::Instance()->StoreWaitingReadingsOf(
        keys, kStorageDeletionWait, [](size_t waiting, int seconds) {
          if (IStorageReport* report = CDriveManager::GetStorageReport()) {
            report->ShowStorageStatus(StorageWaitingForDeletionText(waiting, seconds));
          }
          QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        });
  }
  for (CDevice* device : devices) {
    // A snapshot: channels leave the device's list while it is walked.
    std::vector<CChannel*> channels;
    device->GetSelectedChannels(channels);
    // A device whose readings could not be stored in time keeps all its channels, and the loop
    // goes on with the next device.
    if (!channels.empty() && std::find(unstored.begin(), unstored.end(),
                                       std::make_pair(areaId, device->GetDeviceId())) != unstored.end()) {
      Prompt::Message(QStringLiteral("设备 %1 还有等待保存到数据库的历史数据, 保存后才能删除!").arg(device->GetName()),
                      Prompt::kWarning, Prompt::kOk, kDeviceCaption);
      continue;
    }
    for (CChannel* channel : channels) {
      // The name is kept as a copy for the questions, the export and the tree entry.
      const QString name = channel->GetName();
      const Prompt::Answer answer =
          Prompt::Message(QStringLiteral("警告：将删除通道 %1 所有历史数据,是否导出该通道历史数据? ").arg(name),
                          Prompt::kWarning, Prompt::kYesNoCancel, kDeviceCaption);
      // Cancel spares this channel only; the question for the next one still follows. No deletes
      // without exporting.
      if (answer == Prompt::kAnswerCancel) continue;
      if (answer == Prompt::kAnswerYes) {
        // History is deleted only after the export the user asked for went through.
        const LayoutExportResult exported = LayoutDialogs().ExportChannelHistory(this, area, device->GetName(), name);
        if (exported == LayoutExportResult::kUnavailable) ShowText(kUnavailableText);
        if (exported != LayoutExportResult::kDone) continue;
      }
      // The order is database, tree, page. A failed database call leaves the channel in the other
      // two, and RemoveChannel comes last because it deletes the object, so `channel` must not be
      // used after it.
      if (Areas()->DeleteChannel(areaId, channel->GetChannelNo(), device->GetDeviceId())) {
        LayoutTree().DeleteChannel(area, device->GetName(), name);
        device->RemoveChannel(channel);
      } else {
        ShowText("删除失败!");
      }
      InvalidateClientArea();
    }
    // Reached also for devices without a selected channel, so one that already had no channels is
    // deleted as well. The tree entry goes before RemoveDevice because the device's name is needed
    // to find it.
    if (device->GetChannelCount() == 0 && Areas()->DeleteDevice(area, device->GetDeviceId())) {
      LayoutTree().DeleteDevice(area, device->GetName());
      list.RemoveDevice(device);
    }
  }
  // Saved whatever the answers to the single questions were, once the first question was
  // confirmed.
  m_document->DoFileSave();
  InvalidateClientArea();
}

// The result is taken from what is left on the page, not from the command. A refusal for missing
// rights, a cancelled question or a failed deletion therefore gives false, while a page that had
// no channels gives true.
bool CDrawView::DeleteAllChannels() {
  if (!m_document) return true;
  m_document->GetDeviceList().SelectAllChannels();
  PostRefreshCurve();
  OnDeleteChannels();
  std::vector<CChannel*> left;
  m_document->GetDeviceList().GetAllChannels(left);
  return left.empty();
}

void CDrawView::OnSelectAll() {
  m_document->GetDeviceList().SelectAllChannels();
  PostRefreshCurve();
}

void CDrawView::Arrange(bool checkRights) {
  if (checkRights && !IsAdministrator()) return ShowText(kRightsText);
  std::vector<CChannel*> channels;
  m_document->GetDeviceList().GetAllChannels(channels);
  // The places below are worked out in client pixels and converted through the mapping, which
  // depends on the scroll position. Scrolling to the start first makes (10, 10) mean the page's
  // corner; otherwise the tiles would be shifted by the scrolled distance.
  SetScrollPos(true, 0);
  SetScrollPos(false, 0);
  // The order is plain text order. The stable sort keeps channels of equal name in their list
  // order, so arranging twice gives the same picture.
  std::stable_sort(channels.begin(), channels.end(),
                   [](const CChannel* a, const CChannel* b) { return a->GetName() < b->GetName(); });
  const int pageWidth = m_document->GetPageSize().width();
  const CChannel* previous = nullptr;
  for (CChannel* channel : channels) {
    Rect place(10, 10, 10 + kTileWidth, 10 + kTileHeight);
    if (previous) {
      const Rect last = DocToClient(previous->GetRect());
      // On a page 1000 wide the limit is 850. Tiles end at 160, 320, 480, 640 and 800, and as 800
      // is below 850 a sixth follows at 810 to 960. From 960 a new row starts: the first row ends
      // at 90, so the second begins at 100.
      if (last.right < pageWidth - kTileWidth) {
        place = last;
        place.OffsetRect(kTileWidth + 10, 0);
      } else {
        place = Rect(10, last.bottom + 10, 10 + kTileWidth, last.bottom + 10 + kTileHeight);
      }
    }
    // Converted back because tiles keep page units. The next round reads this rectangle through
    // DocToClient to continue from it.
    const Rect logical = ClientToDoc(place);
    channel->SetRect(logical.left, logical.top, logical.right, logical.bottom);
    previous = channel;
  }
  InvalidateClientArea();
  m_document->SetModifiedFlag(true);
}

// ---------------------------------------------------------------------------------------------
// Picture and grid

void CDrawView::RenderPicture(int width, int height) {
  SetScrollPos(true, 0);
  SetScrollPos(false, 0);
  m_document->GetImage().Render(width, height);
  InvalidateClientArea();
}

void CDrawView::OnLoadPicture() {
  if (!IsAdministrator()) return ShowText(kRightsText);
  QString path;
  const LayoutDialogResult result = LayoutDialogs().ChoosePicture(this, path);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  // A file that cannot be loaded ends the command before the grid and the modified flag are
  // touched.
  if (!m_document->GetImage().LoadFromFile(path)) {
    Prompt::Message(QStringLiteral("加载图片失败!"), Prompt::kWarning, Prompt::kOk, QStringLiteral("警告"));
    return;
  }
  // The first rendering fills the visible window, not the page; OnPictureCustomSize can change it
  // afterwards.
  RenderPicture(viewport()->width(), viewport()->height());
  // The grid gives way to the picture and OnDeletePicture turns it on again. OnGrid can override
  // either.
  m_document->SetGrid(0);
  InvalidateClientArea();
  m_document->SetModifiedFlag(true);
}

void CDrawView::OnDeletePicture() {
  if (!IsAdministrator()) return ShowText(kRightsText);
  m_document->GetImage().Clear();
  m_document->SetGrid(1);
  InvalidateClientArea();
  m_document->SetModifiedFlag(true);
}

void CDrawView::OnPictureCustomSize() {
  // The dialog starts from the size now shown, and its answer comes back in the same two
  // variables.
  const QSize rendered = m_document->GetImage().GetRenderedSize();
  int width = rendered.width();
  int height = rendered.height();
  const LayoutDialogResult result = LayoutDialogs().PictureSize(this, width, height);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  RenderPicture(width, height);
  m_document->SetModifiedFlag(true);
}

void CDrawView::OnGrid(bool on) {
  if (!IsAdministrator()) return ShowText(kRightsText);
  m_document->SetGrid(on ? 1 : 0);
  m_document->SetModifiedFlag(true);
  InvalidateClientArea();
}

// ---------------------------------------------------------------------------------------------
// Tiles and properties

void CDrawView::ChangeSelectedTiles(void (*change)(CChannel*)) {
  std::vector<CChannel*> selected;
  m_document->GetDeviceList().GetSelectedChannels(selected);
  for (CChannel* channel : selected) {
    change(channel);
    InvalidateObj(channel->GetRect());
  }
  if (!selected.empty()) m_document->SetModifiedFlag(true);
}

void CDrawView::OnChannelProperties() {
  std::vector<CChannel*> selected;
  m_document->GetDeviceList().GetSelectedChannels(selected);
  // The properties belong to a single channel, so with none or several selected the command does
  // nothing.
  if (selected.size() != 1) return;
  ShowChannelProperties(selected.front());  // the sheet marks the page modified when it saves
}

void CDrawView::OnAreaProperties() {
  const QString oldName = GetAreaName();
  QString name = oldName;
  int width = m_document->GetPageSize().width();
  int height = m_document->GetPageSize().height();
  const LayoutDialogResult result = LayoutDialogs().AreaProperties(this, name, width, height);
  if (result == LayoutDialogResult::kUnavailable) return ShowText(kUnavailableText);
  if (result != LayoutDialogResult::kOk) return;
  // The rename goes through the tree, and only for a name that really changed.
  if (name != oldName) LayoutTree().RenameArea(oldName, name);
  const QSize screen = GetLayoutScreenSize();
  // The page is never made smaller than the screen. On a screen 1920 wide, an entered width of
  // 1200 becomes 1920 and 2500 stays.
  m_document->SetPageSize(QSize(std::max(width, screen.width()), std::max(height, screen.height())));
  m_document->SetModifiedFlag(true);
  // Must follow SetPageSize, whose size it uses as the scroll range, and come before Arrange,
  // which scrolls and converts coordinates on the new page.
  SetScrollSizes();
  InvalidateClientArea();
  // The page size is everyone's to change; the tiles are arranged on it for an administrator,
  // whose arrangement it is. An operator's change took effect: no refusal follows it.
  if (IsAdministrator()) Arrange(false);
  m_document->SetModifiedFlag(true);
}
