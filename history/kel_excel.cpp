/*
 * Builds a workbook in memory and saves it in one go. The calls go in order: Open, CreateTable,
 * AddRow with FlushRows as often as needed, then Close. Close does not flush, so rows still queued
 * at that point are discarded.
 */
#include "history/kel_excel.h"

CKelExcel::~CKelExcel() { Abandon(); }

bool CKelExcel::Open(const QString& path, const QString& sheet) {
  Abandon();
  m_path = path;
  m_sheet = sheet;
  m_book = std::make_unique<platform::XlsWriter>();
  m_error.clear();
  return true;
}

bool CKelExcel::CreateTable(const QStringList& titles) {
  if (!m_book) {
    m_error = QStringLiteral("工作簿未打开!");
    return false;
  }
  if (titles.size() > platform::XlsWriter::kMaxColumns) {
    m_error = QStringLiteral("列数超过256列!");
    return false;
  }
  if (!m_book->AddSheet(m_sheet) || !m_book->AddRow(titles)) {
    m_error = m_book->LastError();
    return false;
  }
  m_titles = titles;
  m_rowCounter = 1;
  return true;
}

void CKelExcel::AddRow(const QStringList& cells) { m_queue.push_back(cells); }

bool CKelExcel::FlushRows() {
  if (!m_book || m_book->SheetCount() == 0) {
    m_error = QStringLiteral("工作表未创建!");
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // Only accepted rows leave the queue: if the third of five is refused, two are removed and three
  // stay, in order.
  for (; done < m_queue.size(); ++done) {
    if (!m_book->AddRow(m_queue[done])) {
      m_error = m_book->LastError();
      ok = false;
      break;
    }
    ++m_rowCounter;
  }
  m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(done));
  return ok;
}

// The workbook is dropped even when saving fails, so a retry has to start again from Open. Closing
// when nothing is open counts as success.
bool CKelExcel::Close() {
  if (!m_book) return true;
  const bool ok = m_book->Save(m_path);
  if (!ok) m_error = m_book->LastError();
  m_book.reset();
  m_titles.clear();
  m_queue.clear();
  return ok;
}

void CKelExcel::Abandon() {
  m_book.reset();
  m_titles.clear();
  m_queue.clear();
}
