// The archive record of a curve line (inline in a channel's record) and creation by class name.

#include "core/curves/curve_classes.h"
#include "core/curves/kel_line_th.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::Archive;
using platform::ArchiveException;
using testsupport::Hex;
using testsupport::ToHex;

namespace {

// Written field by field from the record layout: name, trim flag (int32), maximum count (int32),
// series count (int32), then per series name, unit, shown, colour, averaging, average count.
// Texts are FF FE FF, a length byte and UTF-16LE units.
const char* const kChannelLineHex =
    "fffeff04 4300 4800 3000 3100"  // name "CH01"
    "01000000"                      // trim flag 1
    "10270000"                      // maximum count 10000
    "02000000"                      // two series
    "fffeff03 7065 3c50 3100"       // "数值1"
    "fffeff01 0321"                 // "℃"
    "01000000"                      // shown
    "00ff0000"                      // colour 0x0000FF00 (green)
    "00000000"                      // averaging off
    "3c000000"                      // average count 60
    "fffeff03 7065 3c50 3200"       // "数值2"
    "fffeff01 05ff"                 // "％"
    "00000000"                      // not shown
    "0000ff00"                      // colour 0x00FF0000 (blue)
    "01000000"                      // averaging on
    "1e000000";                     // average count 30

// A line with no trim, a maximum count of 3 and one series.
const char* const kUntrimmedLineHex =
    "fffeff01 4c00"                  // name "L"
    "00000000"                       // trim flag 0
    "03000000"                       // maximum count 3
    "01000000"                       // one series
    "fffeff01 6100 fffeff00"         // "a", unit empty
    "00000000 ff000000 00000000 3c000000";

std::unique_ptr<CKelLineTH> MakeChannelLine() {
  auto line = std::make_unique<CKelLineTH>(QStringLiteral("CH01"));
  line->AddSeries(QStringLiteral("数值1"), QStringLiteral("℃"), 0x0000FF00, 1);
  line->AddSeries(QStringLiteral("数值2"), QStringLiteral("％"), 0x00FF0000, 0);
  line->GetSeries(1)->SetAveraging(1);
  line->GetSeries(1)->SetAverageCount(30);
  return line;
}

// A line with state that loading must replace (or, on a damaged record, keep).
std::unique_ptr<CKelLineTH> MakeOccupiedLine() {
  auto line = std::make_unique<CKelLineTH>(QStringLiteral("old"));
  for (int i = 0; i < 3; ++i) line->AddSeries(QStringLiteral("s"), QStringLiteral("u"), 0x00010203, 1);
  const float v[] = {1, 2, 3};
  line->AddValues(100, v);
  line->AddValues(200, v);
  return line;
}

QByteArray Store(CKelLineExt& line) {
  Archive ar;
  line.Serialize(ar);
  return ar.Data();
}

class CurveArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterCurveClasses(); }
};

TEST_F(CurveArchiveTest, ChannelLineRecord) {
  auto line = MakeChannelLine();
  line->AddPoint(10, 1, 2);  // values are never stored
  EXPECT_EQ(ToHex(Store(*line)), ToHex(Hex(kChannelLineHex)));
}

TEST_F(CurveArchiveTest, LoadingReplacesSeriesAndEmptiesTheLine) {
  auto line = MakeOccupiedLine();
  Archive in(Hex(kChannelLineHex));
  line->Serialize(in);
  EXPECT_EQ(in.BytesLeft(), 0u);

  EXPECT_EQ(line->GetName(), QStringLiteral("CH01"));
  EXPECT_EQ(line->GetTrimFlag(), 1);
  EXPECT_EQ(line->GetMaxCount(), 10000);
  EXPECT_TRUE(line->IsEmpty());
  ASSERT_EQ(line->GetSeriesCount(), 2);
  struct Expected { const char16_t* name; const char16_t* unit; int shown; COLORREF colour; int averaging; int count; };
  const Expected expected[] = {{u"数值1", u"℃", 1, 0x0000FF00, 0, 60}, {u"数值2", u"％", 0, 0x00FF0000, 1, 30}};
  for (int i = 0; i < 2; ++i) {
    const CKelFiberLine* s = line->GetSeries(i);
    EXPECT_EQ(s->GetName(), QString::fromUtf16(expected[i].name));
    EXPECT_EQ(s->GetUnit(), QString::fromUtf16(expected[i].unit));
    EXPECT_EQ(s->IsShown(), expected[i].shown);
    EXPECT_EQ(s->GetColor(), expected[i].colour);
    EXPECT_EQ(s->IsAveraging(), expected[i].averaging);
    EXPECT_EQ(s->GetAverageCount(), expected[i].count);
    EXPECT_EQ(s->GetValueCount(), 0);
  }
  // The loaded line takes points again and writes the same record.
  line->AddPoint(10, 1, 2);
  EXPECT_EQ(line->GetCount(), 1);
  EXPECT_EQ(ToHex(Store(*line)), ToHex(Hex(kChannelLineHex)));
}

