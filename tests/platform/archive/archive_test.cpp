/*
 * Pins down the archive's byte format and its failure causes. Stored bytes come from Store, are
 * compared as hex text, and are read back by a second archive built on them, in the order and with
 * the types they were written. Object records name their class, so the fixture registers two small
 * ones before the first test runs. Damaged bytes go through LoadFailure, which hands back the
 * exception's cause for comparison.
 */
#include "platform/archive/archive.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using platform::Archive;
using platform::ArchiveException;
using testsupport::Hex;
using testsupport::ToHex;

namespace {

// Two small serialisable classes for the tag tests.
class CTestItem : public platform::Object {
  ORV_DECLARE_SERIAL(CTestItem)
 public:
  int32_t value = 0;
  void Serialize(Archive& ar) override {
    if (ar.IsStoring()) ar << value; else ar >> value;
  }
};
// The 0 is the class's schema number, written as 0000 after the ffff new-class tag; bytes with
// 0100 in that place are refused with kBadSchema.
ORV_IMPLEMENT_SERIAL(CTestItem, platform::Object, 0)

class CTestOther : public platform::Object {
  ORV_DECLARE_SERIAL(CTestOther)
 public:
  int16_t value = 0;
  void Serialize(Archive& ar) override {
    if (ar.IsStoring()) ar << value; else ar >> value;
  }
};
ORV_IMPLEMENT_SERIAL(CTestOther, platform::Object, 0)

class ArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::ClassRegistry::Register(&CTestItem::kClass);
    platform::ClassRegistry::Register(&CTestOther::kClass);
  }
};

QByteArray Store(const std::function<void(Archive&)>& write) {
  Archive ar;
  write(ar);
  return ar.Data();
}

ArchiveException::Cause LoadFailure(const QByteArray& bytes, const std::function<void(Archive&)>& read) {
  Archive ar(bytes);
  try {
    read(ar);
  } catch (const ArchiveException& e) {
    return e.cause();
  }
  // ASSERT_* needs a void function, so the failure is recorded here and some cause must still be
  // returned. A row that expects kBadFormat fails all the same, through the recorded failure.
  ADD_FAILURE() << "loading succeeded";
  return ArchiveException::kBadFormat;
}

TEST_F(ArchiveTest, PrimitivesAreLittleEndian) {
  const QByteArray bytes = Store([](Archive& ar) {
    // The casts choose the overload and so the width: int16_t(-2) takes two bytes, while a plain
    // -2 would be an int.
    ar << int16_t(-2) << int32_t(1) << uint32_t(0xA1B2C3D4u) << 1.0f << int64_t(0x0102030405060708) << uint8_t(0x7F);
  });
  EXPECT_EQ(ToHex(bytes), "feff" "01000000" "d4c3b2a1" "0000803f" "0807060504030201" "7f");
  Archive ar(bytes);
  int16_t a; int32_t b; uint32_t c; float d; int64_t e; uint8_t f;
  ar >> a >> b >> c >> d >> e >> f;
  EXPECT_EQ(a, -2); EXPECT_EQ(b, 1); EXPECT_EQ(c, 0xA1B2C3D4u); EXPECT_EQ(d, 1.0f);
  EXPECT_EQ(e, 0x0102030405060708); EXPECT_EQ(f, 0x7F);
  EXPECT_EQ(ar.BytesLeft(), 0u);
}

