#pragma once
// The frame of a layout page in the main window's MDI area. It owns the page's document and view,
// shows the document's title, and guards the page's closing: nobody logged in while an area
// acquires keeps it open, the view may refuse (it stops the page's acquisition), a modified
// document asks to be saved, and the client server hears that the area was closed.

#include <QMdiSubWindow>

#include <memory>

class CDrawDoc;
class CDrawView;
class QMdiArea;

class CDrawFrame : public QMdiSubWindow {
  Q_OBJECT

 public:
  // Takes the document and makes a view of it the frame's widget. Deleted when it closes.
  explicit CDrawFrame(std::unique_ptr<CDrawDoc> document, QWidget* parent = nullptr);
  // The same with a view of the document made by the caller (a class derived from CDrawView).
  CDrawFrame(std::unique_ptr<CDrawDoc> document, CDrawView* view, QWidget* parent = nullptr);
  ~CDrawFrame() override;

  // What the document template does when a layout file opens: the page's frame in the MDI area,
  // shown, and its view's first update (which saves the file).
  static CDrawFrame* OpenPage(QMdiArea* area, std::unique_ptr<CDrawDoc> document);

  CDrawDoc* GetDocument() const { return m_document.get(); }
  CDrawView* GetActiveView() const { return m_view; }

  // The close request: true when the page may close. Asks its questions through the prompt.
  bool QueryClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<CDrawDoc> m_document;
  CDrawView* m_view = nullptr;
  QMetaObject::Connection m_activation;
};
