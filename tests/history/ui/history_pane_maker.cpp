// The history pane for the stored-data editor's tests, made here: the pane's printing header and
// the history dialogs' headers each declare their own table source.

#include "shell/history/history_pane.h"

#include <memory>

std::unique_ptr<QWidget> MakeHistoryPane(CDialogQuery*& bar) {
  auto pane = std::make_unique<CHistoryPane>();
  bar = pane->Bar();
  return pane;
}
