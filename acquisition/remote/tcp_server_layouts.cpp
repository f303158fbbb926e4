// Layout requests: the layout part of an area is written by its page once for every request that
// waits for it, and the replies are sent to all of them at once (tcp_server.h).

#include "acquisition/remote/tcp_server.h"

#include "core/storage/database_manager.h"
#include "core/storage/reservoir_area_mgr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

void CTcpServer::ServeLayout(const DClientRequest& request, const SocketPtr& socket) {
  bool queued = false, startBuilder = false;
  {
    std::lock_guard lock(m_layoutLock);
    // Past the bound the request is closed without an answer, as one for an area without a page.
    if (m_layoutAsks.size() < m_maxLayoutAsks.load()) {
      m_layoutAsks.push_back(DLayoutAsk{socket, request.text, request.number});
      queued = true;
      startBuilder = !m_layoutBuilding;
      m_layoutBuilding = true;
    }
  }
  if (!queued) {
    Close(socket);
  } else if (startBuilder) {
    Spawn([this] { LayoutProc(); });
  }
}

size_t CTcpServer::GetWaitingLayoutRequests() {
  std::lock_guard lock(m_layoutLock);
  return m_layoutAsks.size();
}

void CTcpServer::LayoutProc() {
  for (;;) {
    std::vector<DLayoutAsk> asks;
    {
      std::lock_guard lock(m_layoutLock);
      if (m_layoutAsks.empty() || m_stop.load()) {
        for (const DLayoutAsk& ask : m_layoutAsks) Close(ask.socket);
        m_layoutAsks.clear();
        m_layoutBuilding = false;
        return;
      }
      asks.swap(m_layoutAsks);
    }
    // The areas in the order they were first asked for; each area's layout is written once for
    // every request waiting for it.
    std::vector<QString> areas;
    for (const DLayoutAsk& ask : asks) {
      if (std::find(areas.begin(), areas.end(), ask.area) == areas.end()) areas.push_back(ask.area);
    }
    for (const QString& area : areas) {
      std::vector<DLayoutAsk> ofArea;
      for (DLayoutAsk& ask : asks) {
        if (ask.area == area && ask.socket) ofArea.push_back(std::move(ask));
      }
      ServeLayouts(area, ofArea);
    }
  }
}

void CTcpServer::ServeLayouts(const QString& area, std::vector<DLayoutAsk>& asks) {
  IRemoteAreaViews* views = m_views.load();
  // A request whose address holds no login of its user is closed without an answer.
  std::vector<DLayoutAsk> served;
  for (DLayoutAsk& ask : asks) {
    if (views && HasLogin(ask.socket->PeerAddress(), ask.userId)) {
      served.push_back(std::move(ask));
    } else {
      Close(ask.socket);
    }
  }
  if (served.empty()) return;
  auto layout = std::make_shared<QByteArray>();
  if (!views->HasAreaView(area, &m_stop) || !views->WriteLayout(area, *layout, &m_stop)) {
    for (const DLayoutAsk& ask : served) Close(ask.socket);
    return;
  }
  m_layoutWrites.fetch_add(1);
  // The channels each user may see, grouped by device in ascending order of the device id: one
  // query for each user asking.
  const int areaId = korb::singleton<CReservoirAreaMgr>::Instance()->GetAreaId(area);
  std::map<int32_t, QByteArray> heads;
  CDataBaseManager* db = DataBaseManager::Instance();
  for (const DLayoutAsk& ask : served) {
    if (heads.count(ask.userId)) continue;
    std::vector<std::pair<QString, std::vector<int32_t>>> groups;
    CDbCursor* cursor = nullptr;
    if (db->Query(QStringLiteral("select device_id, channel_id from jurisdiction where user_id = ? and reservoir_id = ? "
                                 "order by device_id asc, channel_id asc"),
                  cursor, {ask.userId, areaId})) {
      while (db->Next(cursor)) {
        const QString device = db->GetString(cursor, 0);
        if (groups.empty() || groups.back().first != device) groups.emplace_back(device, std::vector<int32_t>());
        groups.back().second.push_back(db->GetInt(cursor, 1));
      }
    }
    SafeCloseQuery(cursor);
    platform::Archive out;
    out << int32_t(groups.size());
    for (const auto& [device, channels] : groups) {
      out << device << int32_t(channels.size());
      for (int32_t channel : channels) out << channel;
    }
    heads.emplace(ask.userId, out.Data());
  }
  // The replies, dealt in turn to up to kLayoutSenders threads: each thread's replies start in the
  // order the requests came.
  const size_t senders = std::min<size_t>(kLayoutSenders, served.size());
  std::vector<std::vector<DLayoutOut>> groups(senders);
  for (size_t i = 0; i < served.size(); ++i) {
    groups[i % senders].push_back(DLayoutOut{served[i].socket, &heads[served[i].userId], layout.get()});
  }
  std::vector<std::thread> threads;
  for (size_t g = 1; g < senders; ++g) threads.emplace_back([this, &groups, g] { SendLayouts(groups[g]); });
  SendLayouts(groups[0]);
  for (std::thread& thread : threads) thread.join();
  for (const auto& group : groups) {
    for (const DLayoutOut& out : group) Close(out.socket);
  }
}

