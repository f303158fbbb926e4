/*
 * Copies each history sample into a curve row and passes it to the curve window, with the channel
 * name as the line's name. The feed keeps nothing but the window pointer, so clearing and
 * redrawing are plain forwards. The install function creates the window under the pane and hands
 * it over with its feed.
 */
#include "shell/history/history_curve_feed.h"

#include "core/curves/history_curve.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/history/history_pane.h"

CHistoryCurveFeed::CHistoryCurveFeed(CKelCurveHistoryWnd* window) : QObject(window), m_window(window) {}

void CHistoryCurveFeed::RemoveAllLines() { m_window->RemoveAllLines(); }

void CHistoryCurveFeed::AddHistoryPoint(const DHistorySample& sample) {
  DHistoryCurveRow row;
  row.time = sample.time;
  row.temperature = sample.temperature;
  row.humidity = sample.humidity;
  row.lineName = sample.channelName;
  row.temperatureColour = static_cast<COLORREF>(sample.temperatureColour);
  row.humidityColour = static_cast<COLORREF>(sample.humidityColour);
  row.temperatureUnit = sample.temperatureUnit;
  row.humidityUnit = sample.humidityUnit;
  row.showTemperature = sample.temperatureShown;
  row.showHumidity = sample.humidityShown;
  row.averaging = sample.averaging;
  row.averageCount = sample.averageCount;
  m_window->AddHistoryPoint(row);
}

void CHistoryCurveFeed::Redraw() { m_window->Redraw(); }

void InstallHistoryCurve(CHistoryPane& pane) {
  auto* window = new CKelCurveHistoryWnd(&pane);
  {
    // The curve is touched under the window's lock, which the block releases before InstallCurve
    // lays out and shows the window.
    std::lock_guard lock(window->GetLock());
    window->GetCurve()->SetTitle(QStringLiteral("历史曲线"));
  }
  pane.InstallCurve(window, new CHistoryCurveFeed(window));
}
