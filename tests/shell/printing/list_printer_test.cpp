// The list printer's pages and the logical page: page order over row pages and column groups,
// oversized and hidden columns, pages past the end, empty tables, and a PDF read back.

#include "shell/printing/kel_printer.h"
#include "tests/shell/printing/printing_fixture.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using printingtest::Table;

// A page whose table has room for 40 rows of 10 under the 50 band and a 20 high header.
CPrintInfo Page(int width = 500, int height = 470) {
  CPrintInfo info;
  info.m_rectDraw = QRect(0, 0, width, height);
  return info;
}

TEST(LogicalPage, OneUnitIsOneScreenPixelAtEveryResolution) {
  DLogicalPage page = LogicalPage(96, 96, QSize(794, 1123));
  EXPECT_EQ(page.viewport, QSize(800, 560));
  EXPECT_EQ(page.drawRect, QRect(0, 0, 794, 1123));
  page = LogicalPage(144, 144, QSize(1191, 1684));
  EXPECT_EQ(page.viewport, QSize(1200, 840));
  EXPECT_EQ(page.drawRect, QRect(0, 0, 794, 1122));
  page = LogicalPage(0, 0, QSize(10, 10));  // a device without resolution draws nothing
  EXPECT_TRUE(page.drawRect.isEmpty());
}

TEST(ListPrinter, HundredRowsInTwoColumnGroupsMakeSixPagesInOrder) {
  auto table = Table(100, {200, 200, 200});
  CListPrinter printer;
  printer.SetList(&table);
  CPrintInfo info = Page();
  EXPECT_EQ(printer.GetRowsPerPage(info), 40);
  EXPECT_EQ(printer.GetColumnGroupCount(info), 2);
  EXPECT_EQ(printer.GetPageCount(info), 6);
  const int expected[][2] = {{0, 0}, {0, 2}, {40, 0}, {40, 2}, {80, 0}, {80, 2}};  // first row, first column
  for (int p = 1; p <= 6; ++p) {
    info.m_nCurPage = p;
    EXPECT_EQ(printer.GetFirstRow(info), expected[p - 1][0]) << p;
    EXPECT_EQ(printer.GetFirstColumn(info), expected[p - 1][1]) << p;
  }
  info.m_nCurPage = 9;
  EXPECT_EQ(printer.UpdatePageCount(info), 6);
  EXPECT_EQ(info.m_nCurPage, 6);
}

TEST(ListPrinter, ColumnGroups) {
  struct Case {
    std::vector<int> widths;
    std::vector<int> groups;  // columns per group
  } const cases[] = {
      {{100, 600, 100}, {1, 1, 1}},  // a column wider than the page stands alone
      {{100, 0, 100, 0}, {4}},       // hidden columns take no room
      {{499}, {1}},
      {{250, 249, 1}, {2, 1}},       // the sum must stay below the width
  };
  for (const Case& c : cases) {
    auto table = Table(1, c.widths);
    CListPrinter printer;
    printer.SetList(&table);
    const CPrintInfo info = Page();
    std::vector<int> groups;
    for (int first = 0, n; (n = printer.GetColumnsFitting(500, first)) > 0; first += n) groups.push_back(n);
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(printer.GetColumnGroupCount(info), static_cast<int>(c.groups.size()));
  }
}

