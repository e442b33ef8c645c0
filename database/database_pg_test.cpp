// Against a real PostgreSQL: session settings, decoding of every column type of the schema with
// its NULL rules, rights and filter conditions as the database evaluates them.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "database/conditions.h"
#include "database/connection.h"
#include "database/filter_translation.h"
#include "database/loads.h"
#include "database/rows.h"
#include "database/schema.h"
#include "database/select_frame.h"
#include "database/select_lists.h"
#include "database/statements.h"
#include "database/testing/test_database.h"

namespace tvk::db {
namespace {

// A metadata column's text as a JSON value, for comparing documents whatever their spacing.
nlohmann::json parsed(const JsonColumn& column) { return column ? nlohmann::json::parse(*column) : nlohmann::json(); }

// The expected values of the tests come from these rows, so a change here shifts counts in several
// of them. Many rows exist for one edge: B2 has just a French name and B3 none; Y1 is stored
// twice, Y2 has the empty interval 10 to 10, Y3 names the missing unit S9; LX is missing from the
// lithologies; two directional rows are NULL throughout; G2 is described under B1 but granted
// under B2.
const char* kFixture = R"~(
INSERT INTO boreholes VALUES
  ('B1', 5649824.5, 500000.25, 101.5, 'EPSG:25832', 120.75, '{"metadata": [{"label": "a"}]}'),
  ('B2', 1, 2, -3, 'EPSG:4326', 50, NULL),
  ('B3', 0, 0, 0, 'EPSG:4326', 10, '1');
INSERT INTO borehole_translations VALUES
  ('B1', 'de', 'Bohrung Eins', 'B-1'), ('B1', 'en', 'Borehole One', NULL), ('B2', 'fr', 'Forage', NULL);
INSERT INTO stratigraphy VALUES ('S1', '#ff0000'), ('S2', NULL), ('S3', '#00ff00');
INSERT INTO stratigraphy_translations VALUES ('S1', 'de', 'kurz', 'Lang'), ('S3', 'fr', 'c', 'l');
INSERT INTO lithologies VALUES ('L1', 'sand.svg', '#ffff00'), ('L2', NULL, NULL);
INSERT INTO lithology_translations VALUES ('L1', 'de', 'Sand', 'S'), ('L2', 'fr', 'Argile', 'A');
INSERT INTO layers VALUES
  ('Y1', 'B1', 0, 10, 'S1', '{"metadata": []}'), ('Y1', 'B1', 0, 10, 'S1', '{"metadata": []}'),
  ('Y2', 'B1', 10, 10, 'S2', NULL), ('Y3', 'B1', 10, 20, 'S9', NULL);
INSERT INTO layer_lithologies VALUES
  (1, 'Y1', 'L1', 60.5, NULL, NULL, NULL), (2, 'Y1', 'L2', NULL, 10, 20, '{"metadata": []}'),
  (3, 'Y1', 'LX', 1, 1, 1, NULL);
INSERT INTO directional_data VALUES
  ('B1', 0, 10, 45.5, 1.25, 10, NULL, NULL, 9.99), ('B1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  ('B1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO borehole_logs VALUES ('B1', 'LAS_INTERNAL', '\xff00fe'::bytea), ('B1', 'LAS_EXTERNAL', 'logs/b1.las');
INSERT INTO borehole_log_info VALUES ('G1', 'B1', 'GR', 'Gamma', NULL), ('G2', 'B1', 'SP', NULL, 'mV');
INSERT INTO borehole_log_value VALUES ('v1', 1.5, 10, 'G1'), ('v2', 2.5, NULL, 'G1'), ('v3', 1, NULL, 'G2');
INSERT INTO metadata_translations VALUES ('k', 'de', 'Wert'), ('k', 'en', 'Value'), ('j', 'de', 'Nur');
INSERT INTO borehole_rights VALUES
  ('B1', 'alice', NULL, NULL), ('B2', NULL, 'geo', NULL), ('B3', NULL, NULL, 'web1'), ('B3', NULL, NULL, NULL);
INSERT INTO log_rights VALUES ('G1', 'B1', 'alice', NULL, NULL), ('G2', 'B2', 'alice', NULL, NULL);
)~";

// Gives each test a connection of its own, so cached statements and the largest row size start
// afresh.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DbConnection::open(testing::schema_database("tvk_fixture", kFixture));
    // A fatal failure in SetUp makes the framework skip the test body, which therefore can use
    // conn without checking it.
    ASSERT_TRUE(opened) << opened.error().text;
    conn = std::move(*opened);
  }
  template <class Decode>
  auto load(const SqlWriter& statement, Decode decode) {
    // Loads and decodes a statement that is expected to succeed. A failure is recorded with its
    // message and an empty list returned, so the test goes on to its size checks. ASSERT_TRUE
    // would not compile here, since it returns without a value.
    auto rows = load_rows(*conn, statement, decode);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? std::move(*rows) : decltype(std::move(*rows)){};
  }
  std::unique_ptr<DbConnection> conn;
};

