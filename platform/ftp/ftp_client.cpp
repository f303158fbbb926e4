/*
 * Downloads one file over FTP with libcurl, blocking the caller until the transfer ends. The
 * request is checked and the local file opened before curl connects; during curl_easy_perform one
 * callback writes and counts the data in a Sink while another polls the cancel flag. Afterwards
 * the Sink's flags and curl's code together decide the result, and a failed transfer's local file
 * is removed.
 */
#include "platform/ftp/ftp_client.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Global setup must precede the first handle and run once, even when several threads start
// downloads together.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Records why WriteToFile stopped, since curl reports both causes as the same write error.
struct Sink {
  QFile* file = nullptr;
  long long maxBytes = 0;
  long long bytes = 0;
  bool writeFailed = false;
  bool tooLarge = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const qint64 length = static_cast<qint64>(size * count);
  // With a bound of 1000 and 900 bytes written, a piece of 100 still fits and one of 101 ends the
  // transfer with nothing of it written.
  if (length > sink->maxBytes - sink->bytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer
  }
  if (sink->file->write(data, length) != length) {
    sink->writeFailed = true;
    return 0;  // ends the transfer
  }
  sink->bytes += length;
  return static_cast<size_t>(length);
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK; a null flag means the download
// cannot be cancelled.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

FtpDownloadResult FtpDownload(const FtpDownloadRequest& request) {
  FtpDownloadResult result;
  bool ipv4 = false;
  request.server.toIPv4Address(&ipv4);
  if (!ipv4 || request.port < 1 || request.port > 65535 || request.remotePath.isEmpty()) {
    result.error = "bad server address, port or path";
    return result;
  }
  // Tested before the file is opened, so an existing local file stays untouched.
  if (request.cancel && request.cancel->load()) {
    result.status = FtpDownloadResult::kCancelled;
    return result;
  }
  InitCurl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }

  // The address is printed from its parsed form; the path's segments are percent-encoded.
  QUrl url;
  url.setScheme(QStringLiteral("ftp"));
  url.setHost(request.server.toString());
  url.setPort(request.port);
  url.setPath(QLatin1Char('/') + request.remotePath);
  const QByteArray urlText = url.toEncoded();

  QFile file(request.localPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    result.error = "cannot create the local file";
    return result;
  }
  // A negative bound counts as 0, which admits only an empty file. Curl takes 0 as no limit in
  // CURLOPT_MAXFILESIZE_LARGE, so then WriteToFile alone enforces it.
  Sink sink{&file, std::max(request.maxBytes, 0LL)};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, urlText.constData());
  // Keeps curl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // active mode on the address of the control connection
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  // In active mode the server opens the data connection, so waiting for it needs its own limit.
  curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  // Curl wants whole seconds here, so the value is rounded up: 1500 ms gives 2, and 200 ms gives 1
  // rather than 0, which would set no limit of ours.
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((request.stallTimeoutMs + 999) / 1000));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stallTimeoutMs + 999) / 1000));
  // A size the server announces is checked before the transfer, the bytes written during it.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Curl calls the progress function, and so CheckCancel, only with this switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckCancel);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));

  const CURLcode code = curl_easy_perform(c);
  file.close();
  result.bytes = sink.bytes;
  if (code == CURLE_OK) {
    result.status = FtpDownloadResult::kOk;
    return result;
  }
  QFile::remove(request.localPath);
  // The Sink's flag is needed because a server may announce no size, and curl then reports just a
  // write error.
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.status = FtpDownloadResult::kTooLarge;
    result.error = "the file is larger than the download's bound";
    return result;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.status = FtpDownloadResult::kCancelled;
    return result;
  }
  // Curl may leave the buffer empty, so its general text for the code is the fallback.
  result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  if (sink.writeFailed) result.error = "cannot write the local file";
  return result;
}

}  // namespace platform
