/*
 * Stores and loads binary records in one memory buffer. Storing appends at the end; loading copies
 * out from position_ onward, and each read is checked against the bytes left before position_
 * moves. Both directions number classes and objects in the same order, so an index written as a
 * tag leads back to the same class on loading. WriteObject and ReadObject call the object's
 * Serialize, which calls back into this archive, so records nest and Serialize must read its
 * fields in the order it wrote them.
 */
#include "platform/archive/archive.h"

#include "platform/codepage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace platform {

// Numbers and UTF-16 units are copied from memory as they are, with no byte swapping.
static_assert(std::endian::native == std::endian::little, "the archive format is little-endian");

Archive::Archive() : storing_(true) {}

Archive::Archive(const QByteArray& bytes) : storing_(false), buffer_(bytes) {}

void Archive::CheckStoring() const {
  if (!storing_) throw ArchiveException(ArchiveException::kReadOnly, "archive: write to a loading archive");
}

void Archive::CheckLoading() const {
  if (storing_) throw ArchiveException(ArchiveException::kWriteOnly, "archive: read from a storing archive");
}

// position_ never passes the buffer's end, so BytesLeft cannot wrap; comparing with it avoids a
// sum that could overflow.
void Archive::Need(size_t size) const {
  if (size > BytesLeft()) throw ArchiveException(ArchiveException::kEndOfFile, "archive: unexpected end of data");
}

