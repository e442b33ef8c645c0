// Metadata, translations, classification data, languages and textures against PostgreSQL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/testing/read_file.h"
#include "helpers/runtime/memory_budget.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/share_format.h"
#include "tests/support/pg_cluster.h"

namespace tvk::datastore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using tvk::testing::read_file;

// The rows cover the edge cases: a text key nested two links deep ("archive"), documents that are
// NULL, not a list or empty, keys with a text in just one language, a share of a lithology that
// does not exist, and a NaN share. The NaN sits alone in L2 so that the other layers can be
// fetched without it. Ann may see B1 and its layers L1 and L3, bob B2 and its layer L2.
constexpr const char* kData = R"sql(
INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
  ('B1', 1, 1, 1, 'EPSG:2056', 10, '[{"label": "owner", "type": "translatable_string", "value": "city",
      "positions": ["masterData", "metadata"]},
    {"label": "source", "type": "link", "value": {"href": "h", "label":
      {"type": "link", "value": {"href": "i", "label": {"type": "translatable_string", "value": "archive"}}}}},
    {"label": "owner", "type": "literal_string", "value": "x"}]'),
  ('B2', 1, 1, 1, 'EPSG:2056', 10, NULL),
  ('B3', 1, 1, 1, 'EPSG:2056', 10, '{"not": "a list"}'),
  ('B4', 1, 1, 1, 'EPSG:2056', 10, '[]');
INSERT INTO borehole_rights (borehole_id, tvk_user) VALUES ('B1', 'ann'), ('B2', 'bob');
INSERT INTO borehole_translations (id, lang_id, long_name, short_name) VALUES
  ('B1', 'de', 'Eins', 'E'), ('B1', 'en', 'One', NULL),
  ('B2', 'de', 'Zwei', 'Z'),
  ('B3', 'fr', 'Trois', 'T');
INSERT INTO metadata_translations (key, lang_id, value) VALUES
  ('owner', 'de', 'Eigentümer'), ('owner', 'en', 'Owner'),
  ('city', 'de', 'Stadt'),
  ('archive', 'en', 'Archive'),
  ('depth', 'de', 'Tiefe'), ('wet', 'de', 'nass'), ('wet', 'en', 'wet');
INSERT INTO stratigraphy (key) VALUES ('Q'), ('T'), ('N');
INSERT INTO stratigraphy_translations (key, lang_id, short_name, long_name) VALUES
  ('Q', 'de', 'Q', 'Quartär'), ('Q', 'en', NULL, 'Quaternary'), ('T', 'de', 'T', 'Tertiär'), ('N', 'fr', 'N', 'Néogène');
INSERT INTO lithologies (key) VALUES ('sand'), ('clay'), ('marl');
INSERT INTO lithology_translations (key, lang_id, long_name, short_name) VALUES
  ('sand', 'de', 'Sand', 'S'), ('sand', 'en', 'Sand', 'Sa'), ('clay', 'de', 'Ton', 'T'), ('marl', 'fr', 'Marne', 'M');
INSERT INTO layers (layer_id, borehole_id, depth_from, depth_to, metadata) VALUES
  ('L1', 'B1', 0, 10, '[{"label": "depth"}, {"label": "wet", "type": "translatable_string", "value": "wet"}]'),
  ('L2', 'B2', 0, 10, NULL),
  ('L3', 'B1', 10, 20, NULL);
INSERT INTO layer_lithologies (litho_rank, layer_id, key, percentage, percentage_from, percentage_to, metadata) VALUES
  (2, 'L1', 'clay', NULL, 10, 20.5, '[{"label": "wet"}]'),
  (1, 'L1', 'sand', 1234.5, NULL, NULL, '[{"label": "depth"}, {"label": "unknown"}]'),
  (3, 'L1', 'nowhere', 5, NULL, NULL, NULL),
  (1, 'L2', 'sand', 'NaN', NULL, NULL, NULL);
)sql";

