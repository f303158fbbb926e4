#pragma once
// The main frame's commands that a Qt program offers as its own: opening an area's layout file by
// hand ("打开配置文档", Ctrl+O), the page set-up of the program's printer ("打印设置") and the
// toolbar customisation ("自定义工具栏"), whose button order is kept in the profile.

#include "ui/dialog_base.h"

#include <QString>

#include <span>
#include <vector>

class QListWidget;
class QWidget;

namespace framecommands {

// ---- "打开配置文档"
// The area whose layout file `path` is: an existing file directly in the layout folder
// (<program folder>/Config, links resolved) named after an area of the database. Empty otherwise.
QString AreaOfLayoutFile(const QString& path);
// The file dialog on the layout folder; the chosen area's page is opened (or brought to the front).
// A file that is no area's layout is refused with kNotLayoutText and nothing is opened or written.
void OpenLayoutFile(QWidget* parent);
inline constexpr const char* kOpenTitle = "打开配置文档";
inline constexpr const char* kNotLayoutText = "所选文件不是库区的配置文档:\n%1";

// ---- "打印设置"
// The page set-up dialog on the program's printer (the remembered one, else the first), its title
// naming that printer ("打印设置 - <printer>"); after OK the set-up is remembered for that printer
// alone. Without a printer: kNoPrinterText.
void PrintSetup(QWidget* parent);
inline constexpr const char* kNoPrinterText = "获取打印机失败,请确认系统已打印机!";

// ---- "自定义工具栏"
// A toolbar button: its command and its text. Separators are id 0 in a layout.
struct DToolButton {
  int id;
  const char* text;
};
inline constexpr int kSeparator = 0;
// Every button the toolbar can carry, in the default order.
std::span<const DToolButton> ToolButtons();
const DToolButton* FindToolButton(int id);
// The default layout: the ten buttons with separators after the fourth, sixth and ninth.
std::vector<int> DefaultToolBarLayout();
// Profile section "Workspace", key "ToolBarButtons": the ids in order, separated by commas, 0 for a
// separator. Unknown ids and repeated buttons are skipped; a missing or empty entry (or one with no
// button left) gives the default layout.
inline constexpr const char* kToolBarSection = "Workspace";
inline constexpr const char* kToolBarKey = "ToolBarButtons";
std::vector<int> LoadToolBarLayout();
bool SaveToolBarLayout(const std::vector<int>& layout);

// The customisation dialog: every button with a check box (shown or not) in the toolbar's order,
// moved up and down, separators added; "恢复默认" gives the default layout back.
class CDialogToolBarCustomize : public CDialogBase {
  Q_OBJECT

 public:
  static inline constexpr const char* kNoButtonText = "请至少选择一个按钮!";
  static inline constexpr const char* kSeparatorText = "---- 分隔符 ----";

  CDialogToolBarCustomize(const std::vector<int>& layout, QWidget* parent = nullptr);

  QListWidget* List() const { return m_list; }
  void MoveCurrent(int step);
  void AddSeparator();
  void Reset();
  void OnOK();
  // The chosen layout (after OK).
  std::vector<int> GetLayout() const { return m_layout; }

 private:
  void Fill(const std::vector<int>& layout);
  std::vector<int> Checked() const;

  QListWidget* m_list = nullptr;
  std::vector<int> m_layout;
};

}  // namespace framecommands
