#include "acquisition/upload/upload_thread.h"

#include "acquisition/manager/drive_manager.h"
#include "core/korb/helpers.h"
#include "core/korb/lock_space.h"
#include "core/model/channel.h"
#include "platform/number_format.h"
#include "platform/prompt.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

#include <mysql.h>

#include <chrono>
#include <cstring>

namespace {

constexpr unsigned kConnectTimeoutSeconds = 5;
constexpr unsigned kReadWriteTimeoutSeconds = 10;

const char kInsert[] =
    "insert into uploadtemphumiditytem(DEVICE_CODE, RECORD_DATE, RECORD_TIME, TEMPERATURE, HUMIDTY) "
    "values(?, ?, ?, ?, ?)";

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The box is shown on the interface thread; the upload thread goes on at once.
void TellConnectFailed() {
  auto show = [] {
    platform::Prompt::Message(QString::fromUtf8(kUploadConnectFailedText), platform::Prompt::kWarning,
                              platform::Prompt::kOk, QString::fromUtf8(kUploadCaption));
  };
  if (QCoreApplication* app = QCoreApplication::instance()) {
    platform::PostCall(app, show);
  } else {
    std::thread(show).detach();
  }
}

// One connection with its prepared insert.
class UploadConnection {
 public:
  ~UploadConnection() { Close(); }

  bool Connect(const DUploadSettings& s) {
    Close();
    InitLibrary();
    m_mysql = mysql_init(nullptr);
    if (!m_mysql) return false;
    const my_bool noReconnect = 0;
    mysql_options(m_mysql, MYSQL_OPT_RECONNECT, &noReconnect);
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &kReadWriteTimeoutSeconds);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &kReadWriteTimeoutSeconds);
    const unsigned noLocalFiles = 0;
    mysql_options(m_mysql, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray host = s.host.toUtf8();
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    const QByteArray database = s.database.toUtf8();
    if (!mysql_real_connect(m_mysql, host.constData(), user.constData(), password.constData(), database.constData(),
                            static_cast<unsigned>(s.port), nullptr, 0) ||
        mysql_set_character_set(m_mysql, "utf8mb4") != 0) {
      Close();
      return false;
    }
    m_insert = mysql_stmt_init(m_mysql);
    if (!m_insert || mysql_stmt_prepare(m_insert, kInsert, sizeof kInsert - 1) != 0) {
      // (The table may be created later: the statement is prepared again at the next cycle.)
      if (m_insert) mysql_stmt_close(m_insert);
      m_insert = nullptr;
    }
    return true;
  }

  bool IsUp() { return m_mysql && mysql_ping(m_mysql) == 0; }

  // One row; the report number and every value travel as bound texts.
  void Insert(const QByteArray& code, const QByteArray& date, const QByteArray& time, const QByteArray& temperature,
              const QByteArray& humidity) {
    if (!m_insert) {
      m_insert = mysql_stmt_init(m_mysql);
      if (!m_insert) return;
      if (mysql_stmt_prepare(m_insert, kInsert, sizeof kInsert - 1) != 0) {
        mysql_stmt_close(m_insert);
        m_insert = nullptr;
        return;
      }
    }
    const QByteArray* values[] = {&code, &date, &time, &temperature, &humidity};
    MYSQL_BIND bind[5];
    unsigned long lengths[5];
    std::memset(bind, 0, sizeof bind);
    for (int i = 0; i < 5; ++i) {
      lengths[i] = static_cast<unsigned long>(values[i]->size());
      bind[i].buffer_type = MYSQL_TYPE_STRING;
      bind[i].buffer = const_cast<char*>(values[i]->constData());
      bind[i].buffer_length = lengths[i];
      bind[i].length = &lengths[i];
    }
    if (mysql_stmt_bind_param(m_insert, bind) != 0) return;
    mysql_stmt_execute(m_insert);  // a failed row is lost; the next cycle brings newer values
  }

  void Close() {
    if (m_insert) mysql_stmt_close(m_insert);
    m_insert = nullptr;
    if (m_mysql) mysql_close(m_mysql);
    m_mysql = nullptr;
  }

 private:
  MYSQL* m_mysql = nullptr;
  MYSQL_STMT* m_insert = nullptr;
};

}  // namespace

CUploadThread::~CUploadThread() { Stop(); }

void InstallUploadControl(bool install) {
  static CUploadThread upload;
  if (!install) upload.Stop();
  CDriveManager::SetUploadControl(install ? &upload : nullptr);
}

bool CUploadThread::IsRunning() { return m_thread.joinable(); }

void CUploadThread::Start(const DUploadSettings& settings, const std::vector<CChannel*>& channels) {
  Stop();
  {
    std::lock_guard lock(m_mutex);
    m_stop = false;
  }
  m_cycles = 0;
  m_thread = std::thread(&CUploadThread::UploadThreadProc, this, settings, channels);
}

void CUploadThread::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CUploadThread::UploadThreadProc(DUploadSettings settings, std::vector<CChannel*> channels) {
  auto stopping = [this] {
    std::lock_guard lock(m_mutex);
    return m_stop;
  };
  UploadConnection connection;
  bool up = connection.Connect(settings);
  if (!up && !stopping()) TellConnectFailed();

  const auto interval = std::chrono::seconds(std::max(settings.intervalSeconds, 1));
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      if (m_wake.wait_for(lock, interval, [this] { return m_stop; })) break;
    }
    if (!up || !connection.IsUp()) {
      up = connection.Connect(settings);
      if (!up) {
        ++m_cycles;
        continue;  // skipped; tried again next cycle
      }
    }
    for (CChannel* channel : channels) {
      if (stopping()) break;
      QString code;
      float temperature = 0;
      float humidity = 0;
      {
        korb::lock_space::scoped_lock lock(channel->GetLock());
        code = channel->GetReportNumber();
        if (code.isEmpty() || !channel->HasValue() || !channel->IsOnline()) continue;
        temperature = channel->GetValue1();
        humidity = channel->GetValue2();
      }
      const QDateTime now = QDateTime::fromSecsSinceEpoch(GetNow());
      connection.Insert(code.toUtf8(), now.toString(QStringLiteral("yyyy-MM-dd")).toUtf8(),
                        now.toString(QStringLiteral("HH:mm:ss")).toUtf8(),
                        QByteArray::fromStdString(platform::Format("%0.1f", temperature)),
                        QByteArray::fromStdString(platform::Format("%0.1f", humidity)));
    }
    ++m_cycles;
  }
  connection.Close();
}