const std::vector<std::string> kAll = {"B1", "B2", "B3"};

// Gives rows a fixed order where the statement's own order is not under test. std::sort is not
// stable, so rows with equal keys may end up either way round.
template <class T, class Key>
void sort_by(std::vector<T>& v, Key key) {
  std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

TEST_F(DatabaseTest, SessionUsesUtcUtf8AndSilencesNotices) {
  // Asks the server itself, which shows that the settings made while opening took effect.
  auto zone =
      load(SqlWriter("SELECT current_setting('TimeZone'), current_setting('client_encoding')"), decode_string_pair);
  ASSERT_EQ(zone.size(), 1u);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(zone[0], (StringPair{"UTC", "UTF8"}));

  ::testing::internal::CaptureStderr();
  // Both levels pass through libpq's notice processor, whose default would write to the stderr
  // captured here.
  auto notice = conn->execute(SqlWriter("DO $$BEGIN RAISE NOTICE 'hello'; RAISE WARNING 'careful'; END$$"));
  EXPECT_TRUE(notice) << notice.error().message;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DatabaseTest, DecodesBoreholesTranslationsAndClassifications) {
  auto b1 = load_optional_row(*conn, fetch_borehole_statement(always_true_condition(), "B1"), decode_borehole);
  // Two questions in one: whether the load succeeded and whether it found a row.
  ASSERT_TRUE(b1 && *b1);
  EXPECT_EQ(**b1, (BoreholeRecord{"B1", 5649824.5, 500000.25, 101.5, "EPSG:25832", 120.75}));
  auto none = load_optional_row(*conn, fetch_borehole_statement(always_true_condition(), "nope"), decode_borehole);
  // An unknown id is a successful load without a row, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An empty id list matches nothing; it does not mean "no restriction".
  EXPECT_EQ(load(boreholes_by_ids_statement(always_true_condition(), {}), decode_borehole).size(), 0u);
  // The repeated id still gives one row, because a list condition tests a borehole once however
  // often its id is listed.
  EXPECT_EQ(
      load(boreholes_by_ids_statement(always_true_condition(), std::vector<std::string>{"B2", "B2"}), decode_borehole)
          .size(),
      1u);
  auto count = load(count_boreholes_statement(std::nullopt, always_true_condition()), decode_count);
  EXPECT_EQ(count, (std::vector<std::int64_t>{3}));

  // Preferred en, fallback de: the en row wins, also where its short name is NULL.
  auto loaded = load_borehole_translations(*conn, kAll, {"en", "de"});
  ASSERT_TRUE(loaded);
  auto names = std::move(*loaded);
  sort_by(names, [](auto& t) { return t.borehole_id; });
  // Three rows, although B3 has no translation at all: a borehole without a usable name is still
  // returned.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].long_name, "Borehole One");
  // The preference picks a whole row, not single columns: the German short name "B-1" does not
  // fill the gap in the English row.
  EXPECT_EQ(names[0].short_name, std::nullopt);
  EXPECT_EQ(names[1].long_name, std::nullopt);  // only a French name
  EXPECT_EQ(names[2].long_name, std::nullopt);  // no name at all
  EXPECT_TRUE(names[0].metadata_translations.empty());

  // Both languages are German here, so the French name of S3 counts as no name.
  auto strat = load(make_query_distinct(box_stratigraphy_query({"de", "de"}, OrderDirection::Asc)).render(),
                    decode_classification_entry);
  sort_by(strat, [](auto& e) { return e.key; });
  ASSERT_EQ(strat.size(), 3u);
  EXPECT_EQ(strat[0].short_name, "kurz");
  EXPECT_EQ(strat[0].long_name, "Lang");
  EXPECT_EQ(strat[2].short_name, std::nullopt);  // kept by the outer join

  auto litho = load(make_query_distinct(box_lithology_query({"de", "de"}, OrderDirection::Asc)).render(),
                    decode_classification_entry);
  // Unlike the stratigraphy query above, this one drops an entry without a name: L1 stays and L2,
  // named in French, goes.
  ASSERT_EQ(litho.size(), 1u);  // L2 has no name in either language
  EXPECT_EQ(litho[0].key, "L1");

  auto textures = load(lithology_textures_statement(), decode_lithology_texture);
  sort_by(textures, [](auto& t) { return t.key; });
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_EQ(textures[0].texture, "sand.svg");
  EXPECT_EQ(textures[1].texture, std::nullopt);
  EXPECT_EQ(textures[1].color, std::nullopt);

  // The repeated "k" must not repeat its label. "k" has both languages and gives the English
  // "Value"; "j" has German alone and falls back to "Nur".
  const std::vector<std::string> keys = {"k", "j", "k"};
  auto labels = load(metadata_translations_statement(keys, {"en", "de"}, OrderDirection::Desc), decode_string_pair);
  sort_by(labels, [](auto& p) { return p.first; });
  EXPECT_EQ(labels, (std::vector<StringPair>{{"j", "Nur"}, {"k", "Value"}}));

  auto languages = load(supported_languages_statement(TranslationTable::Boreholes), decode_string);
  std::sort(languages.begin(), languages.end());
  // German and English come from B1 and French from B2, a language counting once any borehole has
  // it.
  EXPECT_EQ(languages, (std::vector<std::string>{"de", "en", "fr"}));

  auto metadata = load(borehole_metadata_statement(kAll, always_true_condition()), decode_borehole_metadata);
  sort_by(metadata, [](auto& m) { return m.id; });
  ASSERT_EQ(metadata.size(), 3u);
  // Compared as parsed JSON, so spacing in the column's text does not matter.
  EXPECT_EQ(parsed(metadata[0].metadata), nlohmann::json::parse(R"({"metadata": [{"label": "a"}]})"));
  // An SQL NULL stays absent, whereas B3 below holds a real JSON value, the number 1.
  EXPECT_EQ(metadata[1].metadata, std::nullopt);
  EXPECT_EQ(parsed(metadata[2].metadata), nlohmann::json(1));  // not a document; the datastore decides
}

TEST_F(DatabaseTest, DecodesLayersSharesAndDirectionalData) {
  const std::vector<std::string> b1 = {"B1"};
  auto layers = load(layers_statement(layers_of_boreholes_condition(b1)), decode_layer);
  sort_by(layers, [](auto& l) { return l.layer_id; });
  // Four stored rows become two: the identical Y1 rows merge and Y2, from 10 to 10, is left out.
  // Index 1 below is therefore Y3.
  ASSERT_EQ(layers.size(), 2u);  // Y1 once, Y2 has an empty interval
  EXPECT_EQ(layers[0].layer_id, "Y1");
  EXPECT_EQ(layers[0].depth_to, 10.0);
  ASSERT_TRUE(layers[0].stratigraphy);
  EXPECT_EQ(layers[0].stratigraphy->color, "#ff0000");
  EXPECT_EQ(parsed(layers[0].metadata), nlohmann::json::parse(R"({"metadata": []})"));
  // Y1 has lithology shares and B1 has survey rows in the fixture, yet this load leaves both
  // fields empty: the layer row alone does not fill them.
  EXPECT_FALSE(layers[0].vertical_depth_from);
  EXPECT_TRUE(layers[0].lithologies.empty());
  EXPECT_FALSE(layers[1].stratigraphy);  // its key names no unit
  EXPECT_EQ(layers[1].metadata, std::nullopt);

  const std::vector<std::string> y2 = {"Y2"};
  // This condition goes by layer id and does not ask for a non-empty interval, so Y2 is found here
  // though the statement above leaves it out.
  auto empty_interval = load(layers_statement(layer_translation_layers_condition(y2, std::nullopt)), decode_layer);
  ASSERT_EQ(empty_interval.size(), 1u);
  // A unit without a colour is treated like a missing one: S2 exists, but the layer shows no
  // stratigraphy.
  EXPECT_FALSE(empty_interval[0].stratigraphy);  // its unit has a NULL colour

  const std::vector<std::string> y1 = {"Y1"};
  // Not sorted afterwards, because the order of the statement itself is being tested: rank 1
  // before rank 2.
  auto shares = load(ordered_layer_lithologies_statement(y1), decode_layer_lithology);
  ASSERT_EQ(shares.size(), 2u);  // LX is not in the catalogue
  EXPECT_EQ(shares[0].litho_rank, 1);
  EXPECT_EQ(shares[0].percentage, 60.5);
  EXPECT_EQ(shares[0].percentage_from, std::nullopt);
  EXPECT_EQ(shares[0].metadata, std::nullopt);
  // L2 is stored as a range from 10 to 20 without a single percentage, the reverse of L1 with 60.5
  // and no range.
  EXPECT_EQ(shares[1].percentage, std::nullopt);
  EXPECT_EQ(shares[1].percentage_to, 20.0);
  EXPECT_TRUE(shares[1].metadata);

  auto survey = load(directional_data_statement(b1), decode_directional_data);
  // The key is a bool and false sorts before true, so the row without a depth comes first and the
  // measured one second.
  sort_by(survey, [](auto& d) { return d.depth_from.has_value(); });
  ASSERT_EQ(survey.size(), 2u);  // identical rows once
  EXPECT_EQ(survey[0].tvd, std::nullopt);
  EXPECT_EQ(survey[1].azimuth, 45.5);
  EXPECT_EQ(survey[1].dx, std::nullopt);
  EXPECT_EQ(survey[1].tvd, 9.99);
}

TEST_F(DatabaseTest, DecodesLogRows) {
  const std::vector<std::string> b1 = {"B1"};
  // The heads carry the stored bytes of the file rows only; the texts come by where the rows lie.
  auto heads = load(log_source_heads_statement(b1, "LAS_EXTERNAL"), decode_log_source_head);
  // "LAS_EXTERNAL" sorts before "LAS_INTERNAL", so index 0 is the file row and index 1 the one
  // with stored bytes.
  sort_by(heads, [](auto& h) { return h.log_format; });
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].log_format, "LAS_EXTERNAL");
  EXPECT_EQ(heads[0].log, "logs/b1.las");
  // The length of "logs/b1.las": 5 for "logs/", 2 for "b1" and 4 for ".las".
  EXPECT_EQ(heads[0].bytes, 11u);
  EXPECT_EQ(heads[1].log_format, "LAS_INTERNAL");
  // The text of a row of the other kind is left out, but its size of 3 bytes is still reported.
  EXPECT_EQ(heads[1].log, "");
  EXPECT_EQ(heads[1].bytes, 3u);
  const std::vector<std::string> tids = {heads[0].tid, heads[1].tid};
  auto texts = load(log_source_texts_statement(tids, "LAS_INTERNAL"), decode_log_source_text);
  ASSERT_EQ(texts.size(), 1u);  // the file row is not of the kind asked for
  EXPECT_EQ(texts[0].tid, heads[1].tid);
  EXPECT_EQ(texts[0].borehole_id, "B1");
  // The explicit length is needed: built from the pointer alone, the expected string would end at
  // its NUL byte after one character.
  EXPECT_EQ(texts[0].log, std::string("\xff\x00\xfe", 3));  // not UTF-8, passed on unchecked

  // Taken one row at a time, the rows leave their size as the connection's largest row.
  std::vector<LogSourceText> taken;
  ASSERT_TRUE(take_log_source_texts(*conn, tids, "LAS_INTERNAL", [&](LogSourceText t) { taken.push_back(t); }));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].log, texts[0].log);
  // A lower bound from the columns checked above: 3 bytes of log, 2 of "B1" and the length of the
  // tid. Further columns may add to it, hence no exact comparison.
  EXPECT_GE(conn->largest_row_bytes(), 3u + 2u + heads[1].tid.size());

  auto infos = load(
      select_log_info_columns(log_descriptions_frame(in_list_condition(schema::borehole_log_info::borehole_id, b1)))
          .render(),
      decode_log_info);
  sort_by(infos, [](auto& i) { return i.log_id; });
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].description, "Gamma");
  EXPECT_EQ(infos[0].unit, std::nullopt);
  EXPECT_EQ(infos[1].unit, "mV");

  // Without a condition the frame covers the logs of every borehole, here G1 and G2. The select
  // list has to be set before the frame is rendered.
  SelectFrame descriptions = log_descriptions_frame();
  descriptions.select_list = log_description_select_list();
  auto described = load(descriptions.render(), decode_log_description);
  EXPECT_EQ(described.size(), 2u);

  const std::vector<std::string> logs = {"G1", "G2"};
  auto values = load(log_values_statement(logs), decode_log_value);
  sort_by(values, [](auto& v) { return v.value_id; });
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].depth, 1.5);
  EXPECT_EQ(values[0].value, 10.0);
  // v2 has a depth but no value. The row is kept, so a gap in a log stays visible.
  EXPECT_EQ(values[1].value, std::nullopt);

  auto stats = load(log_statistics_statement(), decode_log_statistics);
  sort_by(stats, [](auto& s) { return s.name; });
  ASSERT_EQ(stats.size(), 2u);
  // GR holds the values 10 and NULL. Aggregates skip NULL, so minimum and maximum are both 10.
  EXPECT_EQ(stats[0].min_value, 10.0);
  EXPECT_EQ(stats[0].max_value, 10.0);
  EXPECT_EQ(stats[1].min_value, std::nullopt);  // all its values are NULL

  auto with_logs = load(boreholes_with_logs_statement(), decode_string);
  // B1 has two logs and is still listed once.
  EXPECT_EQ(with_logs, (std::vector<std::string>{"B1"}));
}

