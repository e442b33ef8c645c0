/*
 * Checks the message reader on bodies cut at several piece sizes, on refused prefixes and on the
 * memory it holds, then the parsers of timeouts, percent-encoded text and base64. The reader's
 * tests build input with framed(), and read_all() drains it by offering again whatever feed() did
 * not take. The timeout tests run through tables of text and expected value, many of them one step
 * on either side of a limit.
 */
#include "server/grpc/framing.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "server/grpc/headers.h"

namespace tvk::rpc {
namespace {

using namespace std::chrono_literals;

// The string starts as five zero bytes, so that the prefix can be written in place before the body
// is appended.
std::string framed(std::string_view body) {
  std::string out(message_prefix_size, '\0');
  write_message_prefix(out.data(), static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

// Feeds `bytes` in pieces of `step` and collects the messages.
std::vector<std::string> read_all(MessageReader& reader, std::string_view bytes, std::size_t step) {
  std::vector<std::string> out;
  // A message still incomplete when the input runs out stays in the reader; it shows only in the
  // message count or in in_message().
  while (!bytes.empty()) {
    auto piece = bytes.substr(0, step);
    auto r = reader.feed(piece);
    // On a fault this expectation fails and std::get then throws, which ends the test instead of
    // offering the same bytes forever.
    EXPECT_TRUE(std::holds_alternative<std::size_t>(r));
    const std::size_t taken = std::get<std::size_t>(r);
    // Only what was taken may go: with the whole body in one piece, the first call takes 8 bytes,
    // 5 of prefix and 3 of "abc".
    bytes.remove_prefix(taken);
    // The message is copied because message() is a view of the reader's buffer, which the next
    // feed() clears.
    if (reader.has_message()) out.emplace_back(reader.message());
  }
  return out;
}

TEST(MessageReader, CutsMessagesWhateverTheFrameBoundaries) {
  const std::string body = framed("abc") + framed("") + framed(std::string(70'000, 'x'));
  // Step 1 splits the prefixes, 3 puts the end of the first prefix and the start of its body in
  // one piece, 5 ends exactly at a prefix, 16384 splits only the long body, and the last offers
  // everything at once.
  for (std::size_t step : {1u, 3u, 5u, 16'384u, 1'000'000u}) {
    MessageReader reader(4'194'304);
    auto messages = read_all(reader, body, step);
    ASSERT_EQ(messages.size(), 3u) << step;
    EXPECT_EQ(messages[0], "abc");
    EXPECT_EQ(messages[1], "");
    EXPECT_EQ(messages[2].size(), 70'000u);
    EXPECT_FALSE(reader.in_message());
  }
  // Six bytes are the whole prefix and the "a", so two body bytes are still due.
  MessageReader partial(10);
  (void)partial.feed(framed("abc").substr(0, 6));
  EXPECT_TRUE(partial.in_message());
}

TEST(MessageReader, RefusesAtThePrefix) {
  struct Case {
    std::string prefix;
    FramingFault fault;
    std::uint64_t value;
  };
  // The explicit length 5 is needed because a plain literal would end at its first zero byte. The
  // two flag cases claim a length of 1, within the limit, so that only the flag can be at fault.
  const Case cases[] = {
      {std::string("\0\0\0\0\x0b", 5), FramingFault::TooLarge, 11},
      {std::string("\0\xff\xff\xff\xff", 5), FramingFault::TooLarge, 0xffffffffu},
      {std::string("\1\0\0\0\1", 5), FramingFault::CompressedFlag, 1},
      {std::string("\7\0\0\0\1", 5), FramingFault::InvalidFlag, 7},
  };
  for (const auto& c : cases) {
    MessageReader reader(10);
    auto r = reader.feed(c.prefix);
    ASSERT_TRUE(std::holds_alternative<FramingError>(r));
    EXPECT_EQ(std::get<FramingError>(r).fault, c.fault);
    EXPECT_EQ(std::get<FramingError>(r).value, c.value);
  }
  // A length equal to the limit is still accepted; 11 above is the first one refused.
  MessageReader exact(10);
  EXPECT_EQ(read_all(exact, framed(std::string(10, 'y')), 7).size(), 1u);
}

TEST(MessageReader, HoldsWhatHasArrivedOfAMessageNotWhatItsPrefixClaims) {
  // The claim equals the limit, the largest length the reader accepts.
  constexpr std::size_t claimed = 4'194'304;
  MessageReader reader(claimed);
  std::string prefix(message_prefix_size, '\0');
  write_message_prefix(prefix.data(), claimed);
  ASSERT_EQ(std::get<std::size_t>(reader.feed(prefix)), message_prefix_size);
  // A few bytes must not make the server hold megabytes.
  EXPECT_LE(reader.buffered(), 64u * 1024);

  // The room grows with the bytes, as a string grows: at most twice what arrived.
  const std::string frame(16'384, 'm');
  std::size_t arrived = 0;
  // 65536 just fills the room reserved at first, and 65537 is the first size beyond it.
  const std::size_t steps[] = {16'384, 65'536, 65'537, 200'000, 1'048'576, claimed};
  for (const std::size_t until : steps) {
    while (arrived < until) {
      // The last piece before each checkpoint is cut short so that arrived lands on it exactly;
      // after 65536 a single byte is sent.
      const std::string_view piece = std::string_view(frame).substr(0, std::min(frame.size(), until - arrived));
      ASSERT_EQ(std::get<std::size_t>(reader.feed(piece)), piece.size());
      arrived += piece.size();
    }
    EXPECT_GE(reader.buffered(), arrived);
    EXPECT_LE(reader.buffered(), std::max<std::size_t>(64 * 1024, 2 * arrived)) << arrived << " bytes arrived";
  }
  ASSERT_TRUE(reader.has_message());
  EXPECT_EQ(reader.message().size(), claimed);
}

TEST(GrpcTimeout, ReadsTheProtocolsGrammar) {
  struct Case {
    std::string_view text;
    std::optional<std::chrono::nanoseconds> value;
  };
  // Case tells the units apart: "2M" is minutes, "4m" milliseconds. "100000000m" has nine digits,
  // one too many.
  const Case cases[] = {
      {"1H", 1h},  {"2M", 2min},       {"3S", 3s},  {"4m", 4ms},
      {"5u", 5us}, {"6n", 6ns},        {"+7S", 7s}, {"99999999m", 99'999'999ms},
      {"0m", 0ms}, {"100000000m", {}}, {"1", {}},   {"S", {}},
      {"1s", {}},  {"1.5S", {}},       {"-1S", {}}, {"++1S", {}},
      {"1 S", {}}, {"", {}},           {"1SS", {}}, {"abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_grpc_timeout(c.text), c.value) << c.text;
}

TEST(GrpcTimeout, EightDigitsOfEveryUnitAreAFarDeadlineNeverAnOverflow) {
  struct Case {
    std::string_view text;
    std::chrono::nanoseconds value;
  };
  // The cap is 100 * 24 * 365 = 876000 hours, or 52560000 minutes; the values one below it come
  // back unchanged.
  const Case cases[] = {
      {"99999999H", max_grpc_timeout}, {"2562048H", max_grpc_timeout},  // 2562048H overflows nanoseconds
      {"876000H", max_grpc_timeout},   {"875999H", 875'999h},          {"99999999M", max_grpc_timeout},
      {"52560000M", max_grpc_timeout}, {"52559999M", 52'559'999min},   {"99999999S", 99'999'999s},
      {"+99999999S", 99'999'999s},     {"99999999m", 99'999'999ms},    {"99999999u", 99'999'999us},
      {"99999999n", 99'999'999ns},
  };
  // Even if the system clock's ticks are coarser than nanoseconds, the smallest value here, about
  // 0.1 s, stays above zero after the cast.
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    const auto t = parse_grpc_timeout(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.value) << c.text;
    // What the dispatch does with it: a deadline after now, on both clocks.
    EXPECT_GT(now + std::chrono::duration_cast<std::chrono::system_clock::duration>(*t), now) << c.text;
    EXPECT_GT(std::chrono::steady_clock::now() + *t, std::chrono::steady_clock::now()) << c.text;
  }
}

TEST(GrpcMessage, PercentEncodingRoundTrips) {
  EXPECT_EQ(percent_encode("plain text: ok"), "plain text: ok");
  EXPECT_EQ(percent_encode("50% \xc3\xa4\n"), "50%25 %C3%A4%0A");
  EXPECT_EQ(percent_decode("50%25 %C3%A4%0A"), "50% \xc3\xa4\n");
  // Neither the bad digits nor the sequence cut off at the end is an error; both come back as they
  // were.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(BinaryMetadata, DecodesBase64WithAndWithoutPadding) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGk"), "hi");
  EXPECT_EQ(decode_base64(""), "");
  // One character carries 6 bits, too few for a byte.
  EXPECT_EQ(decode_base64("a"), std::nullopt);
  EXPECT_EQ(decode_base64("a*b="), std::nullopt);
}

}  // namespace
}  // namespace tvk::rpc