TEST_F(ArchiveTest, StringForms) {
  struct Case { QString text; std::string headerHex; };
  // After the fffeff marker the length takes one byte up to 254, ff and 16 bits up to 0xFFFD, and
  // ff, ffff and 32 bits from 0xFFFE on. So 300 (0x012C) gives ff 2c01 and 70000 (0x11170) gives
  // ff ffff 70110100.
  const std::vector<Case> cases = {
      {QString(), "fffeff00"},
      {QStringLiteral("AB"), "fffeff02"},
      {QStringLiteral("温度"), "fffeff02"},
      {QString(254, QLatin1Char('x')), "fffefffe"},
      {QString(255, QLatin1Char('x')), "fffeffffff00"},
      {QString(300, QLatin1Char('y')), "fffeffff2c01"},
      {QString(0xFFFD, QLatin1Char('z')), "fffefffffdff"},
      {QString(0xFFFE, QLatin1Char('z')), "fffeffffffff" "feff0000"},
      {QString(70000, QLatin1Char('z')), "fffeffffffff" "70110100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const QByteArray bytes = Store([&](Archive& ar) { ar << c.text; });
    const QByteArray header = Hex(c.headerHex);
    ASSERT_EQ(bytes.size(), header.size() + 2 * c.text.size());
    EXPECT_EQ(ToHex(bytes.left(header.size())), c.headerHex);
    EXPECT_EQ(bytes.mid(header.size()), QByteArray(reinterpret_cast<const char*>(c.text.utf16()), 2 * c.text.size()));
    Archive ar(bytes);
    EXPECT_EQ(ar.ReadString(), c.text);
    EXPECT_EQ(ar.BytesLeft(), 0u);
  }
  EXPECT_EQ(ToHex(Store([](Archive& ar) { ar << QStringLiteral("AB"); })), "fffeff0241004200");
  EXPECT_EQ(ToHex(Store([](Archive& ar) { ar << QStringLiteral("温度"); })), "fffeff02296ea65e");
}

TEST_F(ArchiveTest, ReadsNarrowStringsInTheCodePage) {
  // Without the fffeff marker the first byte is the length in bytes, so the four GBK bytes below
  // become two characters. A first byte of ff announces a 16-bit length.
  Archive ascii(Hex("03 616263"));
  EXPECT_EQ(ascii.ReadString(), QStringLiteral("abc"));
  Archive gbk(Hex("04 cec2b6c8"));
  EXPECT_EQ(gbk.ReadString(), QStringLiteral("温度"));
  Archive longForm(Hex("ff 0300 78797a"));
  EXPECT_EQ(longForm.ReadString(), QStringLiteral("xyz"));
}

TEST_F(ArchiveTest, Counts) {
  struct Case { uint32_t count; std::string hex; };
  // A count takes 16 bits up to 0xFFFE; 0xFFFF is the mark for a 32-bit count, so that value
  // itself needs the long form.
  for (const Case& c : std::vector<Case>{{0, "0000"}, {5, "0500"}, {0xFFFE, "feff"}, {0xFFFF, "ffffffff0000"}, {70000, "ffff70110100"}}) {
    const QByteArray bytes = Store([&](Archive& ar) { ar.WriteCount(c.count); });
    EXPECT_EQ(ToHex(bytes), c.hex);
    // ReadCount checks the count against the bytes left, here at one per element, so a count of 5
    // needs 5 bytes behind it or the read throws.
    Archive ar(bytes + QByteArray(static_cast<qsizetype>(c.count), '\0'));
    EXPECT_EQ(ar.ReadCount(1), c.count);
  }
}

TEST_F(ArchiveTest, ClassAndObjectTagsShareOneCounter) {
  CTestItem a, b;
  a.value = 0x11;
  b.value = 0x22;
  CTestOther o;
  o.value = 0x33;
  const QByteArray bytes = Store([&](Archive& ar) {
    ar.WriteObject(&a);        // new class (index 1), object index 2
    ar.WriteObject(&b);        // known class 1, object index 3
    ar.WriteObject(&o);        // new class (index 4), object index 5
    ar.WriteObject(nullptr);   // null tag
    ar.WriteObject(&b);        // already written: its index
  });
  // A new class is ffff, schema, name length, name; a known one is 0x8000 plus its index, so class
  // 1 is 0x8001, stored as 0180. A back reference is the bare index, 3 as 0300. The tag 0 stands
  // for null, so no class or object can have index 0.
  EXPECT_EQ(ToHex(bytes),
            "ffff" "0000" "0900" "43546573744974656d" "11000000"
            "0180" "22000000"
            "ffff" "0000" "0a00" "43546573744f74686572" "3300"
            "0000"
            "0300");
}

TEST_F(ArchiveTest, ObjectsReadBackByClassName) {
  CTestItem a, b;
  a.value = 7;
  b.value = 9;
  CTestOther o;
  o.value = -4;
  const QByteArray bytes = Store([&](Archive& ar) {
    ar.WriteObject(&a);
    ar.WriteObject(&o);
    ar.WriteObject(&b);
    ar.WriteObject(nullptr);
  });
  Archive ar(bytes);
  auto first = ar.ReadObjectAs<CTestItem>();
  auto second = ar.ReadObject(&platform::Object::kClass);
  auto third = ar.ReadObjectAs<CTestItem>();
  auto fourth = ar.ReadObject(nullptr);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->value, 7);
  ASSERT_TRUE(second->IsKindOf(&CTestOther::kClass));
  EXPECT_EQ(static_cast<CTestOther*>(second.get())->value, -4);
  EXPECT_EQ(third->value, 9);
  EXPECT_EQ(fourth, nullptr);
  EXPECT_EQ(ar.BytesLeft(), 0u);
}