TEST_F(DatabaseTest, DecodingFailuresEndTheLoad) {
  // lang_id is text, OID 25, while the count decoder wants int8, OID 20. The mismatch is reported
  // instead of the text's bytes being read as a number.
  auto wrong_type = load_rows(*conn, supported_languages_statement(TranslationTable::Boreholes), decode_count);
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().message,
            "Error deserializing field 'lang_id': the column's type OID is 25, expected 20");

  // The statement yields one column and the decoder asks for two, so the second read runs past the
  // row.
  auto short_row = load_rows(*conn, supported_languages_statement(TranslationTable::Boreholes), decode_string_pair);
  ASSERT_FALSE(short_row);
  EXPECT_EQ(short_row.error().message, "Unexpected end of row");

  auto refused = conn->execute(SqlWriter("SELECT \"boreholes\".\"nothing\" FROM \"boreholes\""));
  ASSERT_FALSE(refused);
  // The bare primary message: no "ERROR:" prefix and no position, because database_error takes
  // that field alone.
  EXPECT_EQ(refused.error().message, "column boreholes.nothing does not exist");

  // A second database under its own name, as the NOT NULL rule has to be dropped before a NULL can
  // reach the decoder; the shared fixture keeps its schema. N2 is a valid row, so the load must
  // fail as a whole rather than return the good part.
  auto nulls = DbConnection::open(testing::schema_database(
      "tvk_nulls",
      "ALTER TABLE boreholes ALTER COLUMN elevation DROP NOT NULL;"
      "INSERT INTO boreholes VALUES ('N1', 1, 2, NULL, 'x', 3, NULL), ('N2', 1, 2, 3, 'x', 3, NULL);"));
  ASSERT_TRUE(nulls);
  auto failed = load_rows(**nulls, boreholes_statement(always_true_condition(), std::nullopt), decode_borehole);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Unexpected null for non-null column");

  // Required text, after a column read well; and a type checked before the value.
  auto null_text = load_rows(*conn, SqlWriter("SELECT 'a'::text, NULL::text"), decode_string_pair);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().message, "Unexpected null for non-null column");
  // The value is NULL as well as of the wrong type, and the type error is the one expected.
  auto null_of_wrong_type = load_rows(*conn, SqlWriter("SELECT NULL::int8"), decode_string);
  ASSERT_FALSE(null_of_wrong_type);
  EXPECT_EQ(null_of_wrong_type.error().message,
            "Error deserializing field 'int8': the column's type OID is 20, expected 25 or 1043");
}

