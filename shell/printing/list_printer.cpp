/*
 * Cuts a table into column groups and row pages and draws the piece that the current page number
 * stands for. OnPrint first clamps the page number, then draws the title band and the table below
 * it. No layout is stored: the counts are worked out anew from m_rectDraw and the list's sizes, so
 * counting and drawing agree as long as neither changes in between. The list is not owned and has
 * to outlive the printing.
 */
#include "shell/printing/list_printer.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

QFont MakeFont(const char* family, int height) {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(height);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Text with its top-left corner at (x, y).
void TextOut(QPainter& p, int x, int y, const QString& text) { p.drawText(x, y + p.fontMetrics().ascent(), text); }

}  // namespace

CListPrinter::CListPrinter() : m_bodyFont(MakeFont("宋体", 15)), m_titleFont(MakeFont("Tahoma", 30)) {}

// The true page count is not worked out here: 65535 is an upper bound that RenderPrintable cuts
// down with GetPageCount and OnPrint overwrites.
void CListPrinter::OnBeginPrinting(QPainter&, CPrintInfo& info) {
  info.m_nMinPage = 1;
  info.m_nMaxPage = 65535;
  info.m_nCurPage = 1;
  info.m_nNumPreviewPages = 1;
}

void CListPrinter::OnPrint(QPainter& painter, CPrintInfo& info) {
  // The clamp comes first because the page number printed in the header has to be the one whose
  // rows are drawn.
  UpdatePageCount(info);
  PrintHeaderFooter(painter, info);
  PrintTable(painter, info);
}

int CListPrinter::UpdatePageCount(CPrintInfo& info) {
  info.m_nMaxPage = GetPageCount(info);
  if (info.m_nCurPage > info.m_nMaxPage) info.m_nCurPage = info.m_nMaxPage;
  if (info.m_nCurPage < 1) info.m_nCurPage = 1;
  return info.m_nMaxPage;
}

int CListPrinter::GetRowsPerPage(const CPrintInfo& info) const {
  const int rowHeight = m_list ? m_list->RowHeight() : 0;
  if (rowHeight <= 0) return 0;
  const int room = info.m_rectDraw.height() - m_bottomReserve - m_headerBand - (m_list ? m_list->HeaderHeight() : 0);
  return room > 0 ? room / rowHeight : 0;
}

// The sum has to stay strictly below the page width: on 800 units, columns of 300, 300 and 200
// give a group of two, since 600 + 200 is not below 800.
bool CListPrinter::CanAddColumn(int sum, int width, int c) const {
  if (!m_list || sum >= width || c >= m_list->ColumnCount() || c < 0) return false;
  const int w = m_list->ColumnWidth(c);
  if (sum == 0 && w >= width) return true;  // a column wider than the page gets a group of its own
  return sum + w < width;
}

int CListPrinter::GetColumnsFitting(int width, int first) const {
  if (!CanAddColumn(0, width, first)) return 0;
  int sum = 0;
  int taken = 0;
  for (int c = first; CanAddColumn(sum, width, c); ++c) {
    sum += m_list->ColumnWidth(c);
    ++taken;
  }
  return taken;
}

int CListPrinter::GetWidthFitting(int width, int first) const {
  const int n = GetColumnsFitting(width, first);
  int sum = 0;
  for (int c = first; c < first + n; ++c) sum += m_list->ColumnWidth(c);
  return sum;
}

int CListPrinter::GetColumnGroupCount(const CPrintInfo& info) const {
  const int width = info.m_rectDraw.width();
  int groups = 0;
  for (int first = 0;;) {
    // A group takes at least one column while any are left, so the loop ends; a width of 0 or less
    // gives no group.
    const int n = GetColumnsFitting(width, first);
    if (n == 0) break;
    first += n;
    ++groups;
  }
  return groups;
}

int CListPrinter::GetPageCount(const CPrintInfo& info) const {
  const int groups = GetColumnGroupCount(info);
  const int rowsPerPage = GetRowsPerPage(info);
  const int items = m_list ? m_list->RowCount() : 0;
  if (groups == 0 || rowsPerPage == 0 || items == 0) return 1;
  // Row pages are rounded up: 100 rows at 24 a page make (100 + 23) / 24 = 5, and two column
  // groups make 10 pages.
  return groups * ((items + rowsPerPage - 1) / rowsPerPage);
}

int CListPrinter::GetRowPage(const CPrintInfo& info) const {
  const int groups = std::max(GetColumnGroupCount(info), 1);
  return (info.m_nCurPage - 1) / groups;
}

int CListPrinter::GetFirstRow(CPrintInfo& info) {
  // Clamps m_nCurPage in the caller's info too. With two groups, page 4 gives row page 3 / 2 = 1,
  // so at 24 rows a page it starts at row 24.
  UpdatePageCount(info);
  return GetRowPage(info) * GetRowsPerPage(info);
}

