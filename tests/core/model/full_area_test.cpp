// A whole area written to a layout archive and read back: two devices holding channels of all
// eight model classes, compared byte for byte with fixtures written from the record layout
// (fixtures/make_full_area.py).

#include "core/model/channel_models.h"
#include "core/model/device_list.h"
#include "core/model/model_classes.h"
#include "core/curves/kel_line_th.h"

#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <typeinfo>

using platform::Archive;
using platform::Rect;

namespace {

// Returns the decoded bytes of a hex fixture, or an empty array when the file cannot be opened.
// Callers assert that the result is not empty, as a loop over an empty fixture would pass without
// testing anything.
QByteArray Fixture(const char* name) {
  QFile f(QStringLiteral(ORV_FIXTURES_DIR "/") + QString::fromLatin1(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return testsupport::Hex(f.readAll().toStdString());
}

// Values, names and the order of the channels and devices are all part of the expected bytes. A
// change here needs the fixtures made again, and the index-based checks after loading adapted.
void FillArea(CDeviceList& list) {
  auto* a = new CDeviceQX530_TH(DEVICE_TYPE_QX530_TH, QStringLiteral("11"), QStringLiteral("库A"), 5);
  a->SetSampleInterval(10);
  a->SetSerialPort(3);
  a->SetSerialBaud(19200);
  a->AddChannel(new CChannelQX310(Rect(0, 80, 150, 0), 1, QStringLiteral("库A-CH01"), a));
  auto* selected = new CChannelQX530_TH(Rect(160, 80, 310, 0), 2, QStringLiteral("库A-CH02"), a);
  selected->Select(1);
  a->AddChannel(selected);
  auto* edited = new CChannelQX530_G(Rect(-150, -10, 0, -90), 3, QStringLiteral("库A-CH03"), a);
  edited->SetDecimals(2);
  edited->SetTempUnit(QStringLiteral("°F"));
  edited->SetTempUpperLimit(30.5f);
  edited->SetTempLowerLimit(-5.25f);
  edited->SetHumiUpperLimit(90);
  edited->SetHumiLowerLimit(10);
  edited->SetReportNumber(QStringLiteral("R-7"));
  a->AddChannel(edited);
  auto* averaged = new CChannelQX530TH(Rect(0, -10, 150, -90), 4, QStringLiteral("库A-CH04"), a);
  averaged->SetShowAverage(1);
  averaged->SetAverageCount(30);
  a->AddChannel(averaged);

  auto* b = new CDeviceQX2450(DEVICE_TYPE_QX2450, QStringLiteral("3"), QStringLiteral("Line B"), 5);
  b->SetCommunicateMode(CDevice::kCommNetwork);
  b->SetNetAddress(QStringLiteral("10.0.0.9"));
  b->SetNetPort(502);
  b->SetUnifySave(0);
  b->SetSaveInterval(600);
  b->AddChannel(new CChannelQX520TH(Rect(0, 200, 150, 120), 1, QStringLiteral("Line B-CH01"), b));
  b->AddChannel(new CChannelQX530THC(Rect(160, 200, 310, 120), 2, QStringLiteral("Line B-CH02"), b));
  auto* collector = new CChannelQX2450(Rect(320, 200, 470, 120), 3, QStringLiteral("Line B-CH03"), b);
  collector->SetInputRangeCode(QStringLiteral("06"));
  collector->SetCorrection(0.5f);
  collector->SetRange(0, 50);
  collector->Select(1);
  b->AddChannel(collector);
  b->AddChannel(new CChannelQX530_TH_N(Rect(480, 200, 630, 120), 4, QStringLiteral("Line B-CH04"), b));

  list.AddDevice(a);
  list.AddDevice(b);
}

TEST(FullArea, WritesLoadsAndWritesAgainByteForByte) {
  RegisterModelClasses();
  const QByteArray written = Fixture("full_area.hex");
  // The list written after loading has expected bytes of its own, so the second output is not
  // required to equal the first.
  const QByteArray rewritten = Fixture("full_area_loaded.hex");
  ASSERT_FALSE(written.isEmpty());

  CDeviceList list;
  FillArea(list);
  Archive out;
  // The same Serialize call works both ways: an archive made without data collects output, one
  // made over bytes is read from.
  list.Serialize(out);
  EXPECT_EQ(testsupport::ToHex(out.Data()), testsupport::ToHex(written));

  CDeviceList loaded;
  // Loading starts from the fixture and not from the bytes just written, so a writing error does
  // not hide or cause a loading error.
  Archive in(written);
  loaded.Serialize(in);
  // Bytes left over would mean that some record was read shorter than it was written.
  EXPECT_EQ(in.BytesLeft(), 0u);

  // Every channel comes back as its model class, owned by its device, with its settings.
  std::vector<CChannel*> channels;
  loaded.GetAllChannels(channels);
  ASSERT_EQ(channels.size(), 8u);
  // The expected classes follow the order in FillArea: the four channels of the first device, then
  // the four of the second. The type codes below run in parallel with them, and the last one is
  // 10, not 8.
  const std::vector<const std::type_info*> classes = {
      &typeid(CChannelQX310),   &typeid(CChannelQX530_TH), &typeid(CChannelQX530_G),  &typeid(CChannelQX530TH),
      &typeid(CChannelQX520TH), &typeid(CChannelQX530THC), &typeid(CChannelQX2450), &typeid(CChannelQX530_TH_N)};
  const std::vector<int> codes = {1, 2, 3, 4, 5, 6, 7, 10};
  for (size_t i = 0; i < channels.size(); ++i) {
    // typeid of the dereferenced pointer gives the class of the object itself; typeid of the
    // pointer would give CChannel* for all of them.
    EXPECT_EQ(typeid(*channels[i]), *classes[i]);
    EXPECT_EQ(channels[i]->GetTypeCode(), codes[i]);
    EXPECT_NE(channels[i]->GetDevice(), nullptr);
    EXPECT_EQ(channels[i]->GetBackColor(), CChannel::kLoadedFillColour);
    EXPECT_EQ(channels[i]->GetLine()->GetCount(), 0);  // a loaded line holds no values
  }
  EXPECT_EQ(channels[1]->IsSelected(), 1);
  EXPECT_EQ(channels[2]->GetDecimals(), 2);
  EXPECT_EQ(channels[2]->GetTemperatureUnit(), QStringLiteral("°F"));
  EXPECT_FLOAT_EQ(channels[2]->GetTempLowerLimit(), -5.25f);
  EXPECT_EQ(channels[2]->GetReportNumber(), QStringLiteral("R-7"));
  EXPECT_EQ(channels[3]->IsShowAverage(), 1);
  EXPECT_EQ(channels[3]->GetAverageCount(), 30);
  auto* collector = static_cast<CChannelQX2450*>(channels[6]);
  // FillArea set only the code "06"; the text is looked up from the code that came back.
  EXPECT_EQ(collector->GetInputRangeText(), QStringLiteral("电流4-20mA"));
  EXPECT_FLOAT_EQ(collector->GetCorrection(), 0.5f);
  EXPECT_FLOAT_EQ(collector->GetRangeHigh(), 50);
  EXPECT_EQ(collector->IsShowHumi(), 0);

  Archive again;
  loaded.Serialize(again);
  EXPECT_EQ(testsupport::ToHex(again.Data()), testsupport::ToHex(rewritten));
}

TEST(FullArea, EveryCutFailsCleanly) {
  RegisterModelClasses();
  const QByteArray written = Fixture("full_area.hex");
  ASSERT_FALSE(written.isEmpty());
  // Every cut is shorter than the whole file, beginning with no bytes at all. Steps of 7 reach all
  // alignments of two-byte and four-byte fields: 0, 7, 14 and 21 leave 0, 3, 2 and 1 when divided
  // by 4.
  for (qsizetype cut = 0; cut < written.size(); cut += 7) {
    // A new list for each cut, so whatever a failed load left behind cannot affect the next one.
    CDeviceList list;
    Archive in(written.left(cut));
    EXPECT_THROW(list.Serialize(in), platform::ArchiveException) << "cut at " << cut;
  }
}

}  // namespace
