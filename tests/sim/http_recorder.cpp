/*
 * Records HTTP requests on one thread: ServerMain accepts a connection and Serve sees it through
 * before the next is accepted, so a connection left waiting holds up those behind it. Serve
 * gathers bytes until the head and the announced body are in, stores the request under mutex_,
 * wakes the waiting tests and then answers. The status and the silent flag are atomics read at the
 * time of answering. The wake event is written by the destructor and not read back, so it stays
 * signalled and ends both poll loops.
 */
#include "tests/sim/http_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace sim {

namespace {

// A connection that sends nothing for this long is dropped.
constexpr int kIdleLimitMs = 5000;
constexpr std::size_t kMaxRequestBytes = 1 << 20;

std::string Lower(std::string text) {
  // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
  // can give for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank text has no first character to keep, and substr from npos would throw.
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const std::string& line : headerLines) {
    const auto colon = line.find(':');
    // The first colon splits the line, so "Host: localhost:80" gives "localhost:80". A line
    // without a colon is passed over.
    if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == wanted) return Trim(line.substr(colon + 1));
  }
  return std::string();
}

int HttpRequest::HeaderCount(const std::string& name) const {
  const std::string wanted = Lower(name);
  int count = 0;
  for (const std::string& line : headerLines) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == wanted) ++count;
  }
  return count;
}

HttpRecorder::HttpRecorder() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on the loopback address");
  }
  port_ = ntohs(address.sin_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread(&HttpRecorder::ServerMain, this);
}

HttpRecorder::~HttpRecorder() {
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // The thread also ends when the listener is closed below.
  }
  thread_.join();
  ::close(listener_);
  ::close(wake_);
}

std::string HttpRecorder::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpRecorder::SetStatus(int status) { status_.store(status); }

void HttpRecorder::SetSilent(bool silent) { silent_.store(silent); }

std::vector<HttpRequest> HttpRecorder::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpRecorder::WaitForRequests(std::size_t count, Ms timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpRecorder::ServerMain() {
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void HttpRecorder::Serve(int fd) {
  std::string data;
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  bool recorded = false;
  for (;;) {
    // Complete means the head, the 4 bytes that end it and the body: with headEnd 60 and 5 body
    // bytes, 69 bytes. Without a Content-Length wanted stays 0 and the request ends with its head.
    if (headEnd != std::string::npos && !recorded && data.size() >= headEnd + 4 + wanted) {
      HttpRequest request;
      std::size_t pos = 0;
      bool first = true;
      while (pos < headEnd) {
        std::size_t end = data.find("\r\n", pos);
        if (end == std::string::npos || end > headEnd) end = headEnd;
        const std::string line = data.substr(pos, end - pos);
        if (first) {
          request.requestLine = line;
          first = false;
        } else {
          request.headerLines.push_back(line);
        }
        pos = end + 2;
      }
      request.body = data.substr(headEnd + 4, wanted);
      {
        // Stored before the reply is sent, so a client that has its answer finds the request in
        // Requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
      }
      changed_.notify_all();
      // In silent mode the loop goes on reading; this keeps the request from being stored again.
      recorded = true;
      if (!silent_.load()) {
        const std::string body = "{\"ok\":true}";
        const std::string reply = "HTTP/1.1 " + std::to_string(status_.load()) + " Status\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return;
      }
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    // The limit starts anew with each wait, so it bounds a pause and not the whole request. It
    // ends a silent connection too.
    const int ready = ::poll(fds, 2, kIdleLimitMs);
    if (ready <= 0 || fds[0].revents) return;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    data.append(chunk, static_cast<std::size_t>(got));
    // Head and body count together; a request that passes the limit is dropped without being
    // recorded.
    if (data.size() > kMaxRequestBytes) return;
    if (headEnd == std::string::npos) {
      // Searched from the start each time, so an end mark split over two chunks is still found.
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::size_t pos = data.find("\r\n") + 2;
        while (pos < headEnd) {
          std::size_t end = data.find("\r\n", pos);
          const std::string line = data.substr(pos, end - pos);
          const auto colon = line.find(':');
          if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == "content-length") {
            // Of several such lines the last one counts; text that is no number gives 0.
            wanted = static_cast<std::size_t>(std::strtoul(Trim(line.substr(colon + 1)).c_str(), nullptr, 10));
          }
          pos = end + 2;
        }
      }
    }
  }
}

}  // namespace sim
