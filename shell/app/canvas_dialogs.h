#pragma once
// The three small dialogs of the layout pages: the area properties (name and page size), the
// background picture size, and the area-cycle period.

#include "ui/dialog_base.h"

#include <QDialog>
#include <QString>

class QLineEdit;

// "库区属性": the area name and the page size. The name is read-only unless an administrator is
// logged in.
class CDialogViewProprety : public CDialogBase {
  Q_OBJECT

 public:
  static constexpr int kMaxPageSize = 20000;

  CDialogViewProprety(const QString& areaName, int pageWidth, int pageHeight, QWidget* parent = nullptr);

  QString GetAreaName() const { return m_areaName; }
  int GetPageWidth() const { return m_width; }
  int GetPageHeight() const { return m_height; }

  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLineEdit* WidthEdit() const { return m_widthEdit; }
  QLineEdit* HeightEdit() const { return m_heightEdit; }

  // The OK button: checks the fields in order; the first failure shows its text and keeps the
  // dialog open.
  void accept() override;

 private:
  QString m_openedName;
  QString m_areaName;
  int m_width;
  int m_height;
  QLineEdit* m_nameEdit;
  QLineEdit* m_widthEdit;
  QLineEdit* m_heightEdit;
};

// "背景图片设置": the picture's width and height.
class CDialogPictureSet : public CDialogBase {
  Q_OBJECT

 public:
  static constexpr int kMaxSize = 10000;

  CDialogPictureSet(int width, int height, QWidget* parent = nullptr);

  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  QLineEdit* WidthEdit() const { return m_widthEdit; }
  QLineEdit* HeightEdit() const { return m_heightEdit; }

  void accept() override;

 private:
  int m_width;
  int m_height;
  QLineEdit* m_widthEdit;
  QLineEdit* m_heightEdit;
};

// "库区循环设置": the cycle period in seconds, profile [AREA_CYCLE_SETTING] CYCLE_TIME. Drawn in the
// library's own colours (not a CDialogBase).
class CDialogAreaCycleSetting : public QDialog {
  Q_OBJECT

 public:
  static inline constexpr const char* kSection = "AREA_CYCLE_SETTING";
  static inline constexpr const char* kKey = "CYCLE_TIME";

  explicit CDialogAreaCycleSetting(QWidget* parent = nullptr);

  QLineEdit* TimeEdit() const { return m_timeEdit; }

  // Only digits (an empty text stores 0); other text shows "时间值输入有误!" and keeps the dialog.
  void accept() override;

 private:
  QLineEdit* m_timeEdit;
};
