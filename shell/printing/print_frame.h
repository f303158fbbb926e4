#pragma once
// The print preview window "打印预览": a top-level window, shown maximised, that previews a
// printable on the application's printer. Its "打印" button prints through the same printable and
// then closes the window; "关闭" or the window's close box close it. The window deletes itself when
// closed and posts WM_PRINT_PREVIEW_CLOSED (1080) to its owner exactly once, so the owner can
// enable itself again. The printable stays the caller's and must outlive the window.

#include <QPointer>
#include <QWidget>

class CKelPrinter;
class QPrintPreviewWidget;
class QPrinter;
class QAction;

class CPrintFrame : public QWidget {
  Q_OBJECT

 public:
  // Creates the window and starts the preview (it is not shown yet: the owner shows it maximised).
  CPrintFrame(CKelPrinter* printable, QObject* owner);
  ~CPrintFrame() override;

  QPrintPreviewWidget* Preview() const { return m_preview; }
  int PageCount() const { return m_pageCount; }
  // The toolbar's commands, as the buttons run them.
  void OnPrint();
  void OnClosePreview();

  QAction* PrintAction() const { return m_printAction; }
  QAction* CloseAction() const { return m_closeAction; }

 private:
  void PaintPreview(QPrinter* printer);

  CKelPrinter* m_printable;
  QPointer<QObject> m_owner;
  int m_closeMessage;
  QPrintPreviewWidget* m_preview;
  QAction* m_printAction;
  QAction* m_closeAction;
  int m_pageCount = 0;
};
