// The file-dialog service: a scripted service answers in order and records what was asked; without
// answers it reports a cancel.
#include "ui/file_dialog.h"

#include <gtest/gtest.h>

TEST(FileDialogTest, ScriptedAnswersInOrderAndRecordsRequests) {
  ui::ScriptedFileDialog script;
  script.QueueAnswer("/tmp/a.png", "PNG (*.png)");
  script.QueueAnswer("/tmp/dir");
  QString filter;
  EXPECT_EQ(ui::FileDialog::Save(nullptr, "导出曲线", "/tmp/new.png", "PNG (*.png);;BMP (*.bmp)",
                                 &filter),
            "/tmp/a.png");
  EXPECT_EQ(filter, "PNG (*.png)");
  EXPECT_EQ(ui::FileDialog::Folder(nullptr, "备份", "/tmp"), "/tmp/dir");
  EXPECT_TRUE(ui::FileDialog::Open(nullptr, "打开", "", "*.qvd").isEmpty());  // queue empty: cancel

  auto requests = script.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, ui::FileDialog::kSave);
  EXPECT_EQ(requests[0].title, "导出曲线");
  EXPECT_EQ(requests[0].start, "/tmp/new.png");
  EXPECT_EQ(requests[1].kind, ui::FileDialog::kFolder);
  EXPECT_EQ(requests[2].kind, ui::FileDialog::kOpen);
  EXPECT_EQ(requests[2].filter, "*.qvd");
}
