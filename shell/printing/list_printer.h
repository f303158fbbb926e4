#pragma once
// The printable table: a title, the print time and "第 n 页,共 m 页" above a table of the source's
// columns and rows. Columns that do not fit the page's width go to further column groups; rows
// that do not fit its height go to further pages. Page p shows row page (p - 1) / G and column
// group (p - 1) mod G (G groups): all column groups of the first rows come first.
// A table without rows or columns, or a page too small for one row, prints one page with the
// title, the print time and the header.

#include "shell/printing/kel_printer.h"

#include <QFont>
#include <QString>

// What the list printer reads of a table (a report list).
class ITableSource {
 public:
  virtual ~ITableSource() = default;
  virtual int ColumnCount() const = 0;
  virtual QString ColumnTitle(int column) const = 0;
  virtual int ColumnWidth(int column) const = 0;  // 0 for a hidden column
  virtual int RowCount() const = 0;
  virtual QString CellText(int row, int column) const = 0;
  virtual int RowHeight() const = 0;
  virtual int HeaderHeight() const = 0;
  virtual QFont Font() const = 0;
};

class CListPrinter : public CKelPrinter {
 public:
  CListPrinter();

  void SetTitle(const QString& title) { m_title = title; }
  QString GetTitle() const { return m_title; }
  void SetList(const ITableSource* list) { m_list = list; }

  void OnPrint(QPainter& painter, CPrintInfo& info) override;
  void OnPreparePrinting(CPrintInfo&) override {}
  void OnEndPrinting(QPainter&, CPrintInfo&) override {}
  void OnBeginPrinting(QPainter& painter, CPrintInfo& info) override;

  virtual void PrintHeaderFooter(QPainter& painter, CPrintInfo& info);
  virtual void PrintTable(QPainter& painter, CPrintInfo& info);
  // Sets the maximum page to the page count and keeps the current page within 1 and it.
  int UpdatePageCount(CPrintInfo& info);
  int GetFirstRow(CPrintInfo& info);
  int GetFirstColumn(CPrintInfo& info);
  int GetPageCount(const CPrintInfo& info) const override;
  // 0 when the page has no room for a row.
  int GetRowsPerPage(const CPrintInfo& info) const;
  int GetColumnGroupCount(const CPrintInfo& info) const;
  int GetRowPage(const CPrintInfo& info) const;
  int GetColumnsFitting(int pageWidth, int firstColumn) const;
  bool CanAddColumn(int widthSoFar, int pageWidth, int column) const;
  int GetWidthFitting(int pageWidth, int firstColumn) const;

 protected:
  virtual void DrawHeaderCellBack(QPainter& p, int x, int y, int width, int height);
  virtual void DrawHeaderCellText(QPainter& p, int x, int y, int width, int height, const QString& text);
  virtual void DrawHeaderCellFrame(QPainter& p, int x, int y, int width, int height);
  virtual void DrawCellBack(QPainter& p, int x, int y, int width, int height);
  virtual void DrawCellText(QPainter& p, int x, int y, int width, int height, const QString& text);
  virtual void DrawCellFrame(QPainter& p, int x, int y, int width, int height);
  virtual void DrawRowEnd(QPainter& p, const CPrintInfo& info, int x, int y, int height);

  QFont m_bodyFont;
  QFont m_titleFont;
  QString m_title;
  const ITableSource* m_list = nullptr;
  int m_headerBand = 50;
  int m_bottomReserve = 0;
};
