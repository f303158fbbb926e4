/*
 * Manages the set of named lines a chart shows and supplies what the base chart asks for: the time
 * window, the drawing of the lines with their warning limits, and the readout made of the lines'
 * legends. Lines are held in m_lines and m_byName, which must change together, and m_channels
 * links a line to its channel. The live chart only refers to its lines and shows the time range
 * they share. The history chart owns its lines, deletes them on removal and shows the whole range
 * they cover.
 */
#include "shell/curves/kel_curve_ext.h"

#include "core/curves/kel_line_th.h"
#include "core/korb/helpers.h"
#include "core/model/channel.h"
#include "shell/curves/dialog_his_curve_set.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr QRgb kReadoutContentBack = 0xFF606060;  // RGB(96,96,96)
}

CKelCurveExt::CKelCurveExt(std::unique_ptr<CKelCurveParam> param) : CKelCurve(std::move(param)) {}

CKelCurveExt::~CKelCurveExt() = default;

// Takes the latest first time and the earliest last time of the shown lines, with 0 standing for
// not set yet. Lines covering 100 to 500 and 200 to 450 give 200 and 450: a span of 600 shows 200
// to 800, with room left on the right, and a span of 100 shows the newest part, 350 to 450.
// Without a usable range the window starts now.
void CKelCurveExt::CalcTimeWindow(int64_t span, int64_t& start, int64_t& end) {
  int64_t s = 0;
  int64_t e = 0;
  for (const auto& [name, line] : m_lines) {
    if (!line->IsAnySeriesShown()) continue;
    const int64_t first = line->GetFirstTime();
    const int64_t last = line->GetLastTime();
    if (s == 0 || first > s) s = first;
    if (e == 0 || last < e) e = last;
  }
  if (e != 0 && e != s) {
    if (e - s <= span) {
      start = s;
      end = s + span;
    } else {
      start = e - span;
      end = e;
    }
    return;
  }
  start = GetNow();
  end = start + span;
}

// Gives no position for a value on or beyond a limit, so a warning line never lies on the plot's
// edge by its value; the strict test also rejects NaN and keeps the divisor above 0. Value 25 in 0
// to 50 with top 50 and bottom 250 gives 250 - 100 = 150.
std::optional<int> CKelCurveExt::WarnLineY(float value, float upper, float lower, int top, int bottom) {
  if (!(value > lower && value < upper)) return std::nullopt;
  const double fraction = (static_cast<double>(value) - lower) / (static_cast<double>(upper) - lower);
  return bottom - static_cast<int>(std::trunc(fraction * (bottom - top)));
}

// Draws the shown lines first and the warning lines after them, so the limits lie on top. The
// limits come from the settings, or from the channel when the settings ask for it and exactly one
// series was drawn.
void CKelCurveExt::DrawAllLines(CurveDrawContext& context) {
  int before = context.counter ? *context.counter : 0;
  const CKelLine* drawnLine = nullptr;  // the line of the one series drawn, when there is one
  bool humidity = false;
  for (const auto& [name, line] : m_lines) {
    if (!line->IsAnySeriesShown()) continue;
    line->Draw(context);
    const int now = context.counter ? *context.counter : 0;
    // A changed counter tells that this line really drew something; a shown line may leave it as
    // it was.
    if (now != before) {
      drawnLine = line;
      if (const auto* th = dynamic_cast<const CKelLineExt*>(line))
        humidity = !th->IsSeriesShown(0) && th->IsSeriesShown(1);
    }
    before = now;
  }
  const int counter = context.counter ? *context.counter : 0;
  // With nothing drawn there are no warning lines either.
  if (counter <= 0 || !context.painter) return;
  const CurveSettings& s = m_param->settings;
  CChannel* channel = nullptr;
  // With several series no single channel could give the limits, so the values from the settings
  // stay in use. They also stay when the line has no channel.
  if (s.WarnLineBaseOnChannel && counter == 1 && drawnLine) channel = GetChannelOf(const_cast<CKelLine*>(drawnLine));
  const auto draw = [&](float value, COLORREF colour) {
    const auto y = WarnLineY(value, context.upper, context.lower, context.top, context.bottom);
    if (!y) return;
    context.painter->setPen(QPen(CurveColour(colour), 1));
    context.painter->drawLine(context.left, *y, context.right, *y);
  };
  if (s.ShowUpperWarnLine) {
    float value = s.UpperWarnLine;
    if (channel) value = humidity ? channel->GetHumiUpperLimit() : channel->GetTempUpperLimit();
    draw(value, s.ColorUpperWarnLine);
  }
  if (s.ShowLowerWarnLine) {
    float value = s.LowerWarnLine;
    if (channel) value = humidity ? channel->GetHumiLowerLimit() : channel->GetTempLowerLimit();
    draw(value, s.ColorLowerWarnLine);
  }
}

