/*
 * Sends one table of texts through cut_value, both in-place forms and Span::record, and expects
 * the same kept text from each. The expected texts are built here from the limit and a mark of the
 * test's own. A kept text is also cut again, which must change nothing.
 */
#include "helpers/log/value_limit.h"

#include <gtest/gtest.h>

#include "helpers/log/subscriber.h"

namespace tvk::log {
namespace {

std::string mark(std::size_t length) { return "\u2026 [cut: " + std::to_string(length) + " bytes]"; }

// The value a span holds after `record`.
Value recorded(const Value& value) {
  ScopedCapture capture;  // opens the span without a layer
  auto span = Span::open(Level::Info, "t", "s");
  span.record("v", value);
  std::lock_guard lock(span.data()->mutex);
  return span.data()->fields.at(0).value;
}

TEST(ValueLimit, CutsAtACharacterBoundaryWhereverTheValueEnters) {
  constexpr std::size_t limit = kMaxValueBytes;
  const std::size_t length = limit + 100;
  // The mark takes 22 bytes here (3 for the ellipsis, 5 for the digits of 16484, 14 for the rest),
  // so cut is 16362. The length limit + 1 has five digits too, so that row shares this cut.
  const std::size_t cut = limit - mark(length).size();  // where a cut value's mark begins
  const std::string grin = "\xf0\x9f\x98\x80";          // U+1F600, four bytes
  const auto padded = [&](std::string head) { return head + std::string(length - head.size(), 'z'); };
  struct Case {
    const char* what;
    std::string text, kept;
  };
  // With 1 byte of the character before the cut, text[cut] is its second byte and one step back
  // reaches its first, so cut - 1 bytes stay. With 3 bytes before it, three steps are needed.
  const Case cases[] = {
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"one byte over", std::string(limit + 1, 'a'), std::string(cut, 'a') + mark(limit + 1)},
      {"a 4-byte character ends at the cut", padded(std::string(cut - 4, 'a') + grin),
       std::string(cut - 4, 'a') + grin + mark(length)},
      {"1 byte of a 4-byte character before the cut", padded(std::string(cut - 1, 'a') + grin),
       std::string(cut - 1, 'a') + mark(length)},
      {"2 bytes of a 4-byte character before the cut", padded(std::string(cut - 2, 'a') + grin),
       std::string(cut - 2, 'a') + mark(length)},
      {"3 bytes of a 4-byte character before the cut", padded(std::string(cut - 3, 'a') + grin),
       std::string(cut - 3, 'a') + mark(length)},
      // Not UTF-8: no boundary to find; at most 3 bytes more are lost.
      {"continuation bytes only", std::string(length, '\x80'), std::string(cut - 3, '\x80') + mark(length)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.kept.size(), limit);
    EXPECT_EQ(cut_value(c.text), c.kept);
    EXPECT_EQ(cut_value(c.kept), c.kept) << "a cut value is cut again";
    std::string in_place = c.text;
    cut_value_in_place(in_place);
    EXPECT_EQ(in_place, c.kept);
    const auto text_of = [](const Value& v) {
      return std::holds_alternative<Display>(v) ? std::get<Display>(v).text : std::get<std::string>(v);
    };
    for (const Value& value : {Value(c.text), Value(Display{c.text})}) {
      Value v = value;
      cut_value_in_place(v);
      // The cut must not turn a Display into a plain string.
      EXPECT_EQ(v.index(), value.index());
      EXPECT_EQ(text_of(v), c.kept);
      // record gets the uncut value, so the cut has to happen on its way into the span.
      const Value held = recorded(value);
      EXPECT_EQ(held.index(), value.index());
      EXPECT_EQ(text_of(held), c.kept) << "Span::record";
    }
  }
}

}  // namespace
}  // namespace tvk::log
