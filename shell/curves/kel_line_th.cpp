/*
 * Reads and sets the state of a curve line's series and feeds it value pairs. Methods here that
 * walk or look up m_series hold m_lock for the whole pass, so a change applies to one consistent
 * set of series. The mutex is recursive, so a thread that already holds it can call in.
 */
#include "shell/curves/kel_line_th.h"

#include <stdexcept>
#include <string>

ORV_IMPLEMENT_SERIAL(CKelLineTH, CKelLineExt, 0)
ORV_IMPLEMENT_SERIAL(CKelLineQX2450, CKelLineTH, 0)

using Guard = std::lock_guard<std::recursive_mutex>;

bool CKelLineTH::IsAnySeriesShown() const {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) {
    if (m_series.GetAt(i)->IsShown()) return true;
  }
  return false;
}

void CKelLineTH::ShowAllSeries(int shown) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetShown(shown);
}

void CKelLineTH::ShowSeries(int first, int second) {
  Guard guard(m_lock);
  if (CKelFiberLine* series = m_series.Find(0)) series->SetShown(first);
  if (CKelFiberLine* series = m_series.Find(1)) series->SetShown(second);
}

void CKelLineTH::SetAveraging(int averaging) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetAveraging(averaging);
}

void CKelLineTH::SetAverageCount(int count) {
  Guard guard(m_lock);
  for (int i = 0; i < m_series.GetSize(); ++i) m_series.GetAt(i)->SetAverageCount(count);
}

void CKelLineTH::AddPoint(int64_t time, float first, float second) {
  // The array position is the series index: first goes to series 0, second to series 1.
  const float values[2] = {first, second};
  AddValues(time, values);
}

float CKelLineTH::GetHumidityValue(int index) const {
  Guard guard(m_lock);
  // Tested before the index is used, so a one-series line answers 0 even for index -1.
  if (m_series.GetSize() < 2) return 0;
  return m_series.GetAt(1)->GetRawValue(index);
}

QString CKelLineTH::GetTemperatureUnit() const { return GetSeriesUnit(0); }

QString CKelLineTH::GetHumidityUnit() const { return GetSeriesUnit(1); }

QString CKelLineTH::GetSeriesUnit(int index) const {
  // Only a negative index is an error: with two series, -1 throws and 2 gives an empty unit.
  if (index < 0) throw std::out_of_range("curve line: negative series index " + std::to_string(index));
  Guard guard(m_lock);
  const CKelFiberLine* series = m_series.Find(index);
  return series ? series->GetUnit() : QString();
}
