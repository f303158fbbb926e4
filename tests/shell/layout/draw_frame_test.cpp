// The frame of a layout page: its title follows the document, and its close request keeps the
// page open when nobody is logged in while an area acquires, when the view refuses, or when the
// user cancels the save question; otherwise the client server hears of the closed area.

#include "core/model/channel_models.h"
#include "core/model/model_classes.h"
#include "platform/prompt.h"
#include "shell/layout/draw_doc.h"
#include "shell/layout/draw_frame.h"
#include "shell/layout/draw_view.h"
#include "shell/layout/layout_file.h"
#include "shell/layout/layout_hooks.h"
#include "shell/layout/screen_size.h"

#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QPointer>

#include <gtest/gtest.h>

using platform::Prompt;
using platform::Rect;
using platform::RecordingPrompt;

namespace {

// The type can be changed in the middle of a test; GetCurrentUserType reads it afresh on each
// call. It starts with nobody logged in.
class FixedUser : public ILayoutUsers {
 public:
  int GetCurrentUserType() const override { return type; }
  int type = kUserNobody;
};

class Acquisition : public ILayoutAcquisition {
 public:
  bool IsAnyAreaAcquiring() const override { return acquiring; }
  bool acquiring = false;
};

class ClientServer : public ILayoutClientServer {
 public:
  // Keeps the names in a list, so a test sees a missing or repeated notification as well as a
  // wrong name.
  void NotifyAreaClosed(const QString& area) override { closed << area; }
  QStringList closed;
};

// A view whose page refuses to close, as an acquiring page whose user cancels does.
class RefusingView : public CDrawView {
 public:
  using CDrawView::CDrawView;
  // The count tells a close that the view refused from one that ended before the view was asked.
  // An answer of 0 refuses; SetUp sets 1, which lets the close go on.
  int OnQueryCloseLayout() override {
    ++asked;
    return answer;
  }
  int asked = 0;
  int answer = 0;
};

class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterModelClasses();
    SetLayoutScreenSize(QSize(800, 400));
    // The hooks hold pointers to members of this fixture, so TearDown has to clear them before the
    // members go. The empty second slot is the database.
    SetLayoutHooks({&user, nullptr, &acquisition, &clients});
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("Config"))));
    auto doc = std::make_unique<CDrawDoc>();
    doc->SetPathName(folder.file(QStringLiteral("Config/库A")));
    auto* device = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("21"), QStringLiteral("一号"), 3);
    channel = new CChannelQX530_TH(Rect(0, 0, 150, -80), 1, QStringLiteral("一号-CH01"), device);
    channel->SetDocument(doc.get());
    device->AddChannel(channel);
    doc->GetDeviceList().AddDevice(device);
    // The raw pointer has to be taken before std::move empties doc below.
    document = doc.get();
    view = new RefusingView(document);
    view->answer = 1;
    frame = new CDrawFrame(std::move(doc), view);
    area.addSubWindow(frame);
    area.resize(900, 700);
    area.show();
    frame->show();
    frame->resize(880, 680);  // the whole page fits: moves are not clamped
  }
  void TearDown() override {
    // Close may have deleted the frame already. The QPointer is then null and the delete does
    // nothing. Otherwise the frame goes here, while the hooks and the screen size are still in
    // place.
    delete frame.data();
    SetLayoutScreenSize(QSize());
    SetLayoutHooks({});
  }

  // Closes the frame and lets a deleted frame go.
  bool Close() {
    const bool closed = frame->close();
    // A deletion requested with deleteLater waits for the event loop, which does not run in these
    // tests. Sending the deferred deletes by hand lets a test check frame.isNull() right after the
    // close.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closed;
  }

  // The move acts on the selected tiles, so the tile is selected first. With the grid of a new
  // document one step to the right takes its left edge from 0 to 10.
  void MoveTileRight() {
    channel->Select(1);
    view->MoveSelection(1, 0);
  }

  testsupport::ProgramFolder folder;
  FixedUser user;
  Acquisition acquisition;
  ClientServer clients;
  RecordingPrompt prompt;
  QMdiArea area;
  CDrawDoc* document = nullptr;
  CChannel* channel = nullptr;
  RefusingView* view = nullptr;
  // A QPointer turns null when the frame is destroyed, which is how the tests tell a closed page
  // from one kept open.
  QPointer<CDrawFrame> frame;
};

TEST_F(FrameTest, TitleFollowsTheDocument) {
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("库A"));
  EXPECT_EQ(frame->GetDocument(), document);
  EXPECT_EQ(frame->GetActiveView(), view);
  EXPECT_TRUE(view->IsActiveView());
  // The mark on the title needs an administrator; an operator's move leaves the document
  // unmodified.
  user.type = kUserAdministrator;
  MoveTileRight();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("库A*"));
  ASSERT_TRUE(document->DoFileSave());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("库A"));
}

