/*
 * Turns the CUPS library's answers into sentences for a message box, an empty string meaning that
 * nothing stands in the way. One check looks the queue up before a job is drawn; the other reads
 * CUPS's last error afterwards. That error is state CUPS keeps per thread, so the second check
 * must follow the job on the same thread, before another CUPS request overwrites it.
 */
#include "shell/printing/spooler_status.h"

#include <cups/cups.h>

namespace {

// The spooler's status in words: ours first, then the spooler's own message when it gave one.
QString StatusText(ipp_status_t status, const char* message) {
  QString text;
  switch (status) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      text = QStringLiteral("打印机不接受打印作业");
      break;
    case IPP_STATUS_ERROR_NOT_FOUND:
      text = QStringLiteral("打印机不存在");
      break;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
      text = QStringLiteral("没有使用该打印机的权限");
      break;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
      text = QStringLiteral("打印服务不可用");
      break;
    default:
      text = QStringLiteral("打印服务拒绝了打印作业");
      break;
  }
  // A null or blank message leaves no empty brackets behind the text.
  const QString own = QString::fromUtf8(message ? message : "").trimmed();
  return own.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, own);
}

}  // namespace

QString SpoolerRefusal(const QString& queue) {
  // "name/instance": the instance is a set of options of the queue "name".
  const int slash = static_cast<int>(queue.indexOf(QLatin1Char('/')));
  // "office/draft" has its slash at 6: name "office", instance "draft".
  const QByteArray name = (slash < 0 ? queue : queue.left(slash)).toLocal8Bit();
  const QByteArray instance = slash < 0 ? QByteArray() : queue.mid(slash + 1).toLocal8Bit();
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
  if (!dest) {
    const ipp_status_t status = cupsLastError();
    // A queue that is not found may leave the last status at success.
    if (status < IPP_STATUS_ERROR_BAD_REQUEST) return StatusText(IPP_STATUS_ERROR_NOT_FOUND, nullptr);
    return StatusText(status, cupsLastErrorString());
  }
  QString refusal;
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  // A queue that does not report the option counts as accepting.
  if (accepting && qstrcmp(accepting, "true") != 0) {
    refusal = StatusText(IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, nullptr);
  }
  // `accepting` points into `dest`, so it is not to be read after this.
  cupsFreeDests(1, dest);
  return refusal;
}

QString SpoolerJobFailure() {
  const ipp_status_t status = cupsLastError();
  // IPP errors start at this status; lower ones, such as success with ignored attributes, count as
  // taken.
  if (status < IPP_STATUS_ERROR_BAD_REQUEST) return QString();
  return StatusText(status, cupsLastErrorString());
}

QString PrintFailureText(const QString& queue, const QString& reason) {
  // Both values go in with one call, so a "%2" inside a queue name stays as it is.
  return QStringLiteral("打印失败: %1: %2").arg(queue, reason);
}
