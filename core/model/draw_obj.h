#pragma once
// The base of everything placed on a layout page: a rectangle in the page's logical units (one
// unit per pixel, origin at the page centre, y growing upwards, so a tile's top is normally above
// its bottom), the document it belongs to, the selected state, hit tests and moving with grid snap.
//
// The layout document and view live in the shell; the model reaches them through the two small
// interfaces below.

#include "platform/archive/archive.h"
#include "platform/rect.h"

#include <QObject>

#include <vector>

// What a drawable object needs of its layout document.
class IDrawDocument {
 public:
  virtual ~IDrawDocument() = default;
  // The windows of the document's views, in view order; repaint requests are posted to them.
  virtual std::vector<QObject*> GetViewWindows() const = 0;
  virtual bool IsGridOn() const = 0;
  virtual void SetModifiedFlag(bool modified) = 0;
};

// What moving an object needs of the view it is dragged in. Client coordinates are device pixels
// with y growing downwards.
class IDrawView {
 public:
  virtual ~IDrawView() = default;
  virtual IDrawDocument* GetDocument() const = 0;
  virtual platform::Rect GetClientRect() const = 0;
  // Document to client coordinates, normalised; and back.
  virtual platform::Rect DocToClient(const platform::Rect& rect) const = 0;
  virtual platform::Rect ClientToDoc(const platform::Rect& rect) const = 0;
  virtual int GetScrollPos(bool horizontal) const = 0;
  virtual int GetScrollLimit(bool horizontal) const = 0;
  // Sets the scroll position and redraws the scroll bar.
  virtual void SetScrollPos(bool horizontal, int position) = 0;
  // Repaints a document rectangle grown by one pixel, without erasing.
  virtual void InvalidateObj(const platform::Rect& docRect) = 0;
  virtual void InvalidateClientArea() = 0;
};

class CDrawObj : public platform::Object {
  ORV_DECLARE_SERIAL(CDrawObj)

 public:
  static constexpr int kGrid = 10;
  static constexpr int kScrollStep = 3;
  // Coordinates read from a file are clamped to this distance from the page centre, so sizes and
  // offsets computed from them stay far inside int.
  static constexpr int32_t kMaxCoordinate = 1 << 20;

  CDrawObj() = default;
  explicit CDrawObj(const platform::Rect& rect) : m_rect(rect) {}
  ~CDrawObj() override = default;

  // Record: the rectangle (four int32) and the selected flag (int32). Loading takes the document
  // from the archive and clamps each coordinate to +-kMaxCoordinate.
  void Serialize(platform::Archive& ar) override;

  virtual int IsSelected() const { return m_selected; }
  virtual int Select(int flag);
  virtual void SetDocument(IDrawDocument* document) { m_document = document; }
  IDrawDocument* GetDocument() const { return m_document; }
  virtual platform::Rect GetRect() const { return m_rect; }
  virtual void SetRect(int left, int top, int right, int bottom) { m_rect = platform::Rect(left, top, right, bottom); }
  virtual int GetWidth() const;
  virtual int GetHeight() const;
  virtual int MoveTo(const platform::Rect& rect, IDrawView* view);
  // Left and top edges inside, right and bottom outside, on the normalised rectangle.
  virtual int HitTest(platform::Point point) const;
  virtual int Intersects(const platform::Rect& rect) const;
  virtual int Invalidate();
  // Posts WM_INVALIDATE_OBJECT with a copy of the current rectangle to every view of the document.
  // Any thread may call it.
  virtual int InvalidateViews();
  virtual int AdjustRect(platform::Rect& rect, IDrawView* view);

 protected:
  platform::Rect m_rect;
  IDrawDocument* m_document = nullptr;
  int32_t m_selected = 0;
};
