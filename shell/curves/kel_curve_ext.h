#pragma once
// Charts of named lines. CKelCurveExt is the live curve: its lines belong to the channels, its
// window follows the newest data common to the shown lines, and it draws the warning lines.
// CKelCurveHistory is the history curve: it owns its lines and shows their whole period.
//
// Threads: as CKelCurve; the line map is changed only under the curve window's lock.

#include "shell/curves/kel_curve.h"

#include <QHash>

#include <map>
#include <memory>
#include <optional>

class CChannel;
class CKelLine;
class QWidget;

class CKelCurveExt : public CKelCurve {
 public:
  explicit CKelCurveExt(std::unique_ptr<CKelCurveParam> param);
  ~CKelCurveExt() override;

  void CalcTimeWindow(int64_t span, int64_t& start, int64_t& end) override;
  // The legends of the shown lines at `time`, in ascending name order, one under the other. When
  // they are taller than `maxHeight` they continue in further columns side by side, as many as
  // `maxWidth` holds (at least one); what is still taller scrolls.
  bool BuildReadout(QImage& bitmap, int64_t time, int minWidth, int sideMargin, int maxHeight = 0,
                    int maxWidth = 0) override;
  // Draws every line with a shown series, then the warning lines when any series was drawn.
  void DrawAllLines(CurveDrawContext& context) override;

  // False when a line of the name is present already.
  virtual bool AddLine(CKelLine* line, CChannel* channel);
  virtual bool RemoveLine(const QString& name);
  virtual void RemoveAllLines();
  CKelLine* FindLine(const QString& name) const;
  bool ClearLine(const QString& name);
  void ClearAllLines();
  int GetLineCount() const { return static_cast<int>(m_lines.size()); }
  CChannel* GetChannelOf(CKelLine* line) const;

  // The caption of the parameter dialog.
  virtual QString GetDialogCaption() const;
  // Runs the parameter dialog; on OK applies and saves the settings. `lock` (the window's) is held
  // while the settings are read and applied, not while the dialog runs. True on OK.
  bool ShowParameterDialog(QWidget* parent, std::recursive_mutex* lock);

  // The y of a warning line of `value` in a plot from `top` to `bottom`; none unless the value lies
  // strictly between the bounds.
  static std::optional<int> WarnLineY(float value, float upper, float lower, int top, int bottom);

 protected:
  std::map<QString, CKelLine*> m_lines;    // by name, in the order they are drawn and listed
  // The same lines for look-ups by name (a history query finds a line for each of its rows).
  QHash<QString, CKelLine*> m_byName;
  std::map<CKelLine*, CChannel*> m_channels;  // null for lines without a channel
};

class CKelCurveHistory : public CKelCurveExt {
 public:
  explicit CKelCurveHistory(std::unique_ptr<CKelCurveParam> param);
  ~CKelCurveHistory() override;

  // The union of the shown lines' periods.
  void CalcTimeWindow(int64_t span, int64_t& start, int64_t& end) override;
  // The chart owns the line from then on (also when it is refused: it is deleted).
  bool AddLine(CKelLine* line, CChannel* channel) override;
  bool RemoveLine(const QString& name) override;
  void RemoveAllLines() override;
  QString GetDialogCaption() const override;
};
