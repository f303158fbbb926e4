/*
 * Keeps one flag for each alarm road, under a mutex, that says whether an outage is running, and
 * turns reports of failure and success into prompts. A failure sets the flag and a recovery clears
 * it, so the flag's old value tells whether an outage has just begun or ended. The functions in
 * alarmtexts hold no state; they build the sentences shown to the user.
 */
#include "acquisition/alarms/alarm_outage.h"

#include "platform/prompt.h"

#include <QStringList>

using platform::Prompt;

bool CAlarmOutage::Failed(const QString& status, const QString& notice) {
  bool began = false;
  {
    std::lock_guard lock(m_mutex);
    // The old value is read and the flag set under one lock, so when two threads report a failure
    // together, just one of them sees the outage begin and opens the box. The lock ends before
    // Prompt is called, so other callers do not wait for a prompt.
    began = !m_failing;
    m_failing = true;
  }
  Prompt::Status(status);
  if (began) Prompt::Notify(notice, Prompt::kWarning, m_caption);
  return began;
}

bool CAlarmOutage::FailedWithoutBox(const QString& status) {
  bool began = false;
  {
    std::lock_guard lock(m_mutex);
    began = !m_failing;
    m_failing = true;
  }
  Prompt::Status(status);
  return began;
}

bool CAlarmOutage::Recovered(const QString& status) {
  {
    std::lock_guard lock(m_mutex);
    // A success with no outage running changes nothing and stays silent.
    if (!m_failing) return false;
    m_failing = false;
  }
  Prompt::Status(status);
  return true;
}

void CAlarmOutage::Reset() {
  std::lock_guard lock(m_mutex);
  m_failing = false;
}

bool CAlarmOutage::InOutage() const {
  std::lock_guard lock(m_mutex);
  return m_failing;
}

namespace alarmtexts {

QString ModemNoReply(const QString& step, int timeoutMs) {
  return QStringLiteral("%1 在 %2 毫秒内没有应答").arg(step).arg(timeoutMs);
}

QString ModemNotWritten(const QString& step, const QString& error) {
  return QStringLiteral("%1 无法写入串口 (%2)").arg(step, error);
}

QString ModemPortLost(const QString& error) {
  return QStringLiteral("短信猫串口已断开 (%1), 接回后自动重新打开").arg(error);
}

QString ModemPortMissing(const QString& error) {
  return QStringLiteral("短信猫串口无法打开 (%1), 接上后自动打开").arg(error);
}

QString ModemRefused(const QString& step, const QString& reply) {
  return QStringLiteral("%1 被拒绝 (%2)").arg(step, reply);
}

QString SmsFailing(int port, const QString& reason) {
  return QStringLiteral("短信猫(COM%1)不能使用, 报警短信和电话发不出去: %2").arg(port).arg(reason);
}

QString SmsNotice(int port, const QString& reason) {
  return QStringLiteral("短信猫(COM%1)不能使用, 报警短信和电话发不出去!\n%2\n\n短信猫恢复后, 状态栏会提示。")
      .arg(port)
      .arg(reason);
}

QString SmsRecovered(int port) { return QStringLiteral("短信猫(COM%1)已恢复应答, 报警短信和电话可以发出").arg(port); }

QString RelayFailing(int port, const QString& reason) {
  return QStringLiteral("继电器(短信猫COM%1)不能切换, 继电器报警不起作用: %2").arg(port).arg(reason);
}

QString RelayNotice(int port, const QString& reason) {
  return QStringLiteral("继电器(短信猫COM%1)不能切换, 继电器报警不起作用!\n%2\n\n继电器恢复后, 状态栏会提示。")
      .arg(port)
      .arg(reason);
}

QString RelayRecovered(int port) { return QStringLiteral("继电器(短信猫COM%1)已恢复, 继电器报警可以切换").arg(port); }

QString MessagesDropped(bool smsOff, int sms, int calls) {
  // A count of zero leaves its part out. With smsOff, 2 messages and 1 call the text is "短信报警已关闭,
  // 2 条待发的报警短信和 1 个待拨的报警电话已取消"; with no calls, the "和" goes too.
  QStringList dropped;
  if (sms > 0) dropped << QStringLiteral("%1 条待发的报警短信").arg(sms);
  if (calls > 0) dropped << QStringLiteral("%1 个待拨的报警电话").arg(calls);
  return (smsOff ? QStringLiteral("短信报警已关闭, ") : QStringLiteral("电话报警已关闭, ")) +
         dropped.join(QStringLiteral("和 ")) + QStringLiteral("已取消");
}

QString ReportFailing(const QString& reason) { return QStringLiteral("设备报修上报失败: %1").arg(reason); }

QString ReportNotice(const QString& reason) {
  return QStringLiteral("设备报修上报失败, 报修信息发不出去!\n%1\n\n上报恢复后, 状态栏会提示。").arg(reason);
}

QString ReportRecovered() { return QStringLiteral("设备报修上报已恢复"); }

}  // namespace alarmtexts
