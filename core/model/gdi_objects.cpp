/*
 * Keeps the settings of a font and a pen, and reads or writes each as a flag followed by its
 * fields. The flag is 0 when nothing is attached, and then no fields follow, so storing and
 * loading must agree on the flag, the field order and the widths.
 */
#include "core/model/gdi_objects.h"

CKelFont::CKelFont(const QString& face, int height) {
  DLogFont font;
  font.height = height;
  font.weight = 400;
  font.pitchAndFamily = 0x20;
  font.faceName = face;
  SetLogFont(font);
}

void CKelFont::SetLogFont(const DLogFont& font) {
  m_font = font;
  m_font.faceName = font.faceName.left(kFaceUnits);
  m_attached = true;
}

void CKelFont::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << int32_t(m_attached ? 1 : 0);
    if (!m_attached) return;
    ar << m_font.height << m_font.width << m_font.escapement << m_font.orientation << m_font.weight << m_font.italic
       << m_font.underline << m_font.strikeOut << m_font.charSet << m_font.outPrecision << m_font.clipPrecision
       << m_font.quality << m_font.pitchAndFamily;
    // The name fills a fixed block padded with zeros; a name of kFaceUnits characters has no
    // terminator, which is why the loading loop also stops at that length.
    char16_t face[kFaceUnits] = {};
    const QString name = m_font.faceName.left(kFaceUnits);
    for (qsizetype i = 0; i < name.size(); ++i) face[i] = name[i].unicode();
    ar.Write(face, sizeof face);
    return;
  }
  const int32_t flag = ar.ReadInt32();
  if (flag == 0) return;
  DLogFont font;
  ar >> font.height >> font.width >> font.escapement >> font.orientation >> font.weight >> font.italic >>
      font.underline >> font.strikeOut >> font.charSet >> font.outPrecision >> font.clipPrecision >> font.quality >>
      font.pitchAndFamily;
  char16_t face[kFaceUnits];
  ar.Read(face, sizeof face);
  qsizetype length = 0;
  while (length < kFaceUnits && face[length] != 0) ++length;
  font.faceName = QString(reinterpret_cast<const QChar*>(face), length);
  SetLogFont(font);
}

CKelPen::CKelPen(uint32_t style, int width, COLORREF colour)
    : m_attached(true), m_style(style), m_width(width), m_colour(colour) {}

void CKelPen::Serialize(platform::Archive& ar) {
  if (ar.IsStoring()) {
    ar << int32_t(m_attached ? 1 : 0);
    if (!m_attached) return;
    ar << m_colour << m_style << m_width << int32_t(0);
    return;
  }
  if (ar.ReadInt32() == 0) return;
  // The fourth field is read only to move past it; storing writes 0 there.
  int32_t widthY;
  ar >> m_colour >> m_style >> m_width >> widthY;
  m_attached = true;
}