TEST(ListPrinter, TablesWithoutRoomOrContentPrintOnePage) {
  struct Case {
    const char* name;
    int rows;
    std::vector<int> widths;
    int rowHeight;
    int pageHeight;
  } const cases[] = {
      {"no rows", 0, {100}, 10, 470},
      {"no columns", 5, {}, 10, 470},
      {"row height 0", 5, {100}, 0, 470},
      {"page too small", 5, {100}, 10, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = Table(c.rows, c.widths);
    table.rowHeight = c.rowHeight;
    CListPrinter printer;
    printer.SetList(&table);
    CPrintInfo info = Page(500, c.pageHeight);
    EXPECT_EQ(printer.GetPageCount(info), 1);
    EXPECT_EQ(printer.GetFirstRow(info), 0);
    EXPECT_EQ(printer.GetFirstColumn(info), 0);
  }
}

TEST(ListPrinter, PdfHoldsTitleTimePageNumbersAndCells) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("list.pdf"));
  // A4 portrait holds about 1040 logical units of height: 100 rows of 30 need several row pages,
  // and 500 + 500 units of columns need two groups on a page about 790 wide.
  auto table = Table(100, {500, 0, 500});
  table.rowHeight = 30;
  table.titles[1] = QStringLiteral("隐藏列");
  CListPrinter printer;
  printer.SetList(&table);
  printer.SetTitle(QStringLiteral("冷库报表"));
  QPrinter pdf(QPrinter::HighResolution);
  pdf.setOutputFormat(QPrinter::PdfFormat);
  pdf.setOutputFileName(file);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  const int pages = RenderPrintable(printer, pdf, 1);
  ASSERT_GT(pages, 2);
  EXPECT_EQ(pages % 2, 0);
  EXPECT_EQ(printingtest::PdfPages(file), pages);
  const QString first = printingtest::PdfText(file, 1);
  EXPECT_TRUE(first.contains(QStringLiteral("冷库报表"))) << first.toStdString();
  EXPECT_TRUE(first.contains(QStringLiteral("打印时间：")));
  EXPECT_TRUE(first.contains(QStringLiteral("第 1 页,共 %1 页").arg(pages)));
  EXPECT_TRUE(first.contains(QStringLiteral("r0c0")));
  EXPECT_FALSE(first.contains(QStringLiteral("r0c2")));  // second group
  EXPECT_FALSE(first.contains(QStringLiteral("隐藏列")));
  const QString second = printingtest::PdfText(file, 2);
  EXPECT_TRUE(second.contains(QStringLiteral("r0c2")));
  EXPECT_TRUE(second.contains(QStringLiteral("第 2 页,共 %1 页").arg(pages)));
  EXPECT_TRUE(printingtest::PdfText(file, 3).contains(QStringLiteral("c0")));
}

// Printing a choice of pages draws those pages of the table and nothing past its last page: a
// range that runs past the end stops there (the table would otherwise draw its last page again).
TEST(ListPrinter, PrintsTheChosenPagesOnly) {
  QTemporaryDir dir;
  auto table = Table(200, {300, 300});
  table.rowHeight = 30;
  CListPrinter printer;
  printer.SetList(&table);
  printer.SetTitle(QStringLiteral("选页"));
  struct Case {
    const char* name;
    QPageRanges pages;
    std::vector<int> printed;  // empty: every page
  };
  auto ranges = [](std::initializer_list<std::pair<int, int>> list) {
    QPageRanges r;
    for (auto [from, to] : list) r.addRange(from, to);
    return r;
  };
  const Case cases[] = {
      {"every page", {}, {}},
      {"2-3", ranges({{2, 3}}), {2, 3}},
      {"1 and 3", ranges({{1, 1}, {3, 3}}), {1, 3}},
      {"past the end", ranges({{3, 99}}), {}},
  };
  int total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    const int drawn = RenderPrintable(printer, pdf, 1, c.pages);
    if (c.pages.isEmpty()) {
      total = drawn;
      ASSERT_GT(total, 3);
      continue;
    }
    std::vector<int> printed = c.printed;
    if (printed.empty()) {
      for (int p = 3; p <= total; ++p) printed.push_back(p);
    }
    ASSERT_EQ(drawn, static_cast<int>(printed.size()));
    ASSERT_EQ(printingtest::PdfPages(file), drawn);
    for (size_t i = 0; i < printed.size(); ++i) {
      EXPECT_TRUE(printingtest::PdfText(file, static_cast<int>(i) + 1)
                      .contains(QStringLiteral("第 %1 页,共 %2 页").arg(printed[i]).arg(total)));
    }
  }
}

TEST(ListPrinter, EmptyTablePrintsOnePageWithItsHeader) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("empty.pdf"));
  auto table = Table(0, {120, 120});
  CListPrinter printer;
  printer.SetList(&table);
  printer.SetTitle(QStringLiteral("空表"));
  QPrinter pdf(QPrinter::HighResolution);
  pdf.setOutputFormat(QPrinter::PdfFormat);
  pdf.setOutputFileName(file);
  EXPECT_EQ(RenderPrintable(printer, pdf, 1), 1);
  const QString text = printingtest::PdfText(file);
  EXPECT_TRUE(text.contains(QStringLiteral("第 1 页,共 1 页"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("列1")));
  EXPECT_TRUE(text.contains(QStringLiteral("空表")));
}

}  // namespace
