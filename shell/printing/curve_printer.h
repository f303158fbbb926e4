#pragma once
// The printable history chart: the curve window's chart drawn on one page, over the page's whole
// drawing rectangle, with the owner's title. The chart is drawn under the window's lock, since the
// window's worker and the query workers change it on their own threads.

#include "shell/printing/kel_printer.h"

#include <QString>

class CKelCurveWnd;

class CCurvePrinter : public CKelPrinter {
 public:
  void SetTitle(const QString& title) { m_title = title; }
  QString GetTitle() const { return m_title; }
  // The window whose chart prints (not owned); null prints an empty page.
  void SetCurveWnd(CKelCurveWnd* window) { m_curveWnd = window; }
  CKelCurveWnd* GetCurveWnd() const { return m_curveWnd; }

  void OnPrint(QPainter& painter, CPrintInfo& info) override;
  void OnPreparePrinting(CPrintInfo&) override {}
  void OnEndPrinting(QPainter&, CPrintInfo&) override {}
  // Always one page.
  void OnBeginPrinting(QPainter& painter, CPrintInfo& info) override;

 private:
  CKelCurveWnd* m_curveWnd = nullptr;
  QString m_title;
};
