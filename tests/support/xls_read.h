#pragma once
// Reads an .xls workbook back with libfreexl (an independent reader): every sheet's name and its
// rows of cell texts (an empty cell gives an empty text). Header-only; the test that includes it links freexl.

#include <QString>
#include <QStringList>

#include <freexl.h>

#include <utility>
#include <vector>

namespace testsupport {

struct XlsSheet {
  QString name;
  std::vector<QStringList> rows;
};

// False when freexl cannot open or read the file.
inline bool ReadXls(const QString& path, std::vector<XlsSheet>& sheets) {
  sheets.clear();
  const void* handle = nullptr;
  if (freexl_open(path.toLocal8Bit().constData(), &handle) != FREEXL_OK) return false;
  unsigned int count = 0;
  bool ok = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) == FREEXL_OK;
  for (unsigned short s = 0; ok && s < count; ++s) {
    XlsSheet sheet;
    const char* name = nullptr;
    ok = freexl_get_worksheet_name(handle, s, &name) == FREEXL_OK && freexl_select_active_worksheet(handle, s) == FREEXL_OK;
    if (!ok) break;
    sheet.name = QString::fromUtf8(name);
    unsigned int rows = 0;
    unsigned short columns = 0;
    ok = freexl_worksheet_dimensions(handle, &rows, &columns) == FREEXL_OK;
    for (unsigned int r = 0; ok && r < rows; ++r) {
      QStringList row;
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue cell;
        if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) {
          ok = false;
          break;
        }
        if (cell.type == FREEXL_CELL_TEXT || cell.type == FREEXL_CELL_SST_TEXT) {
          row.append(QString::fromUtf8(cell.value.text_value));
        } else if (cell.type == FREEXL_CELL_NULL) {
          row.append(QString());  // an empty cell
        } else {
          row.append(QStringLiteral("<other>"));
        }
      }
      sheet.rows.push_back(row);
    }
    sheets.push_back(std::move(sheet));
  }
  freexl_close(handle);
  return ok;
}

}  // namespace testsupport
