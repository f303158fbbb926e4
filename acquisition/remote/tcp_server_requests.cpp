// The requests of client programs: their decoding, logins, layouts, background pictures, column
// queries and row streams (the connections and the broadcasts are in tcp_server.cpp).

#include "acquisition/remote/reply_blocks.h"
#include "acquisition/remote/tcp_server.h"

#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"
#include "core/users/user_manager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The ready block that opens the rows of a SQL request: not chunk-framed.
constexpr char kReadyBlock[8] = {3, 0, 0, 0, 0, 0, 0, 0};

// The archive bytes of a string and of a count (platform/archive).
size_t StringBytes(const QString& text) {
  const auto length = static_cast<size_t>(text.size());
  return 3 + (length < 0xFF ? 1 : length < 0xFFFE ? 3 : 7) + 2 * length;
}
size_t CountBytes(size_t count) { return count < 0xFFFF ? 2 : 6; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

DClientRequest CTcpServer::DecodeRequest(const QByteArray& bytes) {
  platform::Archive ar(bytes);
  DClientRequest request;
  request.code = ar.ReadInt32();
  switch (request.code) {
    case TCP_REQ_LOGIN:
      request.text = ar.ReadString();
      request.password = ar.ReadString();
      break;
    case TCP_REQ_SQL:
    case TCP_REQ_BACKGROUND:
      request.text = ar.ReadString();
      break;
    case TCP_REQ_LAYOUT:
    case TCP_REQ_COLUMNS:
      request.text = ar.ReadString();
      request.number = ar.ReadInt32();
      break;
    default:
      break;
  }
  return request;
}

void CTcpServer::ServeRequest(DBufferFile* buffer, DPending& pending) {
  const SocketPtr socket = pending.socket;
  const QByteArray bytes(buffer->Data(), static_cast<qsizetype>(buffer->GetLength()));
  DClientRequest request;
  try {
    request = DecodeRequest(bytes);
  } catch (const platform::ArchiveException&) {
    Close(socket);  // a cut or malformed request gets no answer
    return;
  }
  const int32_t code = request.code;
  if (code == TCP_REQ_LOGIN) {
    ServeLogin(request, socket, std::exchange(pending.loginCheck, false), pending.verdict.get());
    return;
  }
  const std::string address = socket->PeerAddress();
  const bool known = code == TCP_REQ_SQL || code == TCP_REQ_LAYOUT || code == TCP_REQ_BACKGROUND || code == TCP_REQ_COLUMNS;
  if (!known || address.empty() || !HasLogin(address)) {
    Close(socket);
    return;
  }
  // Queries from clients run on threads of their own: a slow one (up to the database's time limit)
  // holds up no broadcast.
  // The request thread was taken when the request came (none: every one is taken).
  const CAdmission::RunPtr run = std::exchange(pending.run, nullptr);
  if (code == TCP_REQ_LAYOUT) {
    ServeLayout(request, socket);
  } else if (code == TCP_REQ_BACKGROUND) {
    ServeBackground(request, socket);
  } else if (!run) {
    RefuseRequest(request, socket);
  } else if (code == TCP_REQ_SQL) {
    SpawnRun(run, [this, socket, sql = request.text, run] { SqlProc(socket, sql, run); });
  } else {
    SpawnRun(run, [this, socket, request, run] { ServeColumns(request, socket, run); });
  }
}

void CTcpServer::RefuseRequest(const DClientRequest& request, const SocketPtr& socket) {
  // A failed column query answers its columns empty; the others close without an answer.
  if (request.code == TCP_REQ_COLUMNS && request.number >= 1 && request.number <= kMaxColumns) {
    SendRecord(
        [&](platform::Archive& out) {
          for (int32_t i = 0; i < request.number; ++i) out.WriteCount(0);
        },
        *socket, m_stop);
  }
  Close(socket);
}

void CTcpServer::ServeLogin(const DClientRequest& request, const SocketPtr& socket, bool check,
                            DLoginVerdict* verdict) {
  const QString& name = request.text;
  const QString& password = request.password;
  const std::string address = socket->PeerAddress();
  if (!check || !verdict) {
    Close(socket);  // (a login always comes with its check)
    return;
  }
  if (!LoginFits(address)) {
    // Not a guess: the check goes back unused.
    m_admission.ReturnLoginCheck();
    SendRecord([](platform::Archive& out) { out << TCP_LOGIN_FAILED << int32_t(-1); }, *socket, m_stop);
    Close(socket);
    return;
  }
  m_admission.NoteLoginFitted();
  int userId = -1;
  const bool accepted = korb::singleton<CUserManager>::Instance()->CheckLogin(name, password, userId);
  const CAdmission::Clock::time_point answerAt = m_admission.NoteLogin(address, name, accepted);
  if (!accepted) {
    verdict->Settle(DLoginVerdict::kFailed, answerAt);  // its receiving thread answers
    return;
  }
  {
    std::lock_guard lock(m_clientLock);
    m_clients[socket->Handle()] = DClient{socket, address, userId};
  }
  m_watchWake.Signal();
  if (!SendRecord([userId](platform::Archive& out) { out << TCP_LOGIN_OK << int32_t(userId); }, *socket, m_stop)) {
    {
      std::lock_guard lock(m_clientLock);
      auto it = m_clients.find(socket->Handle());
      if (it != m_clients.end() && it->second.socket == socket) m_clients.erase(it);
    }
    Close(socket);
  }
}

void CTcpServer::ServeBackground(const DClientRequest& request, const SocketPtr& socket) {
  const QString& area = request.text;
  IRemoteAreaViews* views = m_views.load();
  QByteArray picture;
  if (!views || !views->HasAreaView(area, &m_stop) || !views->WriteBackground(area, picture, &m_stop) ||
      picture.isEmpty() || static_cast<size_t>(picture.size()) > CAdmission::kMaxReplyBytes) {
    Close(socket);
    return;
  }
  // The picture is sent as the page wrote it, and counted as what it holds.
  const size_t holds = static_cast<size_t>(std::max(picture.capacity(), picture.size()));
  const CAdmission::RunPtr run = m_admission.TakeRequestThread(socket->PeerAddress(), socket, false, 0);
  auto reply = std::make_shared<CAdmission::DReplyBytes>(m_admission);
  if (!run || !reply->Hold(holds, 0)) {  // the worker does not wait
    m_admission.GiveRequestThread(run);
    RefuseRequest(request, socket);
    return;
  }
  SpawnRun(run, [this, socket, picture = std::move(picture), run, reply] {
    SendChunks(*socket, picture.constData(), static_cast<size_t>(picture.size()), run->end);
    Close(socket);
  });
}

void CTcpServer::ServeColumns(const DClientRequest& request, const SocketPtr& socket, const CAdmission::RunPtr& run) {
  const QString& sql = request.text;
  const int32_t columns = request.number;
  if (columns < 1 || columns > kMaxColumns) {
    Close(socket);
    return;
  }
  // Each column's strings are archived as they come, into blocks of their own, and the reply is
  // sent from those blocks: what the reply holds is the blocks and the value being read, and the
  // reply budget counts exactly that, a step (one block) ahead. The reply stays within
  // kMaxReplyBytes.
  // A reply asked to give way for an older one (the budget is spent) drops what it built and runs
  // its query again at its turn.
  std::vector<DReplyBlocks> arrays;
  size_t rows = 0;
  CAdmission::DReplyBytes held(m_admission, true);
  constexpr size_t kStep = DReplyBlocks::kBlockBytes;
  bool ok = false;
  CDataBaseManager* db = DataBaseManager::Instance();
  do {
    if (held.Yielded()) held.StartAgain();
    arrays.clear();
    arrays.resize(static_cast<size_t>(columns));
    rows = 0;
    size_t bytes = 0;     // the strings so far
    size_t capacity = 0;  // what the columns' blocks hold
    ok = false;
    CDbCursor* cursor = nullptr;
    if (!run->end.load() && db->QueryReadOnly(sql, cursor)) {
      ok = true;
      while (ok && !run->end.load() && db->Next(cursor)) {
        ++rows;
        for (int i = 0; ok && i < columns; ++i) {
          const QString text = db->GetString(cursor, i);
          const size_t size = StringBytes(text);
          bytes += size;
          DReplyBlocks& array = arrays[static_cast<size_t>(i)];
          const size_t after = capacity - array.Capacity() + array.CapacityAfter(size);
          // The blocks, the value's own text and its archived form while it is written.
          const size_t needed = after + 2 * static_cast<size_t>(text.size()) + size;
          ok = bytes + columns * CountBytes(rows) <= CAdmission::kMaxReplyBytes &&
               (needed <= held.Held() || held.Hold((needed / kStep + 1) * kStep));
          if (!ok) break;
          platform::Archive value;
          value << text;
          array.Append(value.Data().constData(), static_cast<size_t>(value.Data().size()));
          capacity = after;
        }
      }
      // A query that failed half-way (its time limit) is a failed query, like one past the bound.
      ok = ok && !run->end.load() && !db->QueryFailed(cursor);
    }
    SafeCloseQuery(cursor);
  } while (!ok && held.Yielded() && !run->end.load());
  held.MarkSending();
  // Each column: its count, then its strings.
  std::vector<std::array<char, 6>> counts(arrays.size());
  Spans spans;
  for (size_t i = 0; i < arrays.size(); ++i) {
    platform::Archive count;
    count.WriteCount(ok ? static_cast<uint32_t>(rows) : 0);
    const size_t length = static_cast<size_t>(count.Data().size());
    std::memcpy(counts[i].data(), count.Data().constData(), length);
    spans.emplace_back(counts[i].data(), length);
    if (ok) arrays[i].AddSpans(spans);
  }
  if (!ok) {
    arrays.clear();
    held.Hold(0);
  }
  SendChunks(*socket, spans, run->end);
  Close(socket);
}

void CTcpServer::SqlProc(SocketPtr socket, QString sql, const CAdmission::RunPtr& run) {
  CDataBaseManager* db = DataBaseManager::Instance();
  CDbCursor* cursor = nullptr;
  // Each row is read from the database only when the client took the one before. The first is
  // read before the ready block: a query that fails before its first row (its time limit) gets no
  // answer, like any failed query.
  bool more = false;
  if (run->end.load() || !db->QueryReadOnly(sql, cursor) || (!(more = db->Next(cursor)) && db->QueryFailed(cursor))) {
    SafeCloseQuery(cursor);
    Close(socket);
    return;
  }
  size_t sent = 0;
  if (socket->Send(kReadyBlock, sizeof kReadyBlock, &sent, GetAckTimeout()) == 0 && sent == sizeof kReadyBlock &&
      ReceiveAck(*socket)) {
    // A stream asked to end (its address holds more than its share of the threads while others
    // wait, or shut-down) ends after the row in flight. A row is built in blocks and sent from
    // them; the budget counts the blocks and the value being read.
    CAdmission::DReplyBytes held(m_admission);
    DReplyBlocks row;
    Spans spans;
    for (; more && !run->end.load(); more = db->Next(cursor)) {
      row.Clear();
      const int fields = db->GetFieldCount(cursor);
      platform::Archive head;
      head << int32_t(fields);
      row.Append(head.Data().constData(), static_cast<size_t>(head.Data().size()));
      bool fits = true;
      for (int i = 0; fits && i < fields; ++i) {
        const QString text = db->GetString(cursor, i);
        const size_t size = StringBytes(text);
        const size_t needed = row.CapacityAfter(size) + 2 * static_cast<size_t>(text.size()) + size;
        fits = row.Size() + size <= CAdmission::kMaxReplyBytes && (needed <= held.Held() || held.Hold(needed));
        if (!fits) break;
        platform::Archive value;
        value << text;
        row.Append(value.Data().constData(), static_cast<size_t>(value.Data().size()));
      }
      spans.clear();
      row.AddSpans(spans);
      // A row past the bound or the budget ends the stream as a failed query: the connection closes.
      if (!fits || !SendChunks(*socket, spans, run->end) || !ReceiveAck(*socket)) break;
    }
  }
  SafeCloseQuery(cursor);
  Close(socket);
}
