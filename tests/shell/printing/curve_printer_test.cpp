// The curve printer: the history chart of a curve window on exactly one page, with the owner's
// title, its lines in their colours at their values' heights; printed into PDF and read back.

#include "core/curves/history_curve.h"
#include "shell/curves/kel_curve.h"
#include "shell/curves/kel_curve_wnd.h"
#include "shell/printing/curve_printer.h"
#include "shell/printing/print_frame.h"
#include "tests/shell/printing/printing_fixture.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kBlue = 0x00FF0000;

// The mean y of the pixels near `colour`; -1 when there are none.
double MeanY(const QImage& image, QColor colour) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 40 && std::abs(c.green() - colour.green()) <= 40 &&
          std::abs(c.blue() - colour.blue()) <= 40) {
        sum += y;
        ++n;
      }
    }
  }
  return n ? sum / n : -1;
}

class CurvePrinterTest : public testing::Test {
 protected:
  // Two channels over an hour: "低" in red at 20, "高" in blue at 40, humidity hidden.
  void AddLines() {
    for (int i = 0; i <= 60; ++i) {
      for (const auto& [name, colour, value] : {std::tuple{"低", kRed, 20.0f}, std::tuple{"高", kBlue, 40.0f}}) {
        DHistoryCurveRow row;
        row.lineName = QString::fromUtf8(name);
        row.time = 1714528800 + i * 60;
        row.temperature = value;
        row.temperatureColour = colour;
        row.temperatureUnit = QStringLiteral("℃");
        row.showHumidity = 0;
        window.AddHistoryPoint(row);
      }
    }
  }
  int Print(const QString& file) {
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(file);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    return RenderPrintable(printer, pdf, 1);
  }

  testsupport::ProgramFolder folder;
  QTemporaryDir dir;
  CKelCurveHistoryWnd window;
  CCurvePrinter printer;
};

TEST_F(CurvePrinterTest, PrintsTheChartOnOnePageWithTitleAndLines) {
  AddLines();
  printer.SetCurveWnd(&window);
  printer.SetTitle(QStringLiteral("冷库曲线"));
  const QString file = dir.filePath(QStringLiteral("curve.pdf"));
  ASSERT_EQ(Print(file), 1);
  EXPECT_EQ(printingtest::PdfPages(file), 1);
  const QString text = printingtest::PdfText(file);
  EXPECT_TRUE(text.contains(QStringLiteral("冷库曲线"))) << text.toStdString();
  const QImage page = printingtest::PdfPageImage(file, 1);
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(printingtest::CountColour(page, page.rect(), Qt::red), 100);
  EXPECT_GT(printingtest::CountColour(page, page.rect(), Qt::blue), 100);
  // The higher value is drawn higher up the page.
  EXPECT_LT(MeanY(page, Qt::blue), MeanY(page, Qt::red));
  // The chart fills the page's width: the lines run over most of it, not the window's size.
  int left = page.width(), right = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) {
      if (printingtest::CountColour(page, QRect(x, y, 1, 1), Qt::red) == 1) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  EXPECT_GT(right - left, page.width() / 2);
}

TEST_F(CurvePrinterTest, PageRangeIsOnePageWhateverItWasAndAnEmptyChartPrintsNoLines) {
  printer.SetCurveWnd(&window);
  printer.SetTitle(QStringLiteral("空曲线"));
  CPrintInfo info;
  info.m_nMinPage = 3;
  info.m_nMaxPage = 9;
  info.m_nCurPage = 5;
  info.m_nNumPreviewPages = 2;
  QImage image(10, 10, QImage::Format_RGB32);
  QPainter painter(&image);
  printer.OnBeginPrinting(painter, info);
  painter.end();
  EXPECT_EQ(info.m_nMinPage, 1);
  EXPECT_EQ(info.m_nMaxPage, 1);
  EXPECT_EQ(info.m_nCurPage, 1);
  EXPECT_EQ(info.m_nNumPreviewPages, 1);

  const QString file = dir.filePath(QStringLiteral("empty.pdf"));
  ASSERT_EQ(Print(file), 1);
  EXPECT_TRUE(printingtest::PdfText(file).contains(QStringLiteral("空曲线")));
  const QImage page = printingtest::PdfPageImage(file, 1);
  ASSERT_FALSE(page.isNull());
  EXPECT_EQ(printingtest::CountColour(page, page.rect(), Qt::red), 0);

  // Without a window the page stays blank.
  printer.SetCurveWnd(nullptr);
  ASSERT_EQ(Print(file), 1);
  EXPECT_FALSE(printingtest::PdfText(file).contains(QStringLiteral("空曲线")));
}

// The preview of the curve shows one page, and printing from it writes that page.
TEST_F(CurvePrinterTest, PreviewShowsOnePageAndPrintsIt) {
  const QString file = dir.filePath(QStringLiteral("preview.pdf"));
  printingtest::PdfPrinterSource source(file);
  ASSERT_TRUE(SelectDefaultPrinter());
  AddLines();
  printer.SetCurveWnd(&window);
  printer.SetTitle(QStringLiteral("预览曲线"));
  QPointer<CPrintFrame> frame = new CPrintFrame(&printer, nullptr);
  frame->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->PageCount(), 1);
  frame->PrintAction()->trigger();
  for (int i = 0; i < 5 && frame; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(printingtest::PdfPages(file), 1);
  EXPECT_TRUE(printingtest::PdfText(file).contains(QStringLiteral("预览曲线")));
}

}  // namespace