void Archive::Write(const void* data, size_t size) {
  CheckStoring();
  // Grow geometrically ourselves: appending many small pieces must stay linear.
  const qsizetype needed = buffer_.size() + static_cast<qsizetype>(size);
  // With 90 bytes used of a capacity of 100, writing 20 more needs 110 and reserves 200.
  if (needed > buffer_.capacity()) buffer_.reserve(std::max<qsizetype>(needed, buffer_.capacity() * 2));
  buffer_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

void Archive::Read(void* data, size_t size) {
  CheckLoading();
  Need(size);
  // A zero-size read may bring a null pointer, which memcpy must not be given.
  if (size) std::memcpy(data, buffer_.constData() + position_, size);
  position_ += size;
}

// "AB" becomes the bytes FF FE FF 02 41 00 42 00.
void Archive::WriteString(const QString& text) {
  CheckStoring();
  const auto length = static_cast<uint32_t>(text.size());
  WriteByte(0xFF);
  WriteUInt16(0xFFFE);
  // Each width gives up its top values as escapes: 255 units already take the 16-bit form, and
  // 0xFFFE units the 32-bit one, because 0xFFFE there would read as the Unicode marker. A length
  // of 300 is written as FF 2C 01.
  if (length < 0xFF) {
    WriteByte(static_cast<uint8_t>(length));
  } else if (length < 0xFFFE) {
    WriteByte(0xFF);
    WriteUInt16(static_cast<uint16_t>(length));
  } else {
    WriteByte(0xFF);
    WriteUInt16(0xFFFF);
    WriteUInt32(length);
  }
  Write(text.utf16(), static_cast<size_t>(length) * 2);
}

QString Archive::ReadString() {
  CheckLoading();
  bool unicode = false;
  uint32_t length = 0;
  // Only the Unicode marker repeats the loop, to read the real length behind it; a second marker
  // throws, so the loop ends.
  for (;;) {
    const uint8_t b = ReadByte();
    if (b < 0xFF) {
      length = b;
      break;
    }
    const uint16_t w = ReadUInt16();
    if (w == 0xFFFE) {
      if (unicode) throw ArchiveException(ArchiveException::kBadFormat, "archive: repeated string marker");
      unicode = true;
      continue;
    }
    if (w < 0xFFFF) {
      length = w;
      break;
    }
    const uint32_t d = ReadUInt32();
    if (d == 0xFFFFFFFFu) throw ArchiveException(ArchiveException::kBadFormat, "archive: string too long");
    length = d;
    break;
  }
  if (unicode) {
    // Checked before the string is allocated, so a damaged length throws instead of reserving
    // memory for it.
    Need(static_cast<size_t>(length) * 2);
    QString text(static_cast<qsizetype>(length), Qt::Uninitialized);
    Read(text.data(), static_cast<size_t>(length) * 2);
    return text;
  }
  // Without the marker the length counts bytes, not UTF-16 units.
  Need(length);
  const char* bytes = buffer_.constData() + position_;
  position_ += length;
  return codepage::ToUnicode(bytes, length);
}

void Archive::WriteCount(uint32_t count) {
  if (count < 0xFFFF) {
    WriteUInt16(static_cast<uint16_t>(count));
  } else {
    WriteUInt16(0xFFFF);
    WriteUInt32(count);
  }
}

uint32_t Archive::ReadCount(size_t minElementBytes) {
  uint32_t count = ReadUInt16();
  if (count == 0xFFFF) {
    count = ReadUInt32();
    if (count == 0xFFFFFFFFu) throw ArchiveException(ArchiveException::kBadFormat, "archive: count too large");
  }
  // Dividing avoids the overflow a product could have: with 10 bytes left and elements of 4, a
  // count of 2 passes and 3 throws. A minimum of 0 turns the check off.
  if (minElementBytes && count > BytesLeft() / minElementBytes)
    throw ArchiveException(ArchiveException::kEndOfFile, "archive: count exceeds the data left");
  return count;
}

void Archive::WriteClass(const ClassInfo* info) {
  const auto it = storeMap_.find(info);
  if (it != storeMap_.end()) {
    // Index 0x7FFF cannot use the short form: with the class bit it would equal kNewClassTag, and
    // without it kBigObjectTag.
    if (it->second < kBigObjectTag) {
      WriteUInt16(static_cast<uint16_t>(kClassTag | it->second));
    } else {
      WriteUInt16(kBigObjectTag);
      WriteUInt32(kBigClassTag | it->second);
    }
    return;
  }
  const size_t nameLength = std::strlen(info->name);
  WriteUInt16(kNewClassTag);
  WriteUInt16(info->schema);
  WriteUInt16(static_cast<uint16_t>(nameLength));
  Write(info->name, nameLength);
  // The first class gets index 1 and its first object 2; a second object of that class is written
  // with tag 0x8001 and gets 3.
  storeMap_[info] = mapCount_++;
}

void Archive::WriteObject(const Object* object) {
  CheckStoring();
  if (!object) {
    WriteUInt16(kNullTag);
    return;
  }
  // Objects are recognised by address, so they must stay alive until storing ends; another object
  // at a reused address would be written as a mere index.
  const auto it = storeMap_.find(object);
  if (it != storeMap_.end()) {
    if (it->second < kBigObjectTag) {
      WriteUInt16(static_cast<uint16_t>(it->second));
    } else {
      WriteUInt16(kBigObjectTag);
      WriteUInt32(it->second);
    }
    return;
  }
  WriteClass(object->GetRuntimeClass());
  // Numbered before Serialize, so nested objects get later indexes and a pointer back to this
  // object ends as an index instead of endless recursion.
  storeMap_[object] = mapCount_++;
  const_cast<Object*>(object)->Serialize(*this);
}

std::unique_ptr<Object> Archive::ReadObject(const ClassInfo* required) {
  CheckLoading();
  const uint16_t tag = ReadUInt16();
  const ClassInfo* info = nullptr;
  if (tag == kNewClassTag) {
    const uint16_t schema = ReadUInt16();
    const uint16_t nameLength = ReadUInt16();
    if (nameLength == 0 || nameLength >= kMaxClassNameLength)
      throw ArchiveException(ArchiveException::kBadClass, "archive: bad class name length");
    Need(nameLength);
    const std::string name(buffer_.constData() + position_, nameLength);
    position_ += nameLength;
    info = ClassRegistry::Find(name);
    // A class registered without a create function is refused like an unknown one.
    if (!info || !info->create) throw ArchiveException(ArchiveException::kBadClass, "archive: unknown class " + name);
    if (schema != info->schema)
      throw ArchiveException(ArchiveException::kBadSchema, "archive: unexpected schema of class " + name);
    loadMap_.push_back(info);
    ++mapCount_;
  } else {
    uint32_t objectTag;
    if (tag == kBigObjectTag) {
      objectTag = ReadUInt32();
    } else {
      // Widens a short tag to the long layout: 0x8001 becomes 0x80000001, class index 1, while 5
      // stays 5, an object reference.
      objectTag = (static_cast<uint32_t>(tag & kClassTag) << 16) | (tag & ~kClassTag & 0xFFFFu);
    }
    if (!(objectTag & kBigClassTag)) {
      if (objectTag == kNullTag) return nullptr;
      throw ArchiveException(ArchiveException::kBadFormat, "archive: reference to an object read before");
    }
    const uint32_t index = objectTag & ~kBigClassTag;
    // Null entries stand for objects and for index 0, so a class tag that points at one is
    // damaged.
    if (index == 0 || index >= loadMap_.size() || !loadMap_[index])
      throw ArchiveException(ArchiveException::kBadFormat, "archive: bad class index");
    info = loadMap_[index];
  }
  // Checked before creation, which is what lets ReadObjectAs downcast without a test.
  if (required && !info->IsDerivedFrom(required))
    throw ArchiveException(ArchiveException::kBadClass,
                           std::string("archive: class ") + info->name + " where " + required->name + " was expected");
  std::unique_ptr<Object> object(info->create());
  // Must come before Serialize, as in WriteObject, or classes first met inside the object would
  // get other indexes than the writer gave them.
  loadMap_.push_back(nullptr);  // the object's own index
  ++mapCount_;
  object->Serialize(*this);
  return object;
}

}  // namespace platform
