#include "acquisition/manager/storage_sampler.h"

#include "acquisition/drivers/drive.h"
#include "acquisition/manager/storage_monitor.h"
#include "acquisition/manager/storage_schedule.h"
#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "core/model/device.h"

#include <algorithm>

using korb::lock_space::scoped_lock;

CStorageSampler::CStorageSampler(std::shared_ptr<CStorageQueue> queue, std::shared_ptr<CStorageMonitor> monitor,
                                 Collect collect, BackupFactory backupFactory, std::chrono::milliseconds period)
    : m_queue(std::move(queue)),
      m_monitor(std::move(monitor)),
      m_collect(std::move(collect)),
      m_backupFactory(std::move(backupFactory)),
      m_period(period) {}

CStorageSampler::~CStorageSampler() {
  RequestStop();
  Join();
}

void CStorageSampler::Start() {
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
}

void CStorageSampler::RequestStop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
}

void CStorageSampler::Join() {
  if (m_thread.joinable()) m_thread.join();
}

int64_t CStorageSampler::WaitForSecond(CStorageSchedule& schedule) {
  const auto stopped = [this] { return m_stop.load(); };
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stop) return -1;
    int64_t nowMs = GetNowMs();
    if (const int64_t due = schedule.Due(nowMs); due >= 0) return due;
    const std::chrono::milliseconds left{schedule.MsUntilDue(nowMs)};
    if (!korb::IsNowOverridden() && left <= m_period && m_period <= std::chrono::seconds(1)) {
      if (m_changed.wait_for(lock, left, stopped)) return -1;
      continue;
    }
    // A clock held by the program's override does not move by itself: it is read again after a
    // period, and so is the clock when the period is longer than a second (tests that sample
    // themselves).
    if (m_changed.wait_for(lock, m_period, stopped)) return -1;
    nowMs = GetNowMs();
    if (const int64_t due = schedule.Due(nowMs); due >= 0) return due;
    // A whole period without the next second (a held clock): a sample at the current second, for
    // what has become due in it since its own.
    return CStorageSchedule::SecondOf(nowMs);
  }
}

void CStorageSampler::Run() {
  std::unique_ptr<IBackupWriter> backup = m_backupFactory ? m_backupFactory() : nullptr;
  m_monitor->SetRejectedFolder(backup ? backup->GetFolder() : QString());
  CStorageSchedule schedule(GetNowMs());
  int64_t skipped = 0, setBacks = 0;
  int64_t latest = -1;  // the latest second sampled: a clock set back samples seconds up to it again
  for (;;) {
    const int64_t second = WaitForSecond(schedule);
    if (second < 0) break;
    if (schedule.Skipped() != skipped) {
      m_monitor->SecondsSkipped(schedule.Skipped() - skipped, second);
      skipped = schedule.Skipped();
    }
    if (schedule.SetBacks() != setBacks) {
      setBacks = schedule.SetBacks();
      m_monitor->ClockSetBack(schedule.LastSetBackSeconds());
    }
    SampleSecond(second, m_collect, backup.get(), *m_queue, *m_monitor, m_stop, second <= latest);
    latest = std::max(latest, second);
  }
  if (backup) {
    backup->Close();
    ReportBackup(*m_monitor, backup.get());
  }
}

size_t CStorageSampler::SampleSecond(int64_t second, const Collect& collect, IBackupWriter* backup,
                                     CStorageQueue& queue, CStorageMonitor& monitor, const std::atomic<bool>& stop,
                                     bool repeated) {
  std::vector<DStorageRow> rows;
  collect(second, rows, stop);
  for (DStorageRow& row : rows) row.repeated = repeated;
  if (backup && !rows.empty() && backup->IsEnabled()) {
    for (const DStorageRow& row : rows) {
      backup->AppendRecord(row.deviceName, row.channelName, row.areaName, row.history.time, row.history.value1,
                           row.history.value2);
    }
    backup->Flush();
  }
  ReportBackup(monitor, backup);
  const size_t count = rows.size();
  // The monitor's clock, before the rows wake the writer: a write begins after the second it saw.
  monitor.Tick(second, queue.Size() + count);
  if (count) queue.Push(std::move(rows));
  return count;
}

