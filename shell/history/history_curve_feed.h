#pragma once
// The history queries' samples into the history curve window: each sample becomes a curve row of
// its channel's line. A QObject child of the curve window, so it lives as long as the window; the
// pane waits for its workers before its children go.

#include "history/history_query.h"

#include <QObject>

class CKelCurveHistoryWnd;

class CHistoryCurveFeed : public QObject, public IHistoryCurveFeed {
 public:
  explicit CHistoryCurveFeed(CKelCurveHistoryWnd* window);
  void RemoveAllLines() override;
  void AddHistoryPoint(const DHistorySample& sample) override;
  void Redraw() override;

 private:
  CKelCurveHistoryWnd* m_window;
};

// A history curve window with its feed, installed into the pane.
class CHistoryPane;
void InstallHistoryCurve(CHistoryPane& pane);