// Collects the legends for the given time, decides on the number of columns, and paints the
// legends in name order, column by column. Returns false with a null bitmap when there is no
// legend, when their total height passes 32767, or when the image cannot be created.
bool CKelCurveExt::BuildReadout(QImage& bitmap, int64_t time, int minWidth, int sideMargin, int maxHeight,
                                int maxWidth) {
  struct Legend {
    QImage image;
    COLORREF background = 0;
  };
  std::vector<Legend> legends;  // ascending names (m_lines is ordered by name)
  int widest = 0;
  int64_t height = 0;
  for (const auto& [name, line] : m_lines) {
    if (!line->IsAnySeriesShown()) continue;
    Legend legend;
    if (!line->GetLegendBitmap(legend.image, time, legend.background) || legend.image.isNull()) continue;
    widest = std::max(widest, legend.image.width());
    // Size and height must be read before the move below, which takes the image out of legend.
    height += legend.image.height();
    legends.push_back(std::move(legend));
  }
  if (legends.empty() || height > 32767) {
    bitmap = QImage();
    return false;
  }
  // Columns: a new one starts where the next legend would pass maxHeight, as long as maxWidth
  // holds another column; the legends are then shared out evenly over the columns.
  const int columnWidth = widest + sideMargin;
  const std::size_t n = legends.size();
  std::size_t columns = 1;
  // Three legends of 100 with maxHeight 250 need two columns, since the third would reach 300. The
  // used > 0 test keeps a single legend taller than maxHeight from opening an empty column before
  // itself.
  if (maxHeight > 0 && height > maxHeight) {
    int64_t used = 0;
    for (const Legend& legend : legends) {
      if (used > 0 && used + legend.image.height() > maxHeight) {
        ++columns;
        used = 0;
      }
      used += legend.image.height();
    }
    const std::size_t fit = maxWidth > 0 && columnWidth > 0 ? static_cast<std::size_t>(std::max(1, maxWidth / columnWidth))
                                                            : columns;
    // When maxWidth allows fewer columns than needed, the content grows taller than maxHeight, and
    // the caller has to scroll it.
    columns = std::min({columns, fit, n});
  }
  // Rounded up so that each legend finds a place: 3 legends in 2 columns are split 2 and 1. The
  // loops stop at n, because the last columns can hold fewer or none.
  const std::size_t perColumn = (n + columns - 1) / columns;
  int64_t tallest = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    int64_t h = 0;
    for (std::size_t i = c * perColumn; i < std::min(n, (c + 1) * perColumn); ++i) h += legends[i].image.height();
    tallest = std::max(tallest, h);
  }
  const int width = std::max(minWidth, static_cast<int>(columns) * columnWidth);
  bitmap = QImage(width, static_cast<int>(tallest), QImage::Format_RGB32);
  if (bitmap.isNull()) return false;
  bitmap.fill(kReadoutContentBack);
  QPainter painter(&bitmap);
  // One column keeps the legends centred in the whole width; several are as wide as the widest.
  const int column = columns == 1 ? width : columnWidth;
  const int offset = columns == 1 ? 0 : (width - static_cast<int>(columns) * columnWidth) / 2;
  for (std::size_t c = 0; c < columns; ++c) {
    const int x = offset + static_cast<int>(c) * column;
    int y = 0;
    for (std::size_t i = c * perColumn; i < std::min(n, (c + 1) * perColumn); ++i) {
      const Legend& legend = legends[i];
      painter.fillRect(QRect(x, y, column, legend.image.height()), CurveColour(legend.background));
      // Centred by the widest legend, not its own width, so the legends of a column share one left
      // edge.
      painter.drawImage(QPoint(x + (column - widest) / 2, y), legend.image);
      y += legend.image.height();
      painter.setPen(QPen(QColor(51, 50, 56), 1, Qt::DotLine));
      painter.drawLine(x, y - 1, x + column - 1, y - 1);
    }
  }
  return true;
}

// Refuses a null line and a name already in use, leaving all three maps unchanged. This class does
// not take ownership of the line.
bool CKelCurveExt::AddLine(CKelLine* line, CChannel* channel) {
  if (!line) return false;
  const QString name = line->GetName();
  if (m_lines.count(name)) return false;
  m_lines.emplace(name, line);
  m_byName.insert(name, line);
  m_channels.emplace(line, channel);  // an existing entry stays
  return true;
}