// Rows taken as they arrive: all of them in order; a taker that stops leaves the connection
// usable; a database error after rows were taken, or after a refused row, is the call's error.
TEST_F(DatabaseTest, RowsTakenOneByOne) {
  const SqlWriter numbers("SELECT i::int8 FROM generate_series(1, 5000) AS i");
  // Integer division: row 1 computes 10 / 3999 = 0, and row 4000 divides by zero. The 3,999 rows
  // before it are valid, so the error arises in the middle of the statement.
  const SqlWriter fails_late("SELECT (10 / (4000 - i))::int8 FROM generate_series(1, 5000) AS i");
  struct Case {
    const char* name;
    const SqlWriter* statement;
    int stop_after;  // rows taken before the taker refuses one; -1 takes all
    // -1 leaves the count unchecked: how many rows arrive before a late error is not fixed.
    int expected_rows;
    const char* error;  // nullptr for success
  } cases[] = {
      {"every row, in order", &numbers, -1, 5000, nullptr},
      {"the taker stops at the first row", &numbers, 0, 0, nullptr},
      {"the taker stops midway", &numbers, 2500, 2500, nullptr},
      {"a database error after rows", &fails_late, -1, -1, "division by zero"},
      {"a database error after a refused row", &fails_late, 10, 10, "division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> taken;
    auto run = conn->execute_each_row(*c.statement, [&](const QueryResult& result, int row) {
      // With stop_after 2500 the call for row 2,501 is refused, leaving 2,500 taken; with 0 the
      // very first is. A size never equals -1, so that case takes every row.
      if (static_cast<int>(taken.size()) == c.stop_after) return false;
      RowReader reader(result, row);
      auto value = reader.int8();
      // EXPECT rather than ASSERT, because the lambda returns a bool and ASSERT would return
      // nothing.
      EXPECT_TRUE(value);
      taken.push_back(value ? *value : 0);
      return true;
    });
    if (c.error) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().message, c.error);
    } else {
      ASSERT_TRUE(run) << run.error().message;
    }
    if (c.expected_rows >= 0) {
      ASSERT_EQ(taken.size(), static_cast<std::size_t>(c.expected_rows));
    }
    // Compares addresses to pick the cases that run the plain series. Value i + 1 at index i shows
    // that no row was lost, repeated or reordered.
    if (c.statement == &numbers) {
      for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<std::int64_t>(i + 1));
    }
    // The connection has read the whole statement and takes the next one.
    auto next = load_rows(*conn, SqlWriter("SELECT 'next'::text"), decode_string);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, std::vector<std::string>{"next"});
  }
}

