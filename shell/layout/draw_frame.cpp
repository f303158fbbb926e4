/*
 * Puts one layout document and its view into an MDI child window and decides whether that window
 * may close. The constructor links the document's title and the window's activation to frame and
 * view, and OpenPage runs the view's first update only after the frame is in the area and shown. A
 * close event passes through QueryClose, where each refusal returns before the client server is
 * notified, so that notice goes out only for a page that is allowed to close.
 */
#include "shell/layout/draw_frame.h"

#include "platform/prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_hooks.h"

#include <QCloseEvent>
#include <QMdiArea>

using platform::Prompt;

CDrawFrame::CDrawFrame(std::unique_ptr<CDrawDoc> document, QWidget* parent)
    : CDrawFrame(std::move(document), nullptr, parent) {}

CDrawFrame::CDrawFrame(std::unique_ptr<CDrawDoc> document, CDrawView* view, QWidget* parent)
    : QMdiSubWindow(parent), m_document(std::move(document)) {
  setAttribute(Qt::WA_DeleteOnClose);
  m_view = view ? view : new CDrawView(m_document.get());
  setWidget(m_view);
  setWindowTitle(m_document->GetTitle());
  connect(m_document.get(), &CDrawDoc::TitleChanged, this, &QWidget::setWindowTitle);
  const auto activation = [this](Qt::WindowStates before, Qt::WindowStates now) {
    // The exclusive or keeps only changes of the active bit, so minimising or maximising alone
    // does not reach the view.
    if (m_view && ((before ^ now) & Qt::WindowActive)) {
      m_view->OnActivateView(now.testFlag(Qt::WindowActive));
    }
  };
  m_activation = connect(this, &QMdiSubWindow::windowStateChanged, this, activation);
}

CDrawFrame::~CDrawFrame() {
  // The base class still reports state changes while it is destroyed; this part is gone by then.
  disconnect(m_activation);
  // The view goes first: it still refers to the document while it is destroyed.
  delete m_view;
  m_view = nullptr;
}

CDrawFrame* CDrawFrame::OpenPage(QMdiArea* area, std::unique_ptr<CDrawDoc> document) {
  if (!area || !document) return nullptr;
  auto* frame = new CDrawFrame(std::move(document));
  area->addSubWindow(frame);
  frame->show();
  frame->GetActiveView()->OnInitialUpdate();
  return frame;
}

bool CDrawFrame::QueryClose() {
  if (LayoutUsers().GetCurrentUserType() == kUserNobody && LayoutAcquisition().IsAnyAreaAcquiring()) {
    Prompt::Message(QStringLiteral("请选登录!"));
    return false;
  }
  if (m_view && m_view->OnQueryCloseLayout() == 0) return false;
  const QString areaName = m_document->GetAreaName();
  if (m_document->IsModified()) {
    const auto answer = Prompt::Message(QStringLiteral("是否保存对 %1 的更改?").arg(areaName), Prompt::kWarning,
                                        Prompt::kYesNoCancel);
    // Cancel and a failed save keep the page open; No goes on and closes without writing the
    // changes.
    if (answer == Prompt::kAnswerCancel) return false;
    if (answer == Prompt::kAnswerYes && !m_document->DoFileSave()) return false;
  }
  LayoutClientServer().NotifyAreaClosed(areaName);
  return true;
}

void CDrawFrame::closeEvent(QCloseEvent* event) {
  if (!QueryClose()) {
    event->ignore();
    return;
  }
  QMdiSubWindow::closeEvent(event);
}
