/*
 * Sends one HTTP POST with libcurl and reports whether the URL was usable, whether an answer came
 * and with which status. The URL and header list are prepared once and shared by the attempts,
 * each of which uses a new session. Only a failure to connect leads to another attempt. The cancel
 * flag is polled through curl's progress callback while a transfer runs.
 */
#include "acquisition/alarms/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl takes any other count than the one it passed as a write error and ends the transfer, so the
// full size is returned although nothing is kept.
size_t DiscardBody(char* /*data*/, size_t size, size_t count, void* /*user*/) { return size * count; }

int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A value other than 0 makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. Without a
  // flag the post cannot be cancelled.
  return cancel && cancel->load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpPostResult HttpPost(const std::string& url, const QByteArray& body, const HttpPostOptions& options) {
  GlobalInit();
  HttpPostResult result;

  std::unique_ptr<CURLU, CurlDeleter> parsedUrl(curl_url());
  if (!parsedUrl || url.empty() ||
      curl_url_set(parsedUrl.get(), CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) {
    result.error = "the address is no URL";
    return result;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  const bool haveScheme = curl_url_get(parsedUrl.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  const bool haveHost = curl_url_get(parsedUrl.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  const std::string schemeText = haveScheme && scheme ? scheme : "";
  curl_free(scheme);
  curl_free(host);
  if (!haveHost || (schemeText != "http" && schemeText != "https")) {
    result.error = "the address is no http URL";
    return result;
  }
  result.parsed = true;

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const std::string& line : options.headers) {
    // On failure curl_slist_append returns null and leaves the old list alone, so `headers` still
    // owns and frees it. On success the old pointer is released before the reset, because a plain
    // reset would free nodes that the new list still uses.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) {
      result.error = "out of memory";
      return result;
    }
    headers.release();
    headers.reset(next);
  }
  // The body goes out at once, without waiting for a "100 Continue".
  if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
    headers.release();
    headers.reset(next);
  }

  // The default of 2 retries gives 3 attempts; a negative number counts as none, so one attempt is
  // still made.
  const int attempts = 1 + std::max(0, options.connectRetries);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
      result.error = "cannot create a session";
      return result;
    }
    CURL* c = curl.get();
    // The handle keeps pointers to the URL, the body and the headers without copying them, so they
    // must outlive it. They are declared outside the loop for that reason.
    curl_easy_setopt(c, CURLOPT_CURLU, parsedUrl.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!options.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, options.connectTimeoutMs)));
    // This limit covers the whole attempt: the three defaults of 3000 ms add up to 9000 ms. Each
    // part is at least 1, because curl reads 0 as its own default or as no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max(1, options.connectTimeoutMs) + std::max(1, options.sendTimeoutMs) +
                                       std::max(1, options.receiveTimeoutMs)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
    // Without this curl does not call the progress function, and the cancel flag would have no
    // effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
      // Any answer counts as sent, a 404 or 500 too; the caller has to look at `status`.
      result.sent = true;
      result.error.clear();
      return result;
    }
    result.error = curl_easy_strerror(code);
    if (code == CURLE_ABORTED_BY_CALLBACK) return result;
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    // A time-out counts as a failed connection only if no connect time was recorded. After a
    // connection the server may already have the body, and another attempt could post it twice.
    const bool connectFailed =
        code == CURLE_COULDNT_CONNECT || (code == CURLE_OPERATION_TIMEDOUT && connected == 0);
    if (!connectFailed) return result;
  }
  return result;
}

}  // namespace platform
