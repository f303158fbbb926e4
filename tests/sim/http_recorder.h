#pragma once
// A small HTTP server on the loopback address for the tests: it accepts one request per
// connection, records the request line, the header lines exactly as they came and the body, and
// answers with a fixed status and a short JSON body. It can also keep a request waiting without
// an answer, so time-outs of the client show.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct HttpRequest {
  std::string requestLine;               // "POST /RepairOutLine HTTP/1.1"
  std::vector<std::string> headerLines;  // without their CR LF, in the order received
  std::string body;

  // The value of the first header of that name (case-insensitive), blanks around it removed;
  // empty when there is none.
  std::string Header(const std::string& name) const;
  // How many header lines have that name.
  int HeaderCount(const std::string& name) const;
};

class HttpRecorder {
 public:
  using Ms = std::chrono::milliseconds;

  // Listens on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot.
  HttpRecorder();
  ~HttpRecorder();
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

  void SetStatus(int status);
  // While set, requests are recorded but never answered (the connection stays open until the
  // client gives up or the server stops).
  void SetSilent(bool silent);

  std::vector<HttpRequest> Requests() const;
  bool WaitForRequests(std::size_t count, Ms timeout) const;

 private:
  void ServerMain();
  void Serve(int fd);

  int listener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> status_{200};
  std::atomic<bool> silent_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
};

}  // namespace sim
