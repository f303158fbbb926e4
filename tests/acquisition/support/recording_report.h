#pragma once
// The storage's status bar for the tests: every text the storage reports, in order.

#include "acquisition/manager/acquisition_services.h"

#include <QString>

#include <mutex>
#include <vector>

namespace acqtest {

class RecordingReport : public IStorageReport {
 public:
  void ShowStorageStatus(const QString& text) override {
    std::lock_guard lock(mutex);
    texts.push_back(text);
  }
  std::vector<QString> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  QString Last() {
    std::lock_guard lock(mutex);
    return texts.empty() ? QString() : texts.back();
  }
  std::mutex mutex;
  std::vector<QString> texts;
};

}  // namespace acqtest
