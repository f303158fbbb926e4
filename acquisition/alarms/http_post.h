#pragma once
// One HTTP POST through libcurl, for the repair reports: given headers, a body, time-outs for
// connecting (with retries), sending and receiving, and a cancel flag that ends a post in progress.
// The answer's body is not kept. Only http and https URLs are posted; a URL without a scheme is
// taken as http.

#include <QByteArray>

#include <atomic>
#include <string>
#include <vector>

namespace platform {

struct HttpPostOptions {
  std::string userAgent;
  std::vector<std::string> headers;  // whole header lines ("Name:value"), sent as they stand
  int connectTimeoutMs = 3000;
  int connectRetries = 2;  // further attempts when the connection cannot be made
  int sendTimeoutMs = 3000;
  int receiveTimeoutMs = 3000;
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpPostResult {
  bool parsed = false;  // the URL could be split into server, port and path
  bool sent = false;    // the request went out and an answer came back
  long status = 0;      // the answer's status code
  std::string error;    // why it failed; never contains the URL
};

HttpPostResult HttpPost(const std::string& url, const QByteArray& body, const HttpPostOptions& options);

}  // namespace platform
