// A fetched text is taken only for the row that its head named.
#include "server/db_datastore/source_texts.h"

#include <gtest/gtest.h>

namespace tvk::datastore {
namespace {

// Builds a row as it stands after the heads were read: `text` is still unset, and `bytes` is the
// length a fetched text must have.
SourceRow head(std::string borehole_id, std::string tid, std::size_t bytes) {
  SourceRow row;
  row.head.borehole_id = std::move(borehole_id);
  row.head.log_format = "LAS_INTERNAL";
  row.head.tid = std::move(tid);
  row.head.bytes = bytes;
  return row;
}

TEST(TextPlacement, TakesATextOnlyForTheRowItsHeadNamed) {
  struct Case {
    const char* what;
    db::LogSourceText text;
    bool placed;
  };
  // Each refused case differs from a good text in one respect. The last one agrees with its row in
  // borehole and length and fails only because position 2 is not in the batch.
  const Case cases[] = {
      {"the row the head named", {"(0,2)", "B2", "abc"}, true},
      {"another borehole's row in the same place", {"(0,2)", "B1", "abc"}, false},
      {"a row of another length in the same place", {"(0,2)", "B2", "abcd"}, false},
      {"a place no head of the batch named", {"(0,9)", "B2", "abc"}, false},
      {"a row outside the batch", {"(0,3)", "B3", "abc"}, false},
  };
  for (const auto& c : cases) {
    // Fresh rows for each case, since a text placed by one would still be there in the next.
    std::vector<SourceRow> rows = {head("B1", "(0,1)", 3), head("B2", "(0,2)", 3), head("B3", "(0,3)", 3)};
    const std::vector<std::size_t> batch = {0, 1};
    TextPlacement placement(rows, batch);
    EXPECT_EQ(placement.place(c.text), c.placed) << c.what;
    // Looks at the rows as well as the result: a refused text must leave no trace, and an accepted
    // one must reach position 1 alone.
    EXPECT_EQ(rows[1].text, c.placed ? std::optional<std::string>("abc") : std::nullopt) << c.what;
    EXPECT_EQ(rows[0].text, std::nullopt) << c.what;
    EXPECT_EQ(rows[2].text, std::nullopt) << c.what;
  }
}

}  // namespace
}  // namespace tvk::datastore
