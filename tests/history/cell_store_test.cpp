// The result list's compact cells: every text comes back exactly as it went in, whether it was
// packed into its word (numbers, stored times) or pooled; only texts that come back the same are
// packed; names repeated over many rows are kept once; rows span several chunks.

#include "history/cell_store.h"
#include "history/history_list_model.h"

#include <gtest/gtest.h>

namespace {

TEST(CellStore, EveryTextComesBackAndOnlyExactOnesArePacked) {
  struct Case {
    const char* text;
    bool packed;
  } const cases[] = {
      {"21.5", true},  {"-18.5", true},  {"0", true},       {"-3", true},        {"1.25", true},
      {"-0.5", true},  {"0.001", true},  {"123456789012", true}, {"2024-05-01 10:00:07", true},
      {"1999-12-31 23:59:59", true},
      {"-0.0", false},  // a minus zero does not come back from the number
      {"-0", false},    {"007", false},  {"+1", false},      {"1.", false},       {".5", false},
      {"1e5", false},   {"nan", false},  {"1.23456", false}, {"12345678901234567890", false},
      {"2024-05-01 10:00", false},  {"2024/05/01 10:00:07", false}, {"2024-05-01 10:00:99", false},
      {"上个数据点", false}, {"一号库", false}, {"", false}, {" 1", false},
  };
  CCellStore store;
  store.Reset(1);
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    uint64_t word = 0;
    EXPECT_EQ(CCellStore::Pack(text, word), c.packed) << c.text;
    if (c.packed) {
      EXPECT_EQ(CCellStore::Unpack(word), text) << c.text;
    }
    store.Append({text});
    EXPECT_EQ(store.Text(store.Rows() - 1, 0), text) << c.text;
  }
}

TEST(CellStore, RowsOverSeveralChunksAndRepeatedNamesPooledOnce) {
  CCellStore store;
  store.Reset(7);
  const int rows = 30000;  // several chunks of 65,536 words
  for (int r = 0; r < rows; ++r) {
    store.Append({QString::number(r + 1), QStringLiteral("一号库"), QStringLiteral("设备%1").arg(r % 3),
                  QStringLiteral("通道%1").arg(r % 5), QStringLiteral("2024-05-01 %1:%2:00").arg(r / 60 % 24, 2, 10, QLatin1Char('0')).arg(r % 60, 2, 10, QLatin1Char('0')),
                  QString::asprintf("%0.1f", (r % 400) / 10.0 - 20), QStringLiteral("上个数据点")});
  }
  ASSERT_EQ(store.Rows(), rows);
  for (int r : {0, 9361, 9362, 18724, rows - 1}) {
    EXPECT_EQ(store.Text(r, 0), QString::number(r + 1));
    EXPECT_EQ(store.Text(r, 2), QStringLiteral("设备%1").arg(r % 3));
    EXPECT_EQ(store.Text(r, 3), QStringLiteral("通道%1").arg(r % 5));
    EXPECT_EQ(store.Text(r, 5), QString::asprintf("%0.1f", (r % 400) / 10.0 - 20));
    EXPECT_EQ(store.Text(r, 6), QStringLiteral("上个数据点"));
  }
  // The empty text, the area, 3 devices, 5 channels and the fill text.
  EXPECT_EQ(store.PoolSize(), 1 + 1 + 3 + 5 + 1);
  EXPECT_EQ(store.Text(rows, 0), QString());
  EXPECT_EQ(store.Text(0, 7), QString());
  store.Clear();
  EXPECT_EQ(store.Rows(), 0);
  EXPECT_EQ(store.PoolSize(), 1);
}

TEST(HistoryListModel, ShortRowsShowEmptyCellsAndLongOnesAreCut) {
  CHistoryListModel model;
  model.SetColumns(HistoryColumns(false));
  const int columns = model.ColumnCount();
  QStringList longRow;
  for (int c = 0; c <= columns; ++c) longRow << QStringLiteral("x%1").arg(c);
  model.AppendRows({QStringList{QStringLiteral("1"), QStringLiteral("一号库")}, longRow});
  ASSERT_EQ(model.RowCount(), 2);
  EXPECT_EQ(model.CellText(0, 1), QStringLiteral("一号库"));
  EXPECT_EQ(model.CellText(0, 2), QString());
  EXPECT_EQ(model.CellText(1, columns - 1), QStringLiteral("x%1").arg(columns - 1));
  EXPECT_EQ(model.CellText(1, columns), QString());
  model.SetColumns(ColumnsFromTitles({QStringLiteral("序号")}));
  EXPECT_EQ(model.RowCount(), 0);
}

}  // namespace