// The tests share one database, filled once and only read afterwards. A test that needs other rows
// creates a database of its own, so the expectations on the shared rows hold in any test order.
class TranslationQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_root_as_default_locale();
    auto& pg = testing::shared_pg_cluster();
    ASSERT_TRUE(pg.create_database("translations"));
    // The schema has to be in place before the data, whose inserts name its tables.
    auto schema = pg.execute("translations", read_file(TVK_SCHEMA_SQL));
    ASSERT_TRUE(schema) << schema.error().message;
    auto data = pg.execute("translations", kData);
    ASSERT_TRUE(data) << data.error().message;
  }

  // Each call builds a fresh state, so a test can vary rights enforcement, default language,
  // texture directory and database without affecting another.
  static DbDatastore datastore(bool enforce, const char* default_language = "de",
                               std::optional<std::string> textures = std::nullopt,
                               const std::string& database = "translations") {
    auto state = db::create(testing::shared_pg_cluster().url(database), std::nullopt, std::move(textures),
                            *parse_language_id(default_language), enforce, 2);
    EXPECT_TRUE(state) << state.error().message;
    return DbDatastore(std::move(*state), runtime::unbounded_budget());
  }
  // The result is dereferenced unchecked, so the text must be a tag that parses; "und" is used as
  // one below.
  static LanguageId lang(const char* text) { return *parse_language_id(text); }
  static Credentials user(std::string name) { return Credentials{std::move(name), {}, std::nullopt}; }

  // Puts records in a known order so that tests can index them without relying on the order in
  // which the datastore returns them. Equal keys may end up in either order, so the key should be
  // unique.
  template <class Record, class Key>
  static std::vector<Record> sorted(std::vector<Record> v, Key key) {
    std::sort(v.begin(), v.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
    return v;
  }
};

TEST_F(TranslationQueries, BoreholeMetadataOncePerVisibleBorehole) {
  auto got = datastore(false).fetch_borehole_metadata({"B1", "B2", "B3", "B4", "B1", "nope"}, user("x"));
  ASSERT_TRUE(got) << got.error().message();
  auto records = sorted(*got, [](const auto& r) { return r.borehole_id; });
  // Six ids give four records: the repeated B1 counts once and the unknown id yields nothing, not
  // an error.
  ASSERT_EQ(records.size(), 4u);
  ASSERT_TRUE(records[0].metadata);
  ASSERT_EQ(records[0].metadata->size(), 3u);
  EXPECT_EQ((*records[0].metadata)[0].label, "owner");
  EXPECT_THAT((*records[0].metadata)[0].positions,
              ElementsAre(BoreholeMetadataCategory::MasterData, BoreholeMetadataCategory::Metadata));
  // A missing document and an unusable one must stay distinguishable: NULL gives no list at all,
  // the two below give a list without entries.
  EXPECT_FALSE(records[1].metadata);                    // NULL
  EXPECT_THAT(records[2].metadata.value(), IsEmpty());  // invalid document
  EXPECT_THAT(records[3].metadata.value(), IsEmpty());  // []

  // B2 exists but belongs to bob. It is silently left out, and the call still succeeds.
  auto guarded = datastore(true).fetch_borehole_metadata({"B1", "B2"}, user("ann"));
  ASSERT_TRUE(guarded);
  ASSERT_EQ(guarded->size(), 1u);
  EXPECT_EQ(guarded->front().borehole_id, "B1");
  EXPECT_THAT(datastore(true).fetch_borehole_metadata({}, user("ann")).value(), IsEmpty());
}

