#pragma once
// One channel's stored readings saved into an enciphered history file (.qvd) before the channel is
// deleted: the header row "库区", "设备", "通道", "时间", "数值", "单位", then one row per reading of
// the channel named by its area, device and channel names (area, device, channel, time,
// temperature, humidity, as the database gives them as text), ordered by time. A channel of the
// same name under another device or area is not included. No widgets: progress goes through
// IWorkProgress.
//
// The file is written beside the target and renamed over it only when every row is in, so a failed
// export never leaves a file that looks complete.

#include "history/export_worker.h"

#include <QString>

class CBasicDb;

// The number of stored readings of the channel; -1 when the query fails.
qint64 CountChannelHistory(CBasicDb& db, const QString& area, const QString& device, const QString& channel);

// Range 0..count, then one step per row written. False when the file cannot be made, the rows
// cannot be counted or read (the cursor reports a failure, or the rows read differ from the rows
// counted) or a row cannot be written; `error` tells why, and `readFailed` whether the database
// was the cause. The target is then left as it was.
bool ExportChannelHistoryFile(CBasicDb& db, const QString& area, const QString& device, const QString& channel,
                              const QString& path, IWorkProgress& progress, QString* error = nullptr,
                              bool* readFailed = nullptr);