TEST_F(ArchiveTest, IndexesPastTheShortFormUseTheLongTags) {
  // Class 1 and 0x8001 objects use indexes 1 to 0x8002, so the next class gets 0x8003: its tag
  // and back references from 0x7FFF on are written as 0x7FFF and a 32-bit tag.
  std::vector<CTestItem> items(0x8001);
  for (size_t i = 0; i < items.size(); ++i) items[i].value = static_cast<int32_t>(i);
  CTestOther late, later;
  late.value = 5;
  later.value = 6;
  Archive out;
  for (const auto& item : items) out.WriteObject(&item);
  out.WriteObject(&late);            // new class, index 0x8003; object 0x8004
  out.WriteObject(&later);           // known class 0x8003: long class tag
  out.WriteObject(&items[0x7FFF]);   // object index 0x8001: long back reference
  const QByteArray bytes = out.Data();
  // The long form is 0x7FFF followed by 32 bits, where the top bit marks a class: object 0x8001 is
  // 01800000, class 0x8003 is 0x80008003, stored as 03800080.
  EXPECT_EQ(ToHex(bytes.right(6)), "ff7f01800000");
  EXPECT_EQ(ToHex(bytes.right(6 + 8)), "ff7f03800080" "0600" "ff7f01800000");
  // The last 14 bytes are later's record and the back reference; before them stands late's record
  // of 18: tag 2, schema 2, length 2, name 10, value 2.
  EXPECT_EQ(ToHex(bytes.mid(bytes.size() - 14 - 18, 6)), "ffff00000a00");

  // The closing back reference is cut off, as reading one throws kBadFormat.
  Archive in(bytes.left(bytes.size() - 6));
  for (size_t i = 0; i < items.size(); ++i) {
    auto item = in.ReadObjectAs<CTestItem>();
    ASSERT_TRUE(item);
    ASSERT_EQ(item->value, static_cast<int32_t>(i));
  }
  auto o1 = in.ReadObjectAs<CTestOther>();
  auto o2 = in.ReadObjectAs<CTestOther>();
  ASSERT_TRUE(o1 && o2);
  EXPECT_EQ(o1->value, 5);
  EXPECT_EQ(o2->value, 6);
  EXPECT_EQ(in.BytesLeft(), 0u);
}

TEST_F(ArchiveTest, DamagedArchivesFailCleanly) {
  using C = ArchiveException;
  const auto readItem = [](Archive& ar) { ar.ReadObjectAs<CTestItem>(); };
  const auto readString = [](Archive& ar) { ar.ReadString(); };
  // Two bytes per element at least: a count of 5 needs 10 bytes and finds 2.
  const auto readCount = [](Archive& ar) { ar.ReadCount(2); };
  struct Case { const char* what; std::string hex; std::function<void(Archive&)> read; C::Cause cause; };
  // The too-long class name has all its 64 bytes present, so it is the length that is refused.
  // Index 2 in the 0280 tag belongs to the first object, so it names no class. A string length of
  // 0x01000000 runs past the end, while 0xFFFFFFFF counts as a format error.
  const std::vector<Case> cases = {
      {"empty", "", readItem, C::kEndOfFile},
      {"unknown class", "ffff 0000 0500 434e6f6e65 00000000", readItem, C::kBadClass},
      {"other schema", "ffff 0100 0900 4354657374497465 6d 11000000", readItem, C::kBadSchema},
      {"class name too long", "ffff 0000 4000" + std::string(128, '4'), readItem, C::kBadClass},
      {"empty class name", "ffff 0000 0000", readItem, C::kBadClass},
      {"class name past the end", "ffff 0000 0900 4354", readItem, C::kEndOfFile},
      {"class index never defined", "0180 11000000", readItem, C::kBadFormat},
      {"class index naming an object",
       "ffff 0000 0900 4354657374497465 6d 11000000 0280 11000000",
       [](Archive& ar) { ar.ReadObjectAs<CTestItem>(); ar.ReadObjectAs<CTestItem>(); }, C::kBadFormat},
      {"back reference", "ffff 0000 0900 4354657374497465 6d 11000000 0200",
       [](Archive& ar) { ar.ReadObjectAs<CTestItem>(); ar.ReadObjectAs<CTestItem>(); }, C::kBadFormat},
      {"long back reference", "ff7f 02000000", readItem, C::kBadFormat},
      {"wrong class for the place", "ffff 0000 0a00 43546573744f74686572 3300", readItem, C::kBadClass},
      {"object record cut", "ffff 0000 0900 4354657374497465 6d 1100", readItem, C::kEndOfFile},
      {"string length past the end", "fffeff 05 4100", readString, C::kEndOfFile},
      {"long string length past the end", "fffeff ffff ffff 00000001", readString, C::kEndOfFile},
      {"huge string length", "fffeff ffff ffff ffffffff", readString, C::kBadFormat},
      {"repeated unicode marker", "fffeff fffeff 00", readString, C::kBadFormat},
      {"count past the end", "0500 0000", readCount, C::kEndOfFile},
      {"long count past the end", "ffff 70110100 00", readCount, C::kEndOfFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadFailure(Hex(c.hex), c.read), c.cause);
  }
}

TEST_F(ArchiveTest, DirectionIsEnforced) {
  Archive storing;
  // EXPECT_THROW sees the type alone, so the inner catch checks the cause and throws the same
  // exception on.
  EXPECT_THROW(
      {
        try { storing.ReadInt32(); } catch (const ArchiveException& e) { EXPECT_EQ(e.cause(), ArchiveException::kWriteOnly); throw; }
      },
      ArchiveException);
  Archive loading(Hex("01000000"));
  EXPECT_THROW(
      {
        try { loading.WriteInt32(1); } catch (const ArchiveException& e) { EXPECT_EQ(e.cause(), ArchiveException::kReadOnly); throw; }
      },
      ArchiveException);
}

}  // namespace
