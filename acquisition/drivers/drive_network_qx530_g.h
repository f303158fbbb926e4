#pragma once
// QX530_G sensors heard through their relay server: after the log-on the server pushes one text
// record per reading, eight comma-separated fields: identifier, type (1-3: the channel count), then
// three value pairs; a record ends at the first character after its last number that cannot belong
// to a number, and line ends after it are skipped. Records leave the received text once parsed.

#include "acquisition/drivers/drive_network.h"
#include "acquisition/drivers/drive_serial_pst_qx530th.h"

#include <QByteArray>

#include <map>

class CDriveNetworkPstQX530_G : public CDriveNetworkPst {
 public:
  static constexpr int kTypeCode = 3;
  // Text beyond this without a complete record is dropped through its last line end.
  static constexpr qsizetype kMaxPending = 4096;

  ~CDriveNetworkPstQX530_G() override;

  int GetTypeCode() const override { return kTypeCode; }
  bool GetValue(const QString& deviceId, int16_t channelNo, DValuePair& value) override;
  void ClearRecords() override;
  void ConnectFailed() override;
  // Takes every complete record of the received text; 1 when one was posted.
  int Parse(const uint8_t* bytes, std::size_t count, const DPollRequest* request) override;

  static QString ConnectFailedText() { return QStringLiteral("连接QX530_G服务器失败!"); }
  static QString ConnectFailedCaption() { return QStringLiteral("设备连接"); }

 private:
  // Stores and posts one record (without its line end); true when it was posted.
  bool TakeRecord(const char* text, qsizetype size);

  QByteArray m_text;  // the worker's
  std::map<QString, QX530TH_RECORD> m_records;  // under the record lock
};
