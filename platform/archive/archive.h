#pragma once
// The class library's archive format, used by the layout files and the client protocol.
//
// Everything is little-endian. Texts are stored in the Unicode string form: the byte 0xFF, the
// 16-bit marker 0xFFFE, the length in UTF-16 units (one byte below 255, else 0xFF and a 16-bit
// length below 0xFFFE, else 0xFF, 0xFFFF and a 32-bit length), then the UTF-16LE units. Counts are
// 16-bit, or 0xFFFF followed by a 32-bit count. Objects are written with a class tag: 0xFFFF,
// schema (16-bit), name length (16-bit) and the name's bytes the first time a class appears, then
// 0x8000|index; classes and objects share one index counter that starts at 1 (0 is the null
// object). Indexes from 0x7FFF on use the long form: 0x7FFF and a 32-bit tag.
//
// A loading archive checks every count and length against the bytes left, refuses class names it
// does not know and schemas other than the class's own: a cut or damaged archive throws
// ArchiveException, never reads past its end and never allocates more than its size warrants.

#include "platform/archive/object.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class ArchiveException : public std::runtime_error {
 public:
  enum Cause { kEndOfFile, kBadFormat, kBadClass, kBadSchema, kReadOnly, kWriteOnly };
  ArchiveException(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

class Archive {
 public:
  // A storing archive that writes into its own buffer.
  Archive();
  // A loading archive over a copy of the bytes (QByteArray shares, so this is cheap).
  explicit Archive(const QByteArray& bytes);
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool IsStoring() const { return storing_; }
  bool IsLoading() const { return !storing_; }

  // The document that owns what is loaded (set by whoever opens the archive; not owned).
  void* GetDocument() const { return document_; }
  void SetDocument(void* document) { document_ = document; }

  // Storing: the bytes written so far.
  const QByteArray& Data() const { return buffer_; }
  // Loading: where reading stands and what is left.
  size_t Position() const { return position_; }
  size_t BytesLeft() const { return static_cast<size_t>(buffer_.size()) - position_; }

  // Raw bytes.
  void Write(const void* data, size_t size);
  void Read(void* data, size_t size);

  void WriteByte(uint8_t v) { WriteRaw(v); }
  void WriteInt16(int16_t v) { WriteRaw(v); }
  void WriteUInt16(uint16_t v) { WriteRaw(v); }
  void WriteInt32(int32_t v) { WriteRaw(v); }
  void WriteUInt32(uint32_t v) { WriteRaw(v); }
  void WriteInt64(int64_t v) { WriteRaw(v); }
  void WriteFloat(float v) { WriteRaw(v); }
  void WriteDouble(double v) { WriteRaw(v); }
  uint8_t ReadByte() { return ReadRaw<uint8_t>(); }
  int16_t ReadInt16() { return ReadRaw<int16_t>(); }
  uint16_t ReadUInt16() { return ReadRaw<uint16_t>(); }
  int32_t ReadInt32() { return ReadRaw<int32_t>(); }
  uint32_t ReadUInt32() { return ReadRaw<uint32_t>(); }
  int64_t ReadInt64() { return ReadRaw<int64_t>(); }
  float ReadFloat() { return ReadRaw<float>(); }
  double ReadDouble() { return ReadRaw<double>(); }

  void WriteString(const QString& text);
  // Reads the Unicode form, or the narrow form (bytes in the program's code page).
  QString ReadString();

  void WriteCount(uint32_t count);
  // Refuses a count whose elements, each at least `minElementBytes` long, cannot fit in the bytes left.
  uint32_t ReadCount(size_t minElementBytes = 1);

  // Writes a class tag (and the class record the first time) and the object's own record; a null
  // pointer writes the null tag, an object written before only its index.
  void WriteObject(const Object* object);
  // Reads one object and re-creates it by class name. Returns null for the null tag. Throws when
  // the class is unknown, has another schema, is not derived from `required`, or when the tag
  // refers back to an object read before (no record of this program stores one object twice).
  std::unique_ptr<Object> ReadObject(const ClassInfo* required);
  template <typename T>
  std::unique_ptr<T> ReadObjectAs() {
    return std::unique_ptr<T>(static_cast<T*>(ReadObject(&T::kClass).release()));
  }

  // Stream forms of the primitives, for Serialize functions.
  Archive& operator<<(uint8_t v) { WriteByte(v); return *this; }
  Archive& operator<<(int16_t v) { WriteInt16(v); return *this; }
  Archive& operator<<(uint16_t v) { WriteUInt16(v); return *this; }
  Archive& operator<<(int32_t v) { WriteInt32(v); return *this; }
  Archive& operator<<(uint32_t v) { WriteUInt32(v); return *this; }
  Archive& operator<<(int64_t v) { WriteInt64(v); return *this; }
  Archive& operator<<(float v) { WriteFloat(v); return *this; }
  Archive& operator<<(double v) { WriteDouble(v); return *this; }
  Archive& operator<<(const QString& v) { WriteString(v); return *this; }
  Archive& operator>>(uint8_t& v) { v = ReadByte(); return *this; }
  Archive& operator>>(int16_t& v) { v = ReadInt16(); return *this; }
  Archive& operator>>(uint16_t& v) { v = ReadUInt16(); return *this; }
  Archive& operator>>(int32_t& v) { v = ReadInt32(); return *this; }
  Archive& operator>>(uint32_t& v) { v = ReadUInt32(); return *this; }
  Archive& operator>>(int64_t& v) { v = ReadInt64(); return *this; }
  Archive& operator>>(float& v) { v = ReadFloat(); return *this; }
  Archive& operator>>(double& v) { v = ReadDouble(); return *this; }
  Archive& operator>>(QString& v) { v = ReadString(); return *this; }

 private:
  static constexpr uint16_t kNullTag = 0;
  static constexpr uint16_t kNewClassTag = 0xFFFF;
  static constexpr uint16_t kClassTag = 0x8000;
  static constexpr uint16_t kBigObjectTag = 0x7FFF;
  static constexpr uint32_t kBigClassTag = 0x80000000u;
  static constexpr size_t kMaxClassNameLength = 64;

  template <typename T>
  void WriteRaw(T v) { Write(&v, sizeof v); }
  template <typename T>
  T ReadRaw() {
    T v;
    Read(&v, sizeof v);
    return v;
  }
  void CheckStoring() const;
  void CheckLoading() const;
  void Need(size_t size) const;
  void WriteClass(const ClassInfo* info);

  bool storing_;
  QByteArray buffer_;
  size_t position_ = 0;
  void* document_ = nullptr;

  // One index counter for classes and objects; 0 is the null object.
  uint32_t mapCount_ = 1;
  std::unordered_map<const void*, uint32_t> storeMap_;
  // Loading: what each index names (a class, or null for an object).
  std::vector<const ClassInfo*> loadMap_{nullptr};
};

}  // namespace platform