void CStorageSampler::ReportBackup(CStorageMonitor& monitor, IBackupWriter* backup) {
  if (!backup) return;
  QString path, reason;
  while (backup->TakeFailure(path, reason)) monitor.BackupFailed(path, reason);
}

namespace {

// The history row of a channel's reading: its keys and its eight limits with the time and values.
// The caller holds the channel's lock.
DHistoryRow HistoryRowOf(CChannel& channel, const QString& time, float value1, float value2) {
  DHistoryRow row;
  row.areaId = channel.GetAreaId();
  row.deviceId = channel.GetDeviceId();
  row.channelNo = channel.GetChannelNo();
  row.time = time;
  row.value1 = value1;
  row.value2 = value2;
  row.tempUpper = channel.GetTempUpperLimit();
  row.tempUpperUpper = channel.GetTempUpperUpperLimit();
  row.tempLower = channel.GetTempLowerLimit();
  row.tempLowerLower = channel.GetTempLowerLowerLimit();
  row.humiUpper = channel.GetHumiUpperLimit();
  row.humiUpperUpper = channel.GetHumiUpperUpperLimit();
  row.humiLower = channel.GetHumiLowerLimit();
  row.humiLowerLower = channel.GetHumiLowerLowerLimit();
  return row;
}

}  // namespace

DHistoryRow CStorageSampler::HistoryRow(CChannel& channel, const QString& time, float value1, float value2) {
  return HistoryRowOf(channel, time, value1, value2);
}

void CStorageSampler::SampleDevice(CDevice& device, CDrive& driver, const QString& areaName, int64_t now,
                                   const QString& timeText, std::vector<DStorageRow>& rows,
                                   const std::atomic<bool>& stop) {
  const bool unified = device.GetUnifySave() != 0;
  // A last save time ahead of the clock (the clock was set back) counts as due.
  if (unified) {
    const int64_t elapsed = now - device.GetLastUnifySaveTime();
    if (elapsed >= 0 && elapsed < device.GetSaveInterval()) return;
  }

  std::vector<CChannel*> channels;
  device.GetChannels(channels);
  const QString deviceName = device.GetName();
  const QString serial = device.GetSerialNum();
  bool stored = false;
  for (CChannel* channel : channels) {
    if (stop) break;
    // The alarm as the channel's latest handled reading stands now, for its save interval in alarm
    // (the page's alarm pass may not have seen that reading yet).
    channel->UpdateAlarmFlag();
    DValuePair pair;
    if (unified && !(channel->IsOnline() && channel->HasValue())) continue;
    if (!driver.GetValue(serial, channel->GetChannelNo(), pair)) continue;
    pair.time = now;
    if (!unified && !channel->IsSaveDue(now)) continue;

    DStorageRow row;
    {
      scoped_lock guard(channel->GetLock());
      DReadingRecord record{now, pair.value1, pair.value2};
      channel->ConvertRecord(record);
      row.history = HistoryRowOf(*channel, timeText, record.value1, record.value2);
      const DHistoryRow& h = row.history;
      row.channelName = channel->GetName();
      // The alarm row belongs to this very reading: judged on the values its history row stores,
      // whatever readings the interface thread has handled yet.
      const DReadingAlarm alarm = channel->JudgeReading(h.value1, h.value2);
      if (alarm.alarming && !alarm.text.isEmpty()) {
        row.warn = std::make_unique<DWarnRow>();
        DWarnRow& w = *row.warn;
        w.areaId = h.areaId;
        w.deviceId = h.deviceId;
        w.channelNo = h.channelNo;
        w.time = h.time;
        w.triggerValue1 = h.value1;
        w.triggerValue2 = h.value2;
        w.tempUpper = alarm.tempOuter ? h.tempUpperUpper : h.tempUpper;
        w.tempLower = alarm.tempOuter ? h.tempLowerLower : h.tempLower;
        w.humiUpper = alarm.humiOuter ? h.humiUpperUpper : h.humiUpper;
        w.humiLower = alarm.humiOuter ? h.humiLowerLower : h.humiLower;
        w.remark = alarm.text;
      }
    }
    row.deviceName = deviceName;
    row.areaName = areaName;
    rows.push_back(std::move(row));
    stored = true;
  }
  if (unified && stored) device.SetLastUnifySaveTime(now);
}