// Puts the rights condition in the place the other tests fill with always_true_condition, and
// passes no filter, so the rights alone decide which ids come back.
std::vector<std::string> visible(DbConnection& conn, const UserRights& rights) {
  auto rows = load_rows(conn, boreholes_statement(borehole_rights_condition(rights), std::nullopt), decode_borehole);
  std::vector<std::string> ids;
  if (rows)
    for (auto& b : *rows) ids.push_back(b.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(DatabaseTest, RightsConditionsMatchUserGroupOrWebUser) {
  EXPECT_EQ(visible(*conn, {"alice", {}, std::nullopt}), (std::vector<std::string>{"B1"}));
  // One matching group is enough: "geo" has a grant and "x" has none.
  EXPECT_EQ(visible(*conn, {"", {"geo", "x"}, std::nullopt}), (std::vector<std::string>{"B2"}));
  // B3 also has a grant row that is NULL in user, group and web user; it neither matches nor makes
  // B3 appear twice.
  EXPECT_EQ(visible(*conn, {"bob", {}, "web1"}), (std::vector<std::string>{"B3"}));
  // A grant whose web user is NULL is never matched through the web-user branch.
  EXPECT_EQ(visible(*conn, {"bob", {}, std::nullopt}), (std::vector<std::string>{}));

  // G2 is granted under B2 but described under B1: not readable.
  const std::vector<std::string> b1 = {"B1"};
  const UserRights alice{"alice", {}, std::nullopt};
  SelectFrame logs = log_descriptions_frame(in_list_condition(schema::borehole_log_info::borehole_id, b1));
  // Two separate tests: the borehole filter lets alice see B1 and with it both logs, then the log
  // filter looks for a grant on the same log under the same borehole. G1 has one; the grant for G2
  // names B2.
  logs = and_log_rights_filter(and_log_borehole_rights_filter(std::move(logs), alice), alice);
  auto readable = load_rows(*conn, select_log_info_columns(std::move(logs)).render(), decode_log_info);
  ASSERT_TRUE(readable);
  ASSERT_EQ(readable->size(), 1u);
  EXPECT_EQ(readable->front().log_id, "G1");

  const std::vector<std::string> both = {"B1", "B2"};
  auto permitted = load_permitted_log_ids(*conn, both, alice);
  ASSERT_TRUE(permitted);
  sort_by(*permitted, [](auto& p) { return p.first; });
  // Here the pairs follow the grants, not the descriptions: G2 comes under B2, although its
  // description belongs to B1.
  EXPECT_EQ(*permitted, (std::vector<StringPair>{{"B1", "G1"}, {"B2", "G2"}}));
}

// Returns the sorted ids of the matching boreholes, with German as the fallback language. A
// failure comes back as a one-element list holding an error text, so it cannot pass for an empty
// match and the text shows up in the failed comparison.
std::vector<std::string> matching(DbConnection& conn, const Filter& filter) {
  auto condition = filter_to_expression(filter, *parse_language_id("de"));
  if (!condition) return {"<error>"};
  auto rows = load_rows(conn, boreholes_statement(always_true_condition(), std::move(*condition)), decode_borehole);
  std::vector<std::string> ids;
  if (!rows) return {rows.error().message};
  for (auto& b : *rows) ids.push_back(b.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(DatabaseTest, FiltersMatchWithLanguagePreference) {
  using V = std::vector<std::string>;
  // Upper or lower case does not matter, and "en-GB" finds the name stored under "en".
  EXPECT_EQ(matching(*conn, Filter{Filter::Borehole{"ONE", StringOperator::Contains, "en-GB"}}), V{"B1"});
  // B1 has an English name that does not match: its German name is not consulted.
  EXPECT_EQ(matching(*conn, Filter{Filter::Borehole{"bohrung eins", StringOperator::Equals, "en"}}), V{});
  // B1 has no Italian name, so the German fallback is searched, and there the same text matches.
  EXPECT_EQ(matching(*conn, Filter{Filter::Borehole{"bohrung eins", StringOperator::Equals, "it"}}), V{"B1"});
  // Equals takes the percent sign literally, so "bohrung%" does not match "Bohrung Eins".
  EXPECT_EQ(matching(*conn, Filter{Filter::Borehole{"bohrung%", StringOperator::Equals, "it"}}), V{});
  // In Contains an underscore stands for one arbitrary character: "bohr_ng" is found in "Bohrung".
  EXPECT_EQ(matching(*conn, Filter{Filter::Borehole{"bohr_ng", StringOperator::Contains, "it"}}), V{"B1"});
  // S1 has no French name: found through its German one.
  EXPECT_EQ(
      matching(*conn, Filter{Filter::Layer{"LANG", Classification::Stratigraphy, StringOperator::Contains, "fr"}}),
      V{"B1"});
  // The way to B1 leads through its layer Y1, whose first share is L1, "Sand" in German.
  EXPECT_EQ(matching(*conn, Filter{Filter::Layer{"sand", Classification::Lithography, StringOperator::Equals, "de"}}),
            V{"B1"});
  // An Or without members matches every borehole, as conditions.h describes for constant_true, not
  // none.
  EXPECT_EQ(matching(*conn, Filter{Filter::Or{}}), (V{"B1", "B2", "B3"}));
  // The stored lengths are 120.75, 50 and 10. 120.75 is exact in binary, so B1 is excluded without
  // any tolerance.
  EXPECT_EQ(matching(*conn, Filter{Filter::Length{120.75, ComparisonOperator::NotEqual}}), (V{"B2", "B3"}));
}

}  // namespace
}  // namespace tvk::db