TEST_F(TranslationQueries, BoreholeNamesAndMetadataTextsByLanguagePreference) {
  // "city" has only a German text and shows up in each case, as each pair of languages includes
  // de. "archive" has only an English one, so it appears just where en is requested or the
  // default. The entry of type literal_string with value "x" never adds a text for "x".
  struct Case {
    const char* language;
    const char* default_language;
    std::optional<std::string> b1_long, b1_short, b3_long;
    std::map<std::string, std::string> b1_texts;
  } cases[] = {
      // en first: its row wins per column, a NULL short name included.
      {"en", "de", "One", std::nullopt, std::nullopt, {{"owner", "Owner"}, {"city", "Stadt"}, {"archive", "Archive"}}},
      {"de-CH", "de", "Eins", "E", std::nullopt, {{"owner", "Eigentümer"}, {"city", "Stadt"}}},
      {"fr", "de", "Eins", "E", "Trois", {{"owner", "Eigentümer"}, {"city", "Stadt"}}},
      {"de", "en", "Eins", "E", std::nullopt, {{"owner", "Eigentümer"}, {"city", "Stadt"}, {"archive", "Archive"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " over " + c.default_language);
    // The ids are unsorted, with B1 twice and one unknown, and must still give B1 to B4 once each.
    auto got = datastore(false, c.default_language)
                   .fetch_borehole_translations(lang(c.language), {"B3", "B1", "B1", "B2", "B4", "nope"}, user("x"));
    ASSERT_TRUE(got) << got.error().message();
    auto records = sorted(*got, [](const auto& r) { return r.borehole_id; });
    ASSERT_EQ(records.size(), 4u);
    // For fr, B1 has no French row and falls back to the German names, while B3 below has only a
    // French row and is named in that case alone.
    EXPECT_EQ(records[0].long_name, c.b1_long);
    EXPECT_EQ(records[0].short_name, c.b1_short);
    EXPECT_EQ(records[0].metadata_translations, c.b1_texts);
    EXPECT_THAT(records[1].metadata_translations, IsEmpty());  // no document
    EXPECT_EQ(records[2].long_name, c.b3_long);                // only a French row
    EXPECT_THAT(records[2].metadata_translations, IsEmpty());  // invalid document
    // B4 has no translation row, yet its record is returned; a missing name does not hide a
    // borehole.
    EXPECT_FALSE(records[3].long_name);                        // no row at all
  }
  // Bob has a right to B2 only, so B1 drops out although it was asked for.
  auto guarded = datastore(true).fetch_borehole_translations(lang("de"), {"B1", "B2"}, user("bob"));
  ASSERT_TRUE(guarded);
  ASSERT_EQ(guarded->size(), 1u);
  EXPECT_EQ(guarded->front().borehole_id, "B2");
  EXPECT_THAT(datastore(false).fetch_borehole_translations(lang("de"), {}, user("x")).value(), IsEmpty());
}

TEST_F(TranslationQueries, LayerTranslationsWithSharesInTheRequestLocale) {
  // L1 is asked for twice and must come back once, with its shares not doubled.
  auto got = datastore(false).fetch_layer_translations(lang("en-GB"), {"L1", "L3", "L1", "nope"}, user("x"));
  ASSERT_TRUE(got) << got.error().message();
  auto layers = sorted(*got, [](const auto& l) { return l.layer_id; });
  ASSERT_EQ(layers.size(), 2u);
  const auto& l1 = layers[0];
  // "wet" has texts in both languages and takes the English one, so en-GB reaches the plain en
  // row. "depth" has only a German text and falls back to the default language.
  EXPECT_THAT(l1.metadata_translations, UnorderedElementsAre(Pair("depth", "Tiefe"), Pair("wet", "wet")));
  ASSERT_EQ(l1.lithologies.size(), 2u);  // the share of a lithology that does not exist is left out
  // The share of rank 2 is inserted before that of rank 1, so this order comes from the query and
  // not from storage.
  EXPECT_EQ(l1.lithologies[0].rank, 1);
  EXPECT_EQ(l1.lithologies[0].percentage, "1,234.5 %");
  // The part's document also names "unknown", which has no text in any language and is left out
  // instead of appearing with an empty value.
  EXPECT_THAT(l1.lithologies[0].metadata_translations, UnorderedElementsAre(Pair("depth", "Tiefe")));
  EXPECT_EQ(l1.lithologies[1].rank, 2);
  // This share has no single percentage, only the bounds 10 and 20.5, and so is written as a
  // range.
  EXPECT_EQ(l1.lithologies[1].percentage, "10 % - 20.5 %");
  EXPECT_THAT(l1.lithologies[1].metadata_translations, UnorderedElementsAre(Pair("wet", "wet")));
  // L3 has neither shares nor a document but is still returned, with both lists empty.
  EXPECT_THAT(layers[1].lithologies, IsEmpty());
  EXPECT_THAT(layers[1].metadata_translations, IsEmpty());

  auto german = datastore(false).fetch_layer_translations(lang("de"), {"L1"}, user("x"));
  ASSERT_TRUE(german);
  // The same stored 1234.5 as above, now with the German separators: the grouping and decimal
  // signs trade places.
  EXPECT_EQ(german->at(0).lithologies.at(0).percentage, "1.234,5 %");

  // One stored NaN fails the whole call.
  auto nan = datastore(false).fetch_layer_translations(lang("de"), {"L1", "L2"}, user("x"));
  // L1 alone succeeded just above, so the failure comes from L2's only share. The good layer is
  // not returned in part either.
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(),
            "Could not construct FixedDecimal from float: Magnitude or number of digits exceeded");

  // The rights filter removes L2 before its shares are loaded. Its NaN is therefore never
  // formatted, and the call that failed above without the filter succeeds here.
  auto guarded = datastore(true).fetch_layer_translations(lang("de"), {"L1", "L2", "L3"}, user("ann"));
  ASSERT_TRUE(guarded) << guarded.error().message();
  std::vector<std::string> ids;
  for (const auto& l : *guarded) ids.push_back(l.layer_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre("L1", "L3"));
}

TEST_F(TranslationQueries, StratigraphyAndLithologyNames) {
  // Pairs are short name, then long name. A stratigraphy key without a text in either language
  // stays with both names absent, as N does; a lithology in the same position is left out, as marl
  // is except for fr. In English, Q keeps its NULL short name instead of borrowing the German "Q",
  // because a row is chosen whole. The language "und" has no rows, so the default German ones
  // apply.
  struct Case {
    const char* language;
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> strat, litho;
  } cases[] = {
      {"en",
       {{"Q", {std::nullopt, "Quaternary"}}, {"T", {"T", "Tertiär"}}, {"N", {std::nullopt, std::nullopt}}},
       {{"sand", {"Sa", "Sand"}}, {"clay", {"T", "Ton"}}}},
      {"de-AT",
       {{"Q", {"Q", "Quartär"}}, {"T", {"T", "Tertiär"}}, {"N", {}}},
       {{"sand", {"S", "Sand"}}, {"clay", {"T", "Ton"}}}},
      {"und",
       {{"Q", {"Q", "Quartär"}}, {"T", {"T", "Tertiär"}}, {"N", {}}},
       {{"sand", {"S", "Sand"}}, {"clay", {"T", "Ton"}}}},
      {"fr",
       {{"Q", {"Q", "Quartär"}}, {"T", {"T", "Tertiär"}}, {"N", {"N", "Néogène"}}},
       {{"sand", {"S", "Sand"}}, {"clay", {"T", "Ton"}}, {"marl", {"M", "Marne"}}}},
  };
  auto ds = datastore(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // The flag picks both the method called and the expected map, so the two choices must stay in
    // step.
    for (bool strat : {true, false}) {
      auto got = strat ? ds.fetch_stratigraphy_data(lang(c.language)) : ds.fetch_lithology_data(lang(c.language));
      ASSERT_TRUE(got) << got.error().message();
      std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> names;
      // Inserting into the map would quietly swallow a repeated key, so each insertion is checked
      // to be new.
      for (const auto& e : *got) EXPECT_TRUE(names.emplace(e.key, std::pair(e.short_name, e.long_name)).second);
      EXPECT_EQ(names, strat ? c.strat : c.litho);
    }
  }
}

TEST_F(TranslationQueries, SupportedLanguagesAsStored) {
  auto& pg = testing::shared_pg_cluster();
  // A database of its own is needed because the first check expects no languages at all.
  ASSERT_TRUE(pg.create_database("languages"));
  ASSERT_TRUE(pg.execute("languages", read_file(TVK_SCHEMA_SQL)));
  auto empty = datastore(false, "de", std::nullopt, "languages").fetch_supported_languages();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_THAT(*empty, IsEmpty());  // the default language is not added

  // The tags are spread over three translation tables, with "de" in two of them, to show that the
  // result merges the tables and drops repeats.
  ASSERT_TRUE(pg.execute("languages", R"sql(
    INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length) VALUES ('B', 0, 0, 0, 's', 1);
    INSERT INTO borehole_translations (id, lang_id) VALUES ('B', 'de'), ('B', 'de-CH');
    INSERT INTO lithologies (key) VALUES ('k');
    INSERT INTO lithology_translations (key, lang_id) VALUES ('k', 'en'), ('k', 'DE');
    INSERT INTO metadata_translations (key, lang_id, value) VALUES ('m', 'de', 'x'), ('m', 'en-GB', 'y');
  )sql"));
  auto got = datastore(false, "de", std::nullopt, "languages").fetch_supported_languages();
  ASSERT_TRUE(got) << got.error().message();
  // Tags are compared exactly as stored: "DE" and "de" remain two entries, and the upper-case one
  // sorts first. The six rows give five tags.
  EXPECT_THAT(*got, ElementsAre("DE", "de", "de-CH", "en", "en-GB"));
}

TEST_F(TranslationQueries, TexturesFromTheDirectoryOrNone) {
  auto& pg = testing::shared_pg_cluster();
  ASSERT_TRUE(pg.create_database("textures"));
  ASSERT_TRUE(pg.execute("textures", read_file(TVK_SCHEMA_SQL)));
  // One row for each outcome: a readable file, no texture name, and a name whose file does not
  // exist.
  ASSERT_TRUE(pg.execute("textures",
                         "INSERT INTO lithologies (key, texture, color) VALUES "
                         "('a', 'a.txt', '#111'), ('b', NULL, NULL), ('c', 'gone.txt', '#333')"));
  // `mkdtemp` overwrites the X's in place, so this must be a writable array; afterwards it holds
  // the path of the new directory.
  char pattern[] = "/tmp/tvk-textures-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The temporary stream is closed at the end of the statement, so the text is on disk before any
  // reader opens the file.
  std::ofstream(std::string(pattern) + "/a.txt") << "pattern a";

  // The datastore is a temporary that is gone after this statement, so the returned stream has to
  // work without it.
  auto stream = datastore(false, "de", std::string(pattern), "textures").fetch_lithology_textures();
  ASSERT_TRUE(stream) << stream.error().message();
  std::map<std::string, LithologyTexture> items;
  // There are two levels to check: an empty element is the end of the stream, while an element
  // that holds an error is a failed read.
  while (auto element = (*stream)->next()) {
    ASSERT_TRUE(*element) << element->error().message();
    items.emplace((*element)->key, std::move(**element));
  }
  ASSERT_EQ(items.size(), 2u);  // the row whose file is gone is left out
  EXPECT_EQ(items["a"].texture, "pattern a");
  EXPECT_EQ(items["a"].color, "#111");
  // A NULL texture name still gives an item, just without text, unlike the name whose file is
  // gone.
  EXPECT_FALSE(items["b"].texture);
  EXPECT_FALSE(items["b"].color);
  std::filesystem::remove_all(pattern);

  // Without a texture directory nothing is read, not even the database.
  auto state = db::create("postgresql://postgres@127.0.0.1:" + std::to_string(testing::free_tcp_port()) + "/none",
                          std::nullopt, std::nullopt, lang("de"), false, 1);
  // The state must be created although its address is a free port with no database behind it. If
  // the fetch below tried to query, it would fail there.
  ASSERT_TRUE(state);
  auto none = DbDatastore(std::move(*state), runtime::unbounded_budget()).fetch_lithology_textures();
  ASSERT_TRUE(none);
  // The result is a real stream that ends at once, not a null pointer, so callers can read it like
  // any other.
  EXPECT_FALSE((*none)->next());
}

}  // namespace
}  // namespace tvk::datastore