TEST_F(FrameTest, NobodyLoggedInWhileAnAreaAcquiresKeepsThePageOpen) {
  acquisition.acquiring = true;
  EXPECT_FALSE(Close());
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{QStringLiteral("请选登录!")});
  // The login check comes first: the view was never asked, although it would have agreed.
  EXPECT_EQ(view->asked, 0);
  EXPECT_TRUE(clients.closed.isEmpty());

  // Logged in, the page closes.
  user.type = kUserOperator;
  EXPECT_TRUE(Close());
  EXPECT_TRUE(frame.isNull());
  // A single entry shows that the refused attempt above told the clients nothing.
  EXPECT_EQ(clients.closed, QStringList{QStringLiteral("库A")});
}

TEST_F(FrameTest, ViewRefusingTheCloseKeepsThePageAndTellsNoClient) {
  view->answer = 0;
  EXPECT_FALSE(Close());
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(view->asked, 1);
  EXPECT_TRUE(clients.closed.isEmpty());
  // A refusal by the view shows no prompt of its own from the frame.
  EXPECT_TRUE(prompt.Texts().empty());
}

TEST_F(FrameTest, OperatorsChangesAreNeitherMarkedNorAskedAbout) {
  user.type = kUserOperator;
  MoveTileRight();
  // The tile really moves for an operator too. Only the modified flag stays off, and so the close
  // has nothing to ask about.
  EXPECT_EQ(channel->GetRect().left, 10);
  EXPECT_FALSE(document->IsModified());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("库A"));
  EXPECT_TRUE(Close());
  EXPECT_TRUE(frame.isNull());
  EXPECT_TRUE(prompt.Texts().empty());
  EXPECT_EQ(clients.closed, QStringList{QStringLiteral("库A")});
  EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Config/库A"))));
}

TEST_F(FrameTest, AdministratorsChangesAskToBeSaved) {
  user.type = kUserAdministrator;
  MoveTileRight();
  const QString question = QStringLiteral("是否保存对 库A 的更改?");

  // Cancel: the page stays and no client hears of a close.
  prompt.QueueAnswer(Prompt::kAnswerCancel);
  EXPECT_FALSE(Close());
  ASSERT_FALSE(frame.isNull());
  // The whole list is compared, so a question asked twice would fail here.
  EXPECT_EQ(prompt.Texts(), std::vector<QString>{question});
  EXPECT_TRUE(clients.closed.isEmpty());

  // Yes: saved with its backup copy, closed, the clients told the area's name.
  prompt.QueueAnswer(Prompt::kAnswerYes);
  EXPECT_TRUE(Close());
  EXPECT_TRUE(frame.isNull());
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/库A"))));
  // Saving writes the layout twice: under Config and again under Config/ConfigBackup.
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/ConfigBackup/库A"))));
  EXPECT_EQ(clients.closed, QStringList{QStringLiteral("库A")});
}

TEST_F(FrameTest, AdministratorMayCloseWithoutSaving) {
  user.type = kUserAdministrator;
  MoveTileRight();
  prompt.QueueAnswer(Prompt::kAnswerNo);
  EXPECT_TRUE(Close());
  EXPECT_TRUE(frame.isNull());
  // Answering No leaves no file behind, yet the area still counts as closed and the clients are
  // told.
  EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("Config/库A"))));
  EXPECT_EQ(clients.closed, QStringList{QStringLiteral("库A")});
}

TEST(FramePage, OpensAnAreasLayoutFileAsAPage) {
  RegisterModelClasses();
  SetLayoutScreenSize(QSize(800, 400));
  // The folder has to exist before the document is opened, because the layout file and its backup
  // are looked for in it further down.
  testsupport::ProgramFolder folder;
  QMdiArea area;
  area.show();
  auto doc = OpenAreaDocument(QStringLiteral("库B"));
  // No layout file was made for this area, and a document still comes back: a missing file gives a
  // new page.
  ASSERT_NE(doc, nullptr);
  CDrawFrame* frame = CDrawFrame::OpenPage(&area, std::move(doc));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(area.subWindowList(), QList<QMdiSubWindow*>{frame});
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("库B"));
  // The first update saved the new page.
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/库B"))));
  EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("Config/ConfigBackup/库B"))));
  // A null document gives no frame instead of an empty page.
  EXPECT_EQ(CDrawFrame::OpenPage(&area, nullptr), nullptr);
  // The frame is deleted before the screen size is reset and before the area and the folder go out
  // of scope.
  delete frame;
  SetLayoutScreenSize(QSize());
}

}  // namespace
