#pragma once
// The batch dialog (332 "批量添加设备"): a numbered series of devices of one model, first to last
// number, with a name prefix. It only collects the input; the caller makes one device per number.

#include "ui/dialog_base.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;

struct DBatchInput {
  QString model, firstText, lastText, prefix;
};
// The most devices one batch makes (each one is a database insert on the interface thread).
constexpr int kMaxBatchDevices = 256;
// The message of a range of more than kMaxBatchDevices numbers.
inline constexpr const char* kBatchTooLargeText = "一次最多批量添加256个设备!";
// The message of the first failing check (and whether it is one of the boxes captioned "新建设备"),
// or empty with `first` and `last` set. Numbers past the largest int are wrong numbers.
QString CheckBatchInput(const DBatchInput& input, int& first, int& last, bool* captioned = nullptr);

class CDialogBacthNewEqm : public CDialogBase {
  Q_OBJECT

 public:
  enum : int { IDC_MODEL = 1060, IDC_FIRST = 1045, IDC_LAST = 1046, IDC_PREFIX = 1047 };
  static constexpr int kTemplate = 332;
  static QStringList ModelNames();

  explicit CDialogBacthNewEqm(QWidget* parent = nullptr);
  QWidget* Control(int id) const;
  void OnOK();

  int m_first = 0;
  int m_last = 0;
  QString m_prefix;
  QString m_modelName;

 private:
  QComboBox* m_model;
  QLineEdit* m_editFirst;
  QLineEdit* m_editLast;
  QLineEdit* m_editPrefix;
};