// The channel entry is kept, so the same line object added again has its earlier channel.
bool CKelCurveExt::RemoveLine(const QString& name) {
  m_byName.remove(name);
  return m_lines.erase(name) > 0;
}

// Only forgets the lines; the objects themselves are not deleted here.
void CKelCurveExt::RemoveAllLines() {
  m_lines.clear();
  m_byName.clear();
  m_channels.clear();
}

CKelLine* CKelCurveExt::FindLine(const QString& name) const { return m_byName.value(name, nullptr); }

bool CKelCurveExt::ClearLine(const QString& name) {
  CKelLine* line = FindLine(name);
  if (!line) return false;
  line->Clear();
  return true;
}

void CKelCurveExt::ClearAllLines() {
  for (const auto& [name, line] : m_lines) line->Clear();
}

CChannel* CKelCurveExt::GetChannelOf(CKelLine* line) const {
  auto it = m_channels.find(line);
  return it == m_channels.end() ? nullptr : it->second;
}

QString CKelCurveExt::GetDialogCaption() const { return QStringLiteral("实时曲线参数"); }

// The lock, which may be null, is held only while the settings are copied out and while they are
// applied and saved. It is free while the dialog is open, so a thread that needs it is not held up
// by the user. A cancelled dialog changes nothing and returns false.
bool CKelCurveExt::ShowParameterDialog(QWidget* parent, std::recursive_mutex* lock) {
  CurveSettings block;
  {
    std::unique_lock guard = lock ? std::unique_lock(*lock) : std::unique_lock<std::recursive_mutex>();
    block = m_param->settings;
    block.colorBigGrid = m_param->bigGridPen;
    block.colorSmallGrid = m_param->smallGridPen;
  }
  CDialogHisCurveSet dialog(GetDialogCaption(), parent);
  dialog.SetSettings(block);
  if (RunCurveDialog(dialog) != QDialog::Accepted) return false;
  std::unique_lock guard = lock ? std::unique_lock(*lock) : std::unique_lock<std::recursive_mutex>();
  ApplyCurveSettings(dialog.GetSettings(), *m_param);
  m_param->Save();
  return true;
}

// ---------------------------------------------------------------------------------------------

CKelCurveHistory::CKelCurveHistory(std::unique_ptr<CKelCurveParam> param) : CKelCurveExt(std::move(param)) {}

// The base destructor cannot reach this class's override, so the owned lines must be deleted here.
// The qualified call names that version explicitly.
CKelCurveHistory::~CKelCurveHistory() { CKelCurveHistory::RemoveAllLines(); }

// Takes the earliest first and the latest last time, so lines covering 100 to 500 and 200 to 600
// give 100 to 600. The span matters only when there is no usable range.
void CKelCurveHistory::CalcTimeWindow(int64_t span, int64_t& start, int64_t& end) {
  int64_t s = 0;
  int64_t e = 0;
  for (const auto& [name, line] : m_lines) {
    if (!line->IsAnySeriesShown()) continue;
    const int64_t first = line->GetFirstTime();
    const int64_t last = line->GetLastTime();
    if (s == 0 || first < s) s = first;
    if (e == 0 || last > e) e = last;
  }
  if (e != 0 && e != s) {
    start = s;
    end = e;
    return;
  }
  start = GetNow();
  end = start + span;
}

// Takes ownership in either case: a refused line is deleted at once, so the caller must not use
// the pointer after false.
bool CKelCurveHistory::AddLine(CKelLine* line, CChannel* channel) {
  if (CKelCurveExt::AddLine(line, channel)) return true;
  delete line;
  return false;
}

bool CKelCurveHistory::RemoveLine(const QString& name) {
  CKelLine* line = FindLine(name);
  if (!line) return false;
  CKelCurveExt::RemoveLine(name);
  // Must go before the object is deleted: a later line could get the same address, and AddLine
  // would then keep the old channel for it.
  m_channels.erase(line);
  delete line;
  return true;
}

// Deletes the objects first and then lets the base clear the maps, which hold dangling pointers in
// between.
void CKelCurveHistory::RemoveAllLines() {
  for (const auto& [name, line] : m_lines) {
    line->Clear();
    delete line;
  }
  CKelCurveExt::RemoveAllLines();
}

QString CKelCurveHistory::GetDialogCaption() const { return QStringLiteral("历史曲线参数"); }
