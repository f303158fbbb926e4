// Curve parameters in the profile: a fresh section, save and load, number texts under any locale,
// and the live and history sections kept apart.

#include "platform/profile.h"
#include "shell/curves/kel_curve_param.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Runs the block with LC_NUMERIC set to a comma locale when the machine has one.
struct CommaLocale {
  // A copy is needed because a later setlocale call may overwrite the text behind the returned
  // pointer. As a member initialiser it runs before the constructor body changes the locale.
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // The second spelling is tried only if the first returns null. If both fail the locale stays as
  // it was, and the test still runs, only without the comma.
  CommaLocale() { std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.utf8"); }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, previous.c_str()); }
};

}  // namespace

TEST(CurveParam, AFreshSectionGivesTheProfileDefaults) {
  // Made before the parameters are read, so that the section has no stored values yet.
  testsupport::ProgramFolder folder;
  CKelCurveParamExt param(QStringLiteral("CurveParam"));
  const CurveSettings& s = param.settings;
  EXPECT_EQ(s.XBigAxisNum, 5);
  EXPECT_EQ(s.YBigAxisNum, 5);
  EXPECT_EQ(s.XSmallAxisNum, 0);
  EXPECT_EQ(s.YSmallAxisNum, 0);
  EXPECT_EQ(s.UpRange, 100.0f);
  EXPECT_EQ(s.DownRange, 0.0f);
  EXPECT_EQ(s.IsLongTime, 1);
  EXPECT_EQ(s.ShowUpperWarnLine, 0);
  EXPECT_EQ(s.ShowLowerWarnLine, 0);
  EXPECT_EQ(s.WarnLineBaseOnChannel, 0);
  // 16448250 is 0xFAFAFA, a very light grey, not the pure white that the dialog uses for an
  // automatic background.
  EXPECT_EQ(s.colorBk, 16448250u);
  EXPECT_EQ(s.colorScale, 2105376u);
  EXPECT_EQ(s.ColorUpperWarnLine, 255u);
  EXPECT_EQ(param.bigGridPen, 15132390u);
  EXPECT_EQ(param.span, 1800);
}

TEST(CurveParam, SaveAndLoadKeepEverythingButTheSpan) {
  testsupport::ProgramFolder folder;
  // The bounds and warning values are exact both in binary and with two decimals, so going through
  // text such as 37.50 loses nothing and they can be compared with ==.
  CurveSettings changed;
  changed.colorScale = 0x112233;
  changed.colorBk = 0x445566;
  changed.colorBigGrid = 0x010203;
  changed.colorSmallGrid = 0x040506;
  changed.YBigAxisNum = 7;
  changed.XBigAxisNum = 8;
  changed.YSmallAxisNum = 2;
  changed.XSmallAxisNum = 3;
  changed.UpRange = 37.5f;
  changed.DownRange = -12.25f;
  changed.IsLongTime = 0;
  changed.ShowUpperWarnLine = 1;
  changed.UpperWarnLine = 30.5f;
  changed.ColorUpperWarnLine = 0x00FF00;
  changed.ShowLowerWarnLine = 1;
  changed.LowerWarnLine = -5.75f;
  changed.ColorLowerWarnLine = 0x0000AA;
  changed.WarnLineBaseOnChannel = 1;
  {
    CKelCurveParamExt param(QStringLiteral("CurveParam"));
    ApplyCurveSettings(changed, param);
    param.span = 99;
    param.Save();
  }
  // The span is written to the profile but not taken back on loading: 99 is stored, yet the loaded
  // block has 1800.
  EXPECT_EQ(platform::Profile::App().GetInt(QStringLiteral("CurveParam"), QStringLiteral("tmSpan"), 0), 99);
  EXPECT_EQ(platform::Profile::App().GetString(QStringLiteral("CurveParam"), QStringLiteral("UpRange")),
            QStringLiteral("37.50"));
  CKelCurveParamExt loaded(QStringLiteral("CurveParam"));
  // Grid colours travel through the two pens, so these settings fields keep their built-in
  // defaults after loading.
  EXPECT_EQ(loaded.settings.colorBigGrid, CurveSettings{}.colorBigGrid);  // the pens are the truth
  EXPECT_EQ(loaded.bigGridPen, 0x010203u);
  EXPECT_EQ(loaded.smallGridPen, 0x040506u);
  // The two grid fields are taken from the loaded block, which lets one comparison cover all the
  // others.
  CurveSettings expected = changed;
  expected.colorBigGrid = loaded.settings.colorBigGrid;
  expected.colorSmallGrid = loaded.settings.colorSmallGrid;
  EXPECT_EQ(loaded.settings, expected);
  EXPECT_EQ(loaded.span, 1800);
}

TEST(CurveParam, BoundTextsReadTheSameUnderEveryLocale) {
  testsupport::ProgramFolder folder;
  platform::Profile& profile = platform::Profile::App();
  // The longest number at the start of the text counts, so 12.5abc gives 12.5, and a text without
  // one gives 0.
  const struct {
    const char* text;
    float value;
  } cases[] = {{"37.50", 37.5f}, {"abc", 0.0f}, {"-3", -3.0f}, {"12.5abc", 12.5f}, {"", 0.0f}};
  for (const auto& c : cases) {
    for (bool comma : {false, true}) {
      // Written again for each pass, because Save() below replaces the text with a formatted
      // number.
      profile.WriteString(QStringLiteral("CurveParam"), QStringLiteral("UpRange"), QString::fromLatin1(c.text));
      // Held by pointer so that the locale starts only after the text is written and then covers
      // both loading and saving.
      std::unique_ptr<CommaLocale> locale;
      if (comma) locale = std::make_unique<CommaLocale>();
      CKelCurveParamExt param(QStringLiteral("CurveParam"));
      EXPECT_EQ(param.settings.UpRange, c.value) << c.text << (comma ? " (comma locale)" : "");
      param.Save();
      // Number formatting that follows the locale would write 37,50 here.
      EXPECT_FALSE(profile.GetString(QStringLiteral("CurveParam"), QStringLiteral("UpRange")).contains(QLatin1Char(',')));
    }
  }
}

TEST(CurveParam, LiveAndHistorySectionsAreIndependent) {
  testsupport::ProgramFolder folder;
  {
    CKelCurveParamExt live(QStringLiteral("CurveParam"));
    live.settings.UpRange = 50;
    live.Save();
  }
  CKelCurveParamExt history(QStringLiteral("CurveParamHistory"));
  // Still the default although the live section already holds 50.
  EXPECT_EQ(history.settings.UpRange, 100.0f);
  history.settings.UpRange = 70;
  history.Save();
  // A new object reads the profile again, which shows that saving the history section left the
  // live one alone.
  EXPECT_EQ(CKelCurveParamExt(QStringLiteral("CurveParam")).settings.UpRange, 50.0f);
}
