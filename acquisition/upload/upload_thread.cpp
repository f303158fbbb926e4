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

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

// One run of the upload thread: everything its thread touches besides its channels (read only
// while the run is not stopped), so that a run left to end on its own outlives its object.
struct CUploadThread::Run {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;  // stop asked, or the run ended
  bool stop = false;                // guarded by mutex
  bool ended = false;               // guarded by mutex
  int socket = -1;                  // guarded by mutex: the connection's socket, for Interrupt
  std::shared_ptr<std::atomic<int>> cycles;

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stop;
  }
  // A read or write blocked on the socket returns at once; the library then reports the
  // connection as lost.
  void Interrupt() {
    std::lock_guard lock(mutex);
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  }
  bool WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ended; });
  }
};

namespace {

std::atomic<int> g_liveRuns{0};

constexpr unsigned kConnectTimeoutSeconds = 5;
constexpr unsigned kReadWriteTimeoutSeconds = 10;

const char kInsert[] =
    "insert into uploadtemphumiditytem(DEVICE_CODE, RECORD_DATE, RECORD_TIME, TEMPERATURE, HUMIDTY) "
    "values(?, ?, ?, ?, ?)";

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// A notice: shown on the interface thread, never inside another box; the upload thread goes on
// at once.
void TellConnectFailed() {
  platform::Prompt::Notify(QString::fromUtf8(kUploadConnectFailedText), platform::Prompt::kWarning,
                           QString::fromUtf8(kUploadCaption));
}

// One connection with its prepared insert.
class UploadConnection {
 public:
  // The socket is published to (and withdrawn from) `socket` under `mutex`, so that a stop can shut
  // it down and never shuts down a number already given to someone else.
  UploadConnection(std::mutex& mutex, int& socket) : m_socketMutex(mutex), m_socket(socket) {}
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
    {
      std::lock_guard lock(m_socketMutex);
      m_socket = static_cast<int>(mysql_get_socket(m_mysql));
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
    std::lock_guard lock(m_socketMutex);
    m_socket = -1;
    if (m_mysql) mysql_close(m_mysql);
    m_mysql = nullptr;
  }

 private:
  std::mutex& m_socketMutex;
  int& m_socket;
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

bool CUploadThread::IsRunning() { return m_run != nullptr; }

int CUploadThread::GetLiveRuns() { return g_liveRuns.load(); }

void CUploadThread::Start(const DUploadSettings& settings, const std::vector<CChannel*>& channels) {
  Stop();
  auto run = std::make_shared<Run>();
  m_cycles = std::make_shared<std::atomic<int>>(0);
  run->cycles = m_cycles;
  ++g_liveRuns;
  run->thread = std::thread(&CUploadThread::UploadThreadProc, run, settings, channels);
  m_run = std::move(run);
}

void CUploadThread::Stop() {
  if (!m_run) return;
  const std::shared_ptr<Run> run = std::move(m_run);
  {
    std::lock_guard lock(run->mutex);
    run->stop = true;
  }
  run->changed.notify_all();
  // A cycle in progress may finish; a server that does not answer is not waited for: the
  // connection is shut down under the call that waits for it.
  if (!run->WaitEnded(kUploadStopGrace)) {
    run->Interrupt();
    run->WaitEnded(kUploadInterruptGrace);
  }
  bool ended;
  {
    std::lock_guard lock(run->mutex);
    ended = run->ended;
  }
  if (ended) {
    run->thread.join();
  } else {
    run->thread.detach();  // still inside a connect; it ends on its own and keeps only `run` alive
  }
}

void CUploadThread::UploadThreadProc(const std::shared_ptr<Run>& run, DUploadSettings settings,
                                     std::vector<CChannel*> channels) {
  {
    UploadConnection connection(run->mutex, run->socket);
    bool up = !run->Stopping() && connection.Connect(settings);
    if (!up && !run->Stopping()) TellConnectFailed();

    const auto interval = std::chrono::seconds(std::max(settings.intervalSeconds, 1));
    for (;;) {
      {
        std::unique_lock lock(run->mutex);
        if (run->changed.wait_for(lock, interval, [&run] { return run->stop; })) break;
      }
      if (!up || !connection.IsUp()) {
        if (run->Stopping()) break;
        up = connection.Connect(settings);
        if (!up) {
          ++*run->cycles;
          continue;  // skipped; tried again next cycle
        }
      }
      for (CChannel* channel : channels) {
        // Once the run is stopped its channels may be gone.
        if (run->Stopping()) break;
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
      ++*run->cycles;
    }
    connection.Close();
  }
  {
    std::lock_guard lock(run->mutex);
    run->ended = true;
  }
  run->changed.notify_all();
  --g_liveRuns;
}
