#pragma once
// The print preview window "打印预览": a top-level window, shown maximised, that previews a
// printable on the application's printer, one page at a time, each page drawn when it is shown. Its "打印" button prints through the same printable and
// then closes the window; "关闭" or the window's close box close it. The window deletes itself when
// closed and posts WM_PRINT_PREVIEW_CLOSED (1080) to its owner exactly once, so the owner can
// enable itself again. The printable stays the caller's and must outlive the window. Printing
// draws the pages one after the other straight onto the printer: those the print dialog chose
// (every page, the pages from .. to, or "当前页", the page the preview shows), all of them or the
// odd or even ones ("页面组"), on the paper the preview shows unless the user chose another in
// the dialog (the pages are then laid out again for it). Pages chosen past the last, or a page set
// that leaves none, are refused with a box naming the page count, and the preview stays. A job the
// spooler refuses (the queue is gone or refuses jobs) or that fails is told in a box, "打印失败:
// <queue>: <reason>", and the preview stays.

#include <QPointer>
#include <QWidget>

class CKelPrinter;
class CPagePreview;
class QPrinter;
class QAction;

class CPrintFrame : public QWidget {
  Q_OBJECT

 public:
  // Creates the window and starts the preview (it is not shown yet: the owner shows it maximised).
  CPrintFrame(CKelPrinter* printable, QObject* owner);
  ~CPrintFrame() override;

  CPagePreview* Preview() const { return m_preview; }
  int PageCount() const;
  // The toolbar's commands, as the buttons run them.
  void OnPrint();
  void OnClosePreview();

  QAction* PrintAction() const { return m_printAction; }
  QAction* CloseAction() const { return m_closeAction; }

 private:
  CKelPrinter* m_printable;
  QPointer<QObject> m_owner;
  int m_closeMessage;
  CPagePreview* m_preview;
  QAction* m_printAction;
  QAction* m_closeAction;
};
