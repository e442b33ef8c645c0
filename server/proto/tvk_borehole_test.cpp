// The encodings that the protocol fixes to the byte, as libprotobuf writes them.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tvk_borehole.pb.h"

namespace {

namespace pb = tvk_borehole;
using tvk::testing::hex_bytes;
using tvk::testing::to_hex;

// Copies the eight bytes as they lie in memory, which is the order a protobuf double has on the
// wire: 1.5 gives 00 00 00 00 00 00 f8 3f.
std::string double_bytes(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);  // little-endian on x86_64
  return to_hex(s);
}

// A message with nothing to write serializes to no bytes, so its hex text is empty.
std::string encoded(const google::protobuf::Message& m) { return to_hex(m.SerializeAsString()); }

TEST(ProtocolEncoding, CommonAndListMessages) {
  pb::GetBoreholeCountResponse count;
  EXPECT_EQ(encoded(count), "");
  // 300 needs two varint bytes: its low seven bits are 2c, sent as ac with the continuation bit,
  // and the remaining 2 follows.
  count.set_count(300);
  EXPECT_EQ(encoded(count), "08 ac 02");

  pb::ListSupportedLanguagesResponse languages;
  EXPECT_EQ(encoded(languages), "");
  // An element of a repeated field is written even when empty, as a tag and a zero length;
  // dropping it would change the element count.
  languages.add_language_ids("");
  EXPECT_EQ(encoded(languages), "0a 00");

  pb::Borehole b;
  b.set_id("b");
  EXPECT_EQ(encoded(b), "0a 01 62");
  // The tag 29 is field 5 with wire type 1, a fixed eight-byte value. NaN is compared by its
  // bytes, since it never equals itself as a number.
  b.set_elevation(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(encoded(b), "0a 01 62 29 " + double_bytes(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ProtocolEncoding, SearchMessages) {
  pb::ListBoreholesOnLineStringResponse item;
  auto* on_line = item.mutable_borehole();
  // Calling the mutable accessor is enough to make a submessage present. Each of the two empty
  // ones takes a tag and a zero length, hence the outer length 04.
  on_line->mutable_borehole();
  on_line->mutable_projected_point();
  EXPECT_EQ(encoded(item), "0a 04 0a 00 1a 00");

  pb::ListBoreholesByFilterResponse empty;
  EXPECT_EQ(encoded(empty), "");
}

TEST(ProtocolEncoding, LayerAndMetadataMessages) {
  pb::Layer layer;
  EXPECT_EQ(encoded(layer), "");
  // The field tracks presence, so a depth of zero that was set is written and differs from an
  // unset one.
  layer.set_vertical_depth_from(0.0);
  EXPECT_EQ(encoded(layer), "59 00 00 00 00 00 00 00 00");
  layer.clear_vertical_depth_from();
  layer.mutable_stratigraphy();
  // A field number above 15 no longer fits a one-byte tag: field 17 of wire type 2 is 138, the
  // varint 8a 01.
  layer.add_main_lithology_keys("");
  EXPECT_EQ(encoded(layer), "6a 00 8a 01 00");

  pb::LithologyPart part;
  // A negative rank is sign-extended to 64 bits before encoding, so -1 takes ten varint bytes.
  part.set_rank(-1);
  EXPECT_EQ(encoded(part), "08 ff ff ff ff ff ff ff ff ff 01");

  pb::MetadataField field;
  // Numeric repeated fields are packed under one tag and length, and the zero stays as an element
  // of its own.
  field.add_positions(0);
  field.add_positions(1);
  EXPECT_EQ(encoded(field), "1a 02 00 01");

  pb::MetadataFieldValue text;
  // The value kinds share a oneof: each setter drops the kind set before, so one field is left in
  // the output. The integer 0 is still written, because it says which kind is chosen.
  text.set_translatable_string("abc");
  EXPECT_EQ(encoded(text), "2a 03 61 62 63");
  text.set_literal_string("abc");
  EXPECT_EQ(encoded(text), "22 03 61 62 63");
  text.set_integer_value(0);
  EXPECT_EQ(encoded(text), "08 00");

  pb::MetadataFieldValue date;
  // 86400 splits into the seven-bit groups 00, 23 and 05 from the low end, giving 80 a3 05.
  date.mutable_date()->set_seconds(86400);
  EXPECT_EQ(encoded(date), "3a 04 08 80 a3 05");
  pb::MetadataFieldValue epoch;
  epoch.mutable_timestamp();
  EXPECT_EQ(encoded(epoch), "32 00");

  pb::MetadataFieldValue link;
  // Links and labels nest in each other. Each level adds a tag and a length byte, so the lengths
  // grow from the inside as 2, 4, 6 and 8.
  link.mutable_link()->mutable_label()->mutable_link()->mutable_label()->set_integer_value(5);
  EXPECT_EQ(encoded(link), "42 08 12 06 42 04 12 02 08 05");

  pb::LayerWithPath with_path;
  with_path.mutable_layer();
  with_path.add_path();
  EXPECT_EQ(encoded(with_path), "0a 00 12 00");
}

TEST(ProtocolEncoding, TranslationMessages) {
  pb::BoreholeTranslation t;
  t.set_borehole_id("b1");
  t.set_short_name("");
  EXPECT_EQ(encoded(t), "0a 02 62 31 1a 00");

  pb::LayerTranslation layer;
  // The first entry stays empty and keeps its place ahead of the ranked one.
  layer.add_lithologies();
  layer.add_lithologies()->set_rank(2);
  EXPECT_EQ(encoded(layer), "12 00 12 02 08 02");

  pb::ClassificationEntry entry;
  EXPECT_EQ(encoded(entry), "");
  entry.set_long_name("");
  EXPECT_EQ(encoded(entry), "12 00");
}

TEST(ProtocolEncoding, LogMessages) {
  pb::LogOverview overview;
  overview.mutable_log();
  EXPECT_EQ(encoded(overview), "0a 00");
  overview.set_min_value(0.0);
  EXPECT_EQ(encoded(overview), "0a 00 11 00 00 00 00 00 00 00 00");

  pb::BoreholeLogValues values;
  // The entry without a value is kept as 1a 00, and the depths are packed: two doubles make the
  // length 10, sixteen in hex.
  values.add_values();
  values.add_values()->set_value(1.5);
  values.add_depths(100.0);
  values.add_depths(100.5);
  EXPECT_EQ(encoded(values),
            "1a 00 1a 09 09 " + double_bytes(1.5) + " 22 10 " + double_bytes(100.0) + " " + double_bytes(100.5));

  pb::BoreholeLogList list;
  // A map entry travels as a message with the key as field 1 and the value as field 2: 6 bytes of
  // key and 12 of value make the length 12 in hex. With a single key, the unspecified order of map
  // entries cannot affect the bytes.
  auto& strt = (*list.mutable_well_information())["STRT"];
  strt.set_unit("M");
  strt.set_value("100.0");
  EXPECT_EQ(encoded(list), "22 12 0a 04 53 54 52 54 12 0a 12 01 4d 1a 05 31 30 30 2e 30");
}

TEST(ProtocolEncoding, ExportMessages) {
  pb::ExportLasResponse info;
  // Fields left unset leave no gap: after field 2 comes the tag 20 of field 4, and the ten bytes
  // give the length 0a.
  auto* i = info.mutable_export_info();
  i->set_borehole_id("B1");
  i->set_log_name("GR");
  i->set_original(true);
  EXPECT_EQ(encoded(info), "12 0a 0a 02 42 31 12 02 47 52 20 01");

  pb::LasExportFile file;
  file.set_file_name("f");
  file.set_download_original(true);
  file.set_include_strat(true);
  file.set_include_litho(true);
  file.add_include_logs("");
  EXPECT_EQ(encoded(file), "12 01 66 18 01 20 01 28 01 32 00");

  pb::BoreholeAllExport all;
  all.add_las_exports();
  EXPECT_EQ(encoded(all), "12 00");

  pb::ExportCsvResponse chunk;
  chunk.set_zip_chunk(std::string(3, 'z'));
  EXPECT_EQ(encoded(chunk), "12 03 7a 7a 7a");
}

}  // namespace
