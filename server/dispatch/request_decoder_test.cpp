/*
 * Feeds hand-written wire bytes to the decoder and compares exact failure texts, the nesting
 * limit, and what the decoded messages hold. In the hex a key is the tag times eight plus the wire
 * type, so 12 is tag 2, length-delimited. The table of faults runs the check alone on descriptors
 * looked up by name; the other tests decode into generated messages, and their accepted inputs
 * therefore pass through both the check and libprotobuf's parse.
 */
#include "server/dispatch/request_decoder.h"

#include <memory>
#include <string>

#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tvk_borehole.pb.h"

namespace tvk::dispatch {
namespace {

using testing::hex_bytes;
namespace pb = tvk_borehole;

template <class M>
std::string failure(const std::string& hex) {
  M m;
  auto r = decode_request(hex_bytes(hex), m);
  return r ? std::string("decoded") : r.error().message;
}

TEST(RequestDecoder, WordsEachFaultWithItsFieldPathInnermostFirst) {
  // In the first case `12 03` opens credentials with three bytes, `0a 01` a string of one, and ff
  // can occur nowhere in UTF-8. The inner message adds its field first, then the outer one, which
  // gives the order in the text.
  struct Case {
    const char* message;
    std::string hex;
    std::string text;  // after the common prefix
  };
  // Tag 9 (keys 48, 4a, 4b and 4c) is undefined in ListBoreholesRequest, so its faults carry no
  // field path. Two near-twins show which end a length is held against: `12 02 0a 05 61 62` runs
  // out of the whole data and underflows inside the string, while `12 02 0a 02 61 62` stays within
  // the data but passes the end of credentials.
  const Case cases[] = {
      {"ListBoreholesRequest", "12 03 0a 01 ff",
       "Credentials.tvk_user: ListBoreholesRequest.credentials: invalid string value: data is not UTF-8 "
       "encoded"},
      {"ListBoreholesRequest", "10 01",
       "ListBoreholesRequest.credentials: invalid wire type: Varint (expected LengthDelimited)"},
      {"ListBoreholesRequest", "07", "invalid wire type value: 7"},
      {"ListBoreholesRequest", "00", "invalid tag value: 0"},
      {"ListBoreholesRequest", "80 80 80 80 10", "invalid key value: 4294967296"},
      // Keys and lengths longer than five bytes, which libprotobuf refuses whatever their value.
      {"GetBoreholeCountRequest", "f5 ff f5 f7 87 00 ef 87 28 28 28 28", "invalid varint"},
      {"ListBoreholesRequest", "8a 80 80 80 80 00 00", "invalid varint"},
      {"ListBoreholesRequest", "12 07 8a 80 80 80 80 00 00", "ListBoreholesRequest.credentials: invalid varint"},
      {"ListBoreholesRequest", "0a 81 80 80 80 80 00 61", "ListBoreholesRequest.srs: invalid varint"},
      {"ListBoreholesRequest", "4a 81 80 80 80 80 00 61", "invalid varint"},
      {"ListBoreholesRequest", "0a", "ListBoreholesRequest.srs: invalid varint"},
      {"ListBoreholesRequest", "0a 05 61", "ListBoreholesRequest.srs: buffer underflow"},
      {"ListBoreholesRequest", "48 ff ff ff ff ff ff ff ff ff 7f", "invalid varint"},
      {"ListBoreholesRequest", "48 ff ff ff ff ff ff ff ff ff 02", "invalid varint"},
      {"ListBoreholesRequest", "4c", "unexpected end group tag"},
      {"ListBoreholesRequest", "4b 54", "unexpected end group tag"},
      {"ListBoreholesRequest", "4b", "invalid varint"},
      {"ListBoreholesRequest", "4a 05 00", "buffer underflow"},
      {"ListBoreholesRequest", "12 01 07", "ListBoreholesRequest.credentials: invalid wire type value: 7"},
      {"ListBoreholesRequest", "12 02 0a 05 61 62",
       "Credentials.tvk_user: ListBoreholesRequest.credentials: buffer underflow"},
      {"ListBoreholesRequest", "12 02 0a 02 61 62", "ListBoreholesRequest.credentials: delimited length exceeded"},
      {"ListBoreholesRequest", "12 05 1a 01 61", "ListBoreholesRequest.credentials: buffer underflow"},
      {"ListLayerTranslationsRequest", "0a 01 c0",
       "ListLayerTranslationsRequest.layer_ids: invalid string value: data is not UTF-8 encoded"},
      {"ListLayersWithPathRequest", "12 02 ed a0",
       "ListLayersWithPathRequest.srs: invalid string value: data is not UTF-8 encoded"},
      {"ListBoreholesOnLineStringRequest", "0a 02 08 01",
       "Point2.x: ListBoreholesOnLineStringRequest.line_string: invalid wire type: Varint (expected "
       "SixtyFourBit)"},
      {"ListBoreholesOnLineStringRequest", "0a 03 11 00 00",
       "Point2.y: ListBoreholesOnLineStringRequest.line_string: buffer underflow"},
      {"GetLogValuesForBoreholesRequest", "08 01",
       "GetLogValuesForBoreholesRequest.requested_logs: invalid wire type: Varint (expected "
       "LengthDelimited)"},
      {"GetLogValuesForBoreholesRequest", "0a 03 12 01 ff",
       "RequestedBoreholeValue.log_name: GetLogValuesForBoreholesRequest.requested_logs: invalid string "
       "value: data is not UTF-8 encoded"},
      {"ExportLasRequest", "08 00",
       "ExportLasRequest.requested_data: invalid wire type: Varint (expected LengthDelimited)"},
      {"ExportLasRequest", "0a 02 12 00",
       "RequestedBoreholeLasExport.download_original: ExportLasRequest.requested_data: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"ExportAllRequest", "20 01", "ExportAllRequest.default_step: invalid wire type: Varint (expected SixtyFourBit)"},
      {"ExportAllRequest", "21 00 00", "ExportAllRequest.default_step: buffer underflow"},
      {"ExportCsvRequest", "1a 01 80", "ExportCsvRequest.language_id: invalid string value: data is not UTF-8 encoded"},
      {"ListBoreholesWithLayersRequest", "18 80",
       "ListBoreholesWithLayersRequest.vertical_depth_from_directional_data: invalid varint"},
      {"Empty", "0a 01", "buffer underflow"},
  };
  for (const auto& c : cases) {
    // Empty lives in protobuf's own package, the other messages in the schema's; one pool serves
    // both.
    const auto* d = pb::Borehole::descriptor()->file()->pool()->FindMessageTypeByName(
        std::string(c.message) == "Empty" ? "google.protobuf.Empty" : "tvk_borehole." + std::string(c.message));
    // The lookup gives null for an unknown name, so a misspelt case stops here instead of being
    // dereferenced.
    ASSERT_NE(d, nullptr) << c.message;
    auto r = check_wire_format(hex_bytes(c.hex), *d);
    ASSERT_FALSE(r) << c.message << " " << c.hex;
    EXPECT_EQ(r.error().message, std::string(decode_failure_prefix) + c.text) << c.message << " " << c.hex;
  }
}

// `levels` groups of tag 9 nested in each other.
std::string nested_groups(int levels) { return std::string(levels, '\x4b') + std::string(levels, '\x4c'); }

// The first group is skipped with 100 levels left and the hundredth with 1; the hundred-first
// finds 0 and is refused. The groups are undefined fields, so the text has no path.
TEST(RequestDecoder, AllowsAHundredLevelsOfNesting) {
  pb::ListBoreholesRequest m;
  // Success here also needs libprotobuf to accept a hundred levels, since the same bytes are
  // parsed after the check.
  EXPECT_TRUE(decode_request(nested_groups(100), m));
  auto deeper = decode_request(nested_groups(101), m);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().message, "failed to decode Protobuf message: recursion limit reached");
}

TEST(RequestDecoder, SkipsFieldsOfUndefinedTagsAndKeepsNothingOfThem) {
  pb::ListBoreholesRequest m;
  // Around srs "x" stand undefined fields of each wire type: tag 9 as a varint and as a group with
  // a field inside, tag 10 with eight bytes and tag 11 with four. Credentials then holds only an
  // empty tag 9.
  ASSERT_TRUE(
      decode_request(hex_bytes("48 05 0a 01 78 4b 08 01 4c 51 00 00 00 00 00 00 00 00 5d 00 00 00 00 12 02 4a 00"), m));
  EXPECT_EQ(m.srs(), "x");
  EXPECT_TRUE(m.has_credentials());
  EXPECT_TRUE(m.GetReflection()->GetUnknownFields(m).empty());
  // The nested message is looked at separately, because the outer message's unknown fields do not
  // include those of its children.
  EXPECT_TRUE(m.credentials().GetReflection()->GetUnknownFields(m.credentials()).empty());

  google::protobuf::Empty empty;
  // Empty defines no fields, so these are all skipped: a varint, an empty length-delimited field
  // and eight fixed bytes.
  EXPECT_TRUE(decode_request(hex_bytes("08 01 12 00 19 00 00 00 00 00 00 00 00"), empty));
  EXPECT_TRUE(decode_request("", empty));

  pb::GetLithologyDataRequest lithology;
  ASSERT_TRUE(decode_request(hex_bytes("0a 02 64 65 1a 02 0a 00"), lithology));
  EXPECT_EQ(lithology.language_id(), "de");
}

TEST(RequestDecoder, KeepsPresenceAndMergesRepeatedMessageFields) {
  pb::ListBoreholesRequest absent;
  ASSERT_TRUE(decode_request("", absent));
  EXPECT_FALSE(absent.has_credentials());
  EXPECT_EQ(absent.srs(), "");

  pb::ListBoreholesRequest present;
  // A message field of length zero sets nothing inside it but still counts as present.
  ASSERT_TRUE(decode_request(hex_bytes("12 00"), present));
  EXPECT_TRUE(present.has_credentials());
  EXPECT_FALSE(present.credentials().has_web_user());

  pb::ListBoreholesRequest merged;
  // Credentials arrives twice and is merged: the later tvk_user "b" replaces "a", the groups are
  // appended in order, and web_user, sent empty in the first part only, stays present.
  ASSERT_TRUE(decode_request(hex_bytes("12 09 0a 01 61 12 02 67 31 1a 00  12 07 0a 01 62 12 02 67 32"), merged));
  EXPECT_EQ(merged.credentials().tvk_user(), "b");
  ASSERT_EQ(merged.credentials().tvk_groups_size(), 2);
  EXPECT_EQ(merged.credentials().tvk_groups(0), "g1");
  EXPECT_EQ(merged.credentials().tvk_groups(1), "g2");
  EXPECT_TRUE(merged.credentials().has_web_user());
  EXPECT_EQ(merged.credentials().web_user(), "");

  pb::GetBoreholeCountRequest count;
  // A string sent with length zero is present too, unlike one that was not sent.
  ASSERT_TRUE(decode_request(hex_bytes("0a 00"), count));
  EXPECT_TRUE(count.has_filter_json());

  pb::GetBoreholeMetadataRequest ids;
  // Repeated strings keep their order, the empty one in the middle, and the duplicate "b1".
  ASSERT_TRUE(decode_request(hex_bytes("0a 02 62 31 0a 00 0a 02 62 31"), ids));
  ASSERT_EQ(ids.borehole_ids_size(), 3);
  EXPECT_EQ(ids.borehole_ids(1), "");

  pb::ListBoreholesWithLayersRequest flag;
  // A bool is read as true for a varint other than zero, here 2.
  ASSERT_TRUE(decode_request(hex_bytes("18 02"), flag));
  EXPECT_TRUE(flag.vertical_depth_from_directional_data());

  pb::ExportLasRequest las;
  // The first element is empty and still counts. In the second, `30 01` has tag 6, not the tag 2
  // of download_original, so that flag stays false.
  ASSERT_TRUE(decode_request(hex_bytes("0a 00 0a 06 0a 02 62 31 30 01 1a 00"), las));
  ASSERT_EQ(las.requested_data_size(), 2);
  EXPECT_EQ(las.requested_data(0).borehole_id(), "");
  EXPECT_EQ(las.requested_data(1).borehole_id(), "b1");
  EXPECT_FALSE(las.requested_data(1).download_original());
  EXPECT_TRUE(las.has_language_id());

  pb::ListBoreholesRequest last_wins;
  // A single string field sent twice keeps the later value instead of joining the two.
  ASSERT_TRUE(decode_request(hex_bytes("0a 01 61 0a 01 62"), last_wins));
  EXPECT_EQ(last_wins.srs(), "b");
}

TEST(RequestDecoder, AcceptsStrictUtf8Only) {
  struct Case {
    std::string hex;
    bool valid;
  };
  // c0 80 and e0 80 80 are overlong forms, ed a0 80 is a surrogate, and f4 90 80 80 lies just
  // above the last code point, which f4 8f bf bf encodes. The last case puts a cut-off sequence in
  // the eighth and final byte, after seven plain ones.
  const Case cases[] = {
      {"c3 a4", true},        {"e2 82 ac", true},  {"f0 9f 98 80", true}, {"f4 8f bf bf", true},
      {"c0 80", false},       {"e0 80 80", false}, {"ed a0 80", false},   {"f4 90 80 80", false},
      {"f5 80 80 80", false}, {"80", false},       {"e2 82", false},      {"61 62 63 64 65 66 67 c3", false},
  };
  for (const auto& c : cases) {
    std::string bytes = hex_bytes(c.hex);
    // Builds srs (tag 1) by hand; a single length byte is right only for values shorter than 128
    // bytes.
    std::string field = std::string("\x0a") + static_cast<char>(bytes.size()) + bytes;
    pb::ListBoreholesRequest m;
    EXPECT_EQ(static_cast<bool>(decode_request(field, m)), c.valid) << c.hex;
  }
}

}  // namespace
}  // namespace tvk::dispatch