TEST_F(CurveArchiveTest, TrimSettingsComeFromTheRecord) {
  CKelLineTH untrimmed;
  Archive in(Hex(kUntrimmedLineHex));
  untrimmed.Serialize(in);
  EXPECT_EQ(untrimmed.GetTrimFlag(), 0);
  EXPECT_EQ(untrimmed.GetMaxCount(), 3);
  const float v[] = {1};
  for (int i = 0; i < 10; ++i) untrimmed.AddValues(i + 1, v);
  EXPECT_EQ(untrimmed.GetCount(), 10);
  EXPECT_EQ(ToHex(Store(untrimmed)), ToHex(Hex(kUntrimmedLineHex)));

  // The same maximum with the trim flag set keeps four points.
  QByteArray trimmed = Hex(kUntrimmedLineHex);
  trimmed[6] = 1;  // the trim flag follows the 6-byte name
  CKelLineTH bounded;
  Archive in2(trimmed);
  bounded.Serialize(in2);
  for (int i = 0; i < 10; ++i) bounded.AddValues(i + 1, v);
  EXPECT_EQ(bounded.GetCount(), 4);
  EXPECT_EQ(bounded.GetFirstTime(), 7);
}

TEST_F(CurveArchiveTest, CreatedByClassName) {
  // Run-time class names are the class names; the abstract ones cannot be created by name.
  for (const char* name : {"CKelLineTH", "CKelLineQX2450", "CKelFiberLine", "CKelFiberLineList"}) {
    const platform::ClassInfo* info = platform::ClassRegistry::Find(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_STREQ(info->name, name);
    EXPECT_EQ(info->schema, 0);
    std::unique_ptr<platform::Object> object(info->create());
    EXPECT_STREQ(object->GetRuntimeClass()->name, name);
  }
  EXPECT_EQ(platform::ClassRegistry::Find("CKelLine"), nullptr);
  EXPECT_EQ(platform::ClassRegistry::Find("CKelLineExt"), nullptr);
  RegisterCurveClasses();  // again: harmless

  // An archived CKelLineQX2450 comes back as one, with an empty line and its series.
  CKelLineQX2450 qx(QStringLiteral("CH01"));
  qx.AddSeries(QStringLiteral("数值1"), QStringLiteral("℃"), 0x0000FF00, 1);
  qx.AddSeries(QStringLiteral("数值2"), QStringLiteral("％"), 0x00FF0000, 0);
  qx.GetSeries(1)->SetAveraging(1);
  qx.GetSeries(1)->SetAverageCount(30);
  Archive out;
  out.WriteObject(&qx);
  // New class tag, schema 0, name length 14, "CKelLineQX2450", then the record.
  EXPECT_EQ(ToHex(out.Data()),
            ToHex(Hex(std::string("ffff 0000 0e00 434b656c4c696e65515832343530") + kChannelLineHex)));
  Archive in(out.Data());
  auto loaded = in.ReadObjectAs<CKelLine>();
  ASSERT_TRUE(loaded);
  EXPECT_STREQ(loaded->GetRuntimeClass()->name, "CKelLineQX2450");
  EXPECT_TRUE(loaded->IsKindOf(&CKelLineTH::kClass));
  EXPECT_EQ(loaded->GetName(), QStringLiteral("CH01"));
  EXPECT_EQ(static_cast<CKelLineTH*>(loaded.get())->GetSeriesCount(), 2);

  // A CKelLineTH stored where a CKelLineQX2450 is required is refused.
  CKelLineTH th(QStringLiteral("x"));
  Archive out2;
  out2.WriteObject(&th);
  Archive in2(out2.Data());
  EXPECT_THROW(in2.ReadObjectAs<CKelLineQX2450>(), ArchiveException);
}

TEST_F(CurveArchiveTest, DamagedRecordsFailAndKeepTheLine) {
  const QByteArray good = Hex(kChannelLineHex);
  auto check = [](const QByteArray& bytes, const std::string& what) {
    auto line = MakeOccupiedLine();
    const QByteArray before = Store(*line);
    Archive in(bytes);
    EXPECT_THROW(line->Serialize(in), ArchiveException) << what;
    EXPECT_EQ(ToHex(Store(*line)), ToHex(before)) << what;
    EXPECT_EQ(line->GetCount(), 2) << what;
    EXPECT_EQ(line->GetSeries(2)->GetValueCount(), 2) << what;
  };
  // Cut anywhere.
  for (qsizetype size = 0; size < good.size(); ++size) check(good.left(size), "cut at " + std::to_string(size));

  // Series counts the record cannot hold: negative, huge, one more than present.
  const qsizetype countAt = 12 + 4 + 4;  // after the 12-byte name and two int32
  for (int32_t count : {-1, INT32_MIN, INT32_MAX, 0x10000000, 3}) {
    QByteArray bad = good;
    std::memcpy(bad.data() + countAt, &count, 4);
    check(bad, "series count " + std::to_string(count));
  }

  // A text length past the end, and a repeated text marker.
  QByteArray longName = good;
  longName[3] = char(0x80);
  check(longName, "name length");
  check(Hex("fffeff fffeff 00") + good, "repeated marker");
}

}  // namespace
