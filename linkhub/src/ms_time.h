#pragma once
// CMSTime: a point in time in milliseconds on the steady clock (it never goes back, whatever the
// system clock does). 0 stands for "never".

#include <chrono>

class CMSTime {
 public:
  CMSTime() = default;
  explicit CMSTime(long long milliseconds) : ms_(milliseconds) {}

  // Now; never 0.
  static CMSTime Now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return CMSTime(ms > 0 ? ms : 1);
  }

  long long GetTime() const { return ms_; }
  bool IsNever() const { return ms_ == 0; }

  friend long long operator-(const CMSTime& a, const CMSTime& b) { return a.ms_ - b.ms_; }
  friend bool operator==(const CMSTime& a, const CMSTime& b) { return a.ms_ == b.ms_; }

 private:
  long long ms_ = 0;
};