int CListPrinter::GetFirstColumn(CPrintInfo& info) {
  UpdatePageCount(info);
  const int groups = GetColumnGroupCount(info);
  if (groups == 0) return 0;
  const int group = (info.m_nCurPage - 1) % groups;
  int first = 0;
  // Groups differ in their number of columns, so the start is found by walking over the groups
  // before it.
  for (int g = 0; g < group; ++g) first += GetColumnsFitting(info.m_rectDraw.width(), first);
  return first;
}

void CListPrinter::PrintHeaderFooter(QPainter& painter, CPrintInfo& info) {
  const QRect& r = info.m_rectDraw;
  const QFont previous = painter.font();
  painter.setFont(m_titleFont);
  const int titleWidth = painter.fontMetrics().horizontalAdvance(m_title);
  TextOut(painter, (r.right() + 1 - r.left() - titleWidth) / 2, 0, m_title);

  painter.setFont(m_bodyFont);
  const QString time = QStringLiteral("打印时间：%1")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  TextOut(painter, 0, m_headerBand - painter.fontMetrics().height(), time);

  // The page number is measured and drawn in the font the painter came with, so that font has to
  // be back before fontMetrics() is read.
  painter.setFont(previous);
  const QString page = QStringLiteral("第 %1 页,共 %2 页").arg(info.m_nCurPage).arg(GetPageCount(info));
  const QFontMetrics fm = painter.fontMetrics();
  TextOut(painter, r.right() + 1 - fm.horizontalAdvance(page), m_headerBand - fm.height(), page);
}

void CListPrinter::PrintTable(QPainter& painter, CPrintInfo& info) {
  if (!m_list) return;
  const QRect& r = info.m_rectDraw;
  const int rowHeight = m_list->RowHeight();
  const int headerHeight = m_list->HeaderHeight();
  const int firstRow = GetFirstRow(info);
  const int firstColumn = GetFirstColumn(info);
  const int rowsPerPage = GetRowsPerPage(info);
  const int columns = GetColumnsFitting(r.width(), firstColumn);
  const QFont previous = painter.font();
  painter.setFont(m_list->Font());
  painter.setBackgroundMode(Qt::TransparentMode);
  int x = 0;
  for (int c = firstColumn; c < firstColumn + columns; ++c) {
    const int width = m_list->ColumnWidth(c);
    const bool last = c == firstColumn + columns - 1;
    // A hidden or very thin column draws nothing, but it still counts in the group and moves x by
    // its width.
    if (width > 2) {
      int y = m_headerBand;
      DrawHeaderCellBack(painter, x, y, width, headerHeight);
      DrawHeaderCellText(painter, x, y, width, headerHeight, m_list->ColumnTitle(c).left(256));
      if (last) DrawRowEnd(painter, info, x + width, y, headerHeight);
      DrawHeaderCellFrame(painter, x, y, width, headerHeight);
      y += headerHeight;
      const int items = m_list->RowCount();
      for (int row = firstRow; row < items && row < firstRow + rowsPerPage; ++row) {
        DrawCellBack(painter, x, y, width, rowHeight);
        DrawCellText(painter, x, y, width, rowHeight, m_list->CellText(row, c));
        // The fill wipes text that ran past the last column. It has to come before the frame,
        // whose right line lies at x + width, where the fill starts.
        if (last) DrawRowEnd(painter, info, x + width, y, rowHeight);
        DrawCellFrame(painter, x, y, width, rowHeight);
        y += rowHeight;
      }
    }
    x += width;
  }
  painter.setFont(previous);
}

void CListPrinter::DrawHeaderCellBack(QPainter& p, int x, int y, int width, int height) {
  p.fillRect(QRect(x, y, width, height), Qt::white);
}

void CListPrinter::DrawHeaderCellText(QPainter& p, int x, int y, int, int height, const QString& text) {
  TextOut(p, x + 3, y + (height - p.fontMetrics().height()) / 2, text);
}

void CListPrinter::DrawHeaderCellFrame(QPainter& p, int x, int y, int width, int height) {
  p.drawLine(x, y, x + width, y);
  p.drawLine(x + width, y, x + width, y + height);
  p.drawLine(x + width, y + height, x, y + height);
  p.drawLine(x, y + height, x, y);
}

void CListPrinter::DrawCellBack(QPainter& p, int x, int y, int width, int height) { DrawHeaderCellBack(p, x, y, width, height); }

void CListPrinter::DrawCellText(QPainter& p, int x, int y, int width, int height, const QString& text) {
  DrawHeaderCellText(p, x, y, width, height, text);
}

void CListPrinter::DrawCellFrame(QPainter& p, int x, int y, int width, int height) {
  DrawHeaderCellFrame(p, x, y, width, height);
}

void CListPrinter::DrawRowEnd(QPainter& p, const CPrintInfo& info, int x, int y, int height) {
  // QRect::right() is left + width - 1, hence the + 1. A column wider than the page leaves right
  // below x, and nothing is filled.
  const int right = info.m_rectDraw.right() + 1;
  if (right > x) p.fillRect(QRect(x, y, right - x, height), Qt::white);
}