void CTcpServer::SendLayouts(std::vector<DLayoutOut>& outs) {
  // Every client gets its reply chunk by chunk, each after the acknowledgement of the one before,
  // while one poll waits for the acknowledgements of all of them: the replies go out side by
  // side, started in the order they were asked for, and a slow client holds up nobody else.
  using Clock = std::chrono::steady_clock;
  const int ackTimeout = GetAckTimeout();
  char chunk[1 + kChunkPayload];
  std::vector<pollfd> polls;
  std::vector<size_t> polled;
  for (;;) {
    if (m_stop.load()) return;
    for (DLayoutOut& out : outs) {
      if (out.failed || out.waiting || out.done) continue;
      const size_t head = static_cast<size_t>(out.head->size());
      const size_t length = head + static_cast<size_t>(out.body->size());
      const bool last = out.offset + kChunkPayload >= length;
      const size_t size = last ? length - out.offset : kChunkPayload;
      chunk[0] = last ? 1 : 0;
      // The chunk's bytes, across the head and the layout.
      size_t copied = 0;
      if (out.offset < head) {
        copied = std::min(size, head - out.offset);
        std::memcpy(chunk + 1, out.head->constData() + out.offset, copied);
      }
      if (copied < size) std::memcpy(chunk + 1 + copied, out.body->constData() + (out.offset + copied - head), size - copied);
      size_t sent = 0;
      if (out.socket->Send(chunk, size + 1, &sent, ackTimeout) != 0 || sent != size + 1) {
        out.failed = true;
        continue;
      }
      out.waiting = true;
      out.ackHave = 0;
      out.deadline = Clock::now() + std::chrono::milliseconds(ackTimeout);
    }
    polls.clear();
    polled.clear();
    Clock::time_point nearest = Clock::time_point::max();
    for (size_t i = 0; i < outs.size(); ++i) {
      if (!outs[i].waiting || outs[i].failed) continue;
      polls.push_back(pollfd{outs[i].socket->Handle(), POLLIN, 0});
      polled.push_back(i);
      nearest = std::min(nearest, outs[i].deadline);
    }
    if (polls.empty()) return;  // every reply is through or failed
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
    // A short cap so that shut-down is seen (it also wakes every socket).
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::clamp<long long>(left + 1, 0, 200)));
    if (ready < 0 && errno != EINTR) return;
    const Clock::time_point now = Clock::now();
    for (size_t k = 0; k < polls.size(); ++k) {
      DLayoutOut& out = outs[polled[k]];
      if (ready > 0 && polls[k].revents != 0) {
        size_t received = 0;
        const int rc = out.socket->Receive(out.ack + out.ackHave, kAckBytes - out.ackHave, &received, 0);
        if (rc == ETIMEDOUT) continue;  // woken without bytes
        if (rc != 0 || received == 0) {
          out.failed = true;
          continue;
        }
        out.ackHave += received;
        if (out.ackHave < kAckBytes) continue;
        if (static_cast<uint8_t>(out.ack[0]) != kAckByte) {
          out.failed = true;
          continue;
        }
        out.waiting = false;
        out.offset += kChunkPayload;
        if (out.offset >= static_cast<size_t>(out.head->size() + out.body->size())) out.done = true;
      } else if (now >= out.deadline) {
        out.failed = true;
      }
    }
  }
}
