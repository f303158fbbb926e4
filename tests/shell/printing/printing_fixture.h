#pragma once
// What the printing tests share: a table held in vectors, a printer source that prints into PDF
// files, and the texts, page count and page images of a PDF read back with poppler's tools.

#include "shell/printing/list_printer.h"
#include "shell/printing/printer_source.h"

#include <QFont>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <vector>

namespace printingtest {

struct TableStandIn : ITableSource {
  std::vector<QString> titles;
  std::vector<int> widths;
  std::vector<QStringList> rows;
  int rowHeight = 10;
  int headerHeight = 20;
  int ColumnCount() const override { return static_cast<int>(titles.size()); }
  QString ColumnTitle(int c) const override { return titles.at(static_cast<size_t>(c)); }
  int ColumnWidth(int c) const override { return widths.at(static_cast<size_t>(c)); }
  int RowCount() const override { return static_cast<int>(rows.size()); }
  QString CellText(int r, int c) const override { return rows.at(static_cast<size_t>(r)).value(c); }
  int RowHeight() const override { return rowHeight; }
  int HeaderHeight() const override { return headerHeight; }
  QFont Font() const override {
    QFont font(QStringLiteral("WenQuanYi Zen Hei"));
    font.setPixelSize(12);
    return font;
  }
};

// A table of `rows` rows and one column per width; cell (r, c) reads "r<r>c<c>".
inline TableStandIn Table(int rows, std::vector<int> widths) {
  TableStandIn t;
  t.widths = std::move(widths);
  for (size_t c = 0; c < t.widths.size(); ++c) t.titles.push_back(QStringLiteral("列%1").arg(c));
  for (int r = 0; r < rows; ++r) {
    QStringList row;
    for (size_t c = 0; c < t.widths.size(); ++c) row << QStringLiteral("r%1c%2").arg(r).arg(c);
    t.rows.push_back(row);
  }
  return t;
}

// Printers named in `names`; selecting one makes the printer write PDF into `file`.
class PdfPrinterSource : public IPrinterSource {
 public:
  explicit PdfPrinterSource(QString file, QStringList names = {QStringLiteral("PDF 打印机")})
      : file_(std::move(file)), names_(std::move(names)) {
    SetPrinterSource(this);
  }
  ~PdfPrinterSource() override { SetPrinterSource(nullptr); }
  QStringList PrinterNames() override { return names_; }
  bool SelectPrinter(const QString& name, QPrinter& printer) override {
    selected << name;
    if (!names_.contains(name) || refuse) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file_);
    return true;
  }
  bool ConfirmPrint(QPrinter& printer, QWidget*, DPrintPages& pages) override {
    ++confirmations;
    offered = pages;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file_);
    if (choose) choose(printer);
    pages.pageSet = pageSet;
    return confirm;
  }
  QStringList selected;
  int confirmations = 0;
  DPrintPages offered;
  // What the user chooses in the print dialog (its range), when set.
  std::function<void(QPrinter&)> choose;
  EPageSet pageSet = EPageSet::kAll;  // the "页面组" chosen
  bool confirm = true;
  bool refuse = false;

 private:
  QString file_;
  QStringList names_;
};

inline QString Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}
inline int PdfPages(const QString& file) {
  for (const QString& line : Run(QStringLiteral("pdfinfo"), {file}).split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("Pages:"))) return line.mid(6).trimmed().toInt();
  }
  return -1;
}
// The text of one page (from 1), or of every page when page is 0.
inline QString PdfText(const QString& file, int page = 0) {
  QStringList args{QStringLiteral("-layout")};
  if (page > 0) args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
  args << file << QStringLiteral("-");
  return Run(QStringLiteral("pdftotext"), args);
}

// The size of the first page in points, as pdfinfo reads it ("Page size: 595.276 x 841.89 pts").
inline QSizeF PdfPageSize(const QString& file) {
  for (const QString& line : Run(QStringLiteral("pdfinfo"), {file}).split(QLatin1Char('\n'))) {
    if (!line.startsWith(QStringLiteral("Page size:"))) continue;
    const QStringList parts = line.mid(10).simplified().split(QLatin1Char(' '));
    if (parts.size() >= 3) return QSizeF(parts[0].toDouble(), parts[2].toDouble());
  }
  return {};
}

// One page (from 1) rendered at 96 dpi, so one pixel is one logical unit of the page.
inline QImage PdfPageImage(const QString& file, int page) {
  const QString prefix = file + QStringLiteral("-page%1").arg(page);
  Run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-f"), QString::number(page),
                                   QStringLiteral("-l"), QString::number(page), QStringLiteral("-png"),
                                   QStringLiteral("-singlefile"), file, prefix});
  return QImage(prefix + QStringLiteral(".png"));
}
// Pixels of `image` inside `area` whose colour is within `tolerance` of `colour` in every channel.
inline int CountColour(const QImage& image, const QRect& area, QColor colour, int tolerance = 40) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance) {
        ++n;
      }
    }
  }
  return n;
}

// The smallest rectangle holding every pixel of `image` that is not white.
inline QRect InkBounds(const QImage& image) {
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 250) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

}  // namespace printingtest
