#pragma once
// The property dialog of the QX310 recorder: the common settings, the choice between network and
// serial communication with their addresses, the acquisition interval, the recorder's three alarm
// phone numbers (read by anyone, written by an administrator), and two history tools for
// administrators: "从文件导入" imports a readings CSV file, "网络读取" has the recorder export a
// period, fetches the file over FTP and imports it. Both imports go through the embedded import
// dialog (kind 4) and run on threads of their own; the download reports on the status line 1150.
//
// Threads: the download and import threads never touch a widget; they reach the dialogs through
// queued calls, and the overwrite question through UiCall with the stop request as its cancel.
// "取消" stops a running download and closes the dialog once its thread has ended; the close box
// is refused while a download runs.

#include "devconfig/import/recorder_download.h"
#include "devconfig/qx310_limits.h"
#include "devconfig/ui/dialog_device_proprety.h"

#include <QHostAddress>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CDialogImportHistory;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

// What the download takes from outside the dialog; tests shorten the waits and choose the folder.
struct DQx310DownloadSettings {
  DRecorderDownloadTiming timing;
  QString tempFolder;  // empty: the system's temporary folder
};
void SetQx310DownloadSettings(const DQx310DownloadSettings& settings);

class CDialogDevPropQX310 : public CDialogDeviceProprety {
  Q_OBJECT

 public:
  enum : int {
    IDC_SAMPLE_INTERVAL = 1162,
    IDC_NETWORK = 1144,
    IDC_SERIAL = 1161,
    IDC_IP_ADDRESS = 1164,
    IDC_NET_PORT = 1163,
    IDC_PORT = 1110,
    IDC_BAUD = 1222,
    IDC_PHONE1 = 1079,
    IDC_PHONE2 = 1080,
    IDC_PHONE3 = 1081,
    IDC_READ_PHONE1 = 1077,
    IDC_READ_PHONE2 = 1082,
    IDC_READ_PHONE3 = 1084,
    IDC_WRITE_PHONE1 = 1078,
    IDC_WRITE_PHONE2 = 1083,
    IDC_WRITE_PHONE3 = 1085,
    IDC_START_DATE = 1013,
    IDC_START_TIME = 1014,
    IDC_END_DATE = 1015,
    IDC_END_TIME = 1016,
    IDC_IMPORT_FILE = 1088,
    IDC_NETWORK_READ = 1087,
    IDC_STATUS = 1150,
  };
  static constexpr int kTemplate = 340;

  explicit CDialogDevPropQX310(const QString& modelName, QWidget* parent = nullptr);
  ~CDialogDevPropQX310() override;

  void OnInitDialog() override;

  void OnNetworkClicked();
  void OnSerialClicked();
  // Phone k (1-3).
  void OnReadPhone(int phone);
  void OnWritePhone(int phone);
  void OnImportFile();
  void OnNetworkRead();
  // Button 2: stops a running download and closes once it has ended; otherwise closes at once.
  void OnCancel();
  void reject() override { OnCancel(); }

  // "网络端口输入有误!" unless box 1163 holds a number below 65535; the box shows it.
  int ValidateNetworkPort();

  CDialogImportHistory* ImportDialog() const { return m_import; }
  bool DownloadRunning() const { return m_downloadThread.joinable(); }
  bool ImportRunning() const { return !m_importReady.load(); }

 protected:
  int ValidateModelFields() override;
  void SaveModelFields() override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  // From the worker threads to the interface thread.
  void statusText(const QString& text);
  void downloadEnded(int end, const QString& error);
  void importEnded(int end, bool fromDownload);

 private:
  // The transport chosen for a phone button; false after its message was shown.
  bool PhoneTransport(DDeviceTransport* transport);
  // The IP control's address, when it is a dotted IPv4 address.
  bool ParsedAddress(QHostAddress* address) const;
  void ShowImportDialog();
  void StartImportThread();
  // Runs on the download thread: opens the import dialog through the interface thread, imports.
  void ImportDownloaded(const QString& path);
  // The import itself, on the thread that calls it; reports through the import dialog.
  int RunImport(const QString& path);
  void OnDownloadEnded(int end, const QString& error);
  void OnImportEnded(int end, bool fromDownload);
  void EnableDownloadButtons(bool enable);

  QLineEdit* m_sampleInterval;
  QCheckBox* m_network;
  QCheckBox* m_serial;
  QLineEdit* m_ip;
  QLineEdit* m_netPort;
  QComboBox* m_port;
  QComboBox* m_baud;
  QLineEdit* m_phones[3];
  QPushButton* m_phoneButtons[6];  // read 1-3, write 1-3
  QDateEdit* m_startDate;
  QTimeEdit* m_startTime;
  QDateEdit* m_endDate;
  QTimeEdit* m_endTime;
  QPushButton* m_importFile;
  QPushButton* m_networkRead;
  QLabel* m_status;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;

  CDialogImportHistory* m_import;
  std::int64_t m_start = 0, m_end = 0;
  std::unique_ptr<CRecorderDownload> m_download;
  std::thread m_downloadThread;
  bool m_closeWhenStopped = false;
  // The import: cancel request, ready flag (no import runs) and the user-started import's thread.
  std::atomic<bool> m_importCancel{false};
  std::atomic<bool> m_importReady{true};
  std::thread m_importThread;
  // Set by the interface thread once the import dialog of a download is shown and prepared.
  std::shared_ptr<std::atomic<bool>> m_importShown;
};

// The checks of the dialog that need no window; each returns the message or an empty text.
QString CheckQx310SampleIntervalText(const QString& text);  // 1 to 65534
QString CheckNetworkPortText(const QString& text);          // a number below 65535
// A dotted IPv4 address of four numbers 0-255, nothing else.
bool ParseDottedIpv4(const QString& text, QHostAddress* address);
