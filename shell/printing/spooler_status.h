#pragma once
// What the CUPS spooler says of a queue and of the job last handed to it, so that a print that did
// not go out is told instead of passing for printed. A stopped queue still takes jobs (it holds them
// until it is started again): only a queue that is gone, or that refuses jobs, refuses a print.

#include <QString>

// Why the spooler cannot take a job for the queue named `queue` now (the queue is gone, refuses jobs,
// or the spooler does not answer), in words for a box; empty when it can.
QString SpoolerRefusal(const QString& queue);

// Why the spooler did not take the job last handed to it from this thread (the CUPS print engine
// hands a job over when its painter ends); empty when it took it.
QString SpoolerJobFailure();

// The box's text for a print that failed: "打印失败: <queue>: <reason>".
QString PrintFailureText(const QString& queue, const QString& reason);
