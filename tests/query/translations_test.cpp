// Metadata, translations, classification names, textures and languages end to end over TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/query/harness.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using Stub = pb::BoreholeService::Stub;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::set_credentials;
using ::testing::StartsWith;
using testing::stream;
using ::testing::UnorderedElementsAre;

const char* const kRefusedLanguages[] = {"", "de_CH", "d", "deutsch", "de-", "en-u"};

// Three servers share one database for the whole suite, which works because the tests only read:
// open_ checks no rights, guarded_ does, and english_ differs from open_ in its default language.
// The results expected of open_ show that it falls back to German.
class Translations : public ::testing::Test {
 protected:
  // Order matters: gRPC is initialised before a server exists, and the database is filled before a
  // server is pointed at it. release() hands each server to a static raw pointer, so
  // TearDownTestSuite has to delete it.
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    testing::create_fixture_database("query_translations", TVK_SCHEMA_SQL, TVK_TRANSLATIONS_FIXTURE_SQL);
    const auto url = testing::shared_pg_cluster().url("query_translations");
    open_ = testing::serve(url).release();
    guarded_ = testing::serve(url, true).release();
    english_ = testing::serve(url, testing::ServeOptions{false, std::nullopt, "en"}).release();
  }
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
    delete english_;
  }

  // Passes the ids on in the given order, repeats and unknown ones included. A null user leaves
  // the credentials unset, which differs from naming a user without rights: the first is refused,
  // the second gets fewer items.
  static testing::Streamed<pb::BoreholeTranslation> borehole_translations(testing::TlsTestServer& server,
                                                                          std::vector<std::string> ids,
                                                                          std::string language,
                                                                          const char* user = "someone") {
    pb::ListBoreholeTranslationsRequest r;
    for (auto& id : ids) r.add_borehole_ids(std::move(id));
    r.set_language_id(std::move(language));
    if (user != nullptr) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    return stream<pb::BoreholeTranslation>(*stub, &Stub::ListBoreholeTranslations, r);
  }
  static testing::Streamed<pb::LayerTranslation> layer_translations(testing::TlsTestServer& server,
                                                                    std::vector<std::string> ids, std::string language,
                                                                    const char* user = "someone") {
    pb::ListLayerTranslationsRequest r;
    for (auto& id : ids) r.add_layer_ids(std::move(id));
    r.set_language_id(std::move(language));
    if (user != nullptr) set_credentials(r.mutable_credentials(), user);
    auto stub = server.stub();
    return stream<pb::LayerTranslation>(*stub, &Stub::ListLayerTranslations, r);
  }
  // Request is deduced from the method pointer, so one helper serves both classification calls; it
  // needs only a set_language_id on the message. No credentials are sent, and the calls are
  // expected to succeed without them.
  template <class Request>
  static testing::Streamed<pb::ClassificationEntry> classification(
      testing::TlsTestServer& server, std::string language,
      std::unique_ptr<grpc::ClientReader<pb::ClassificationEntry>> (Stub::*method)(grpc::ClientContext*,
                                                                                   const Request&)) {
    Request r;
    r.set_language_id(std::move(language));
    auto stub = server.stub();
    return stream<pb::ClassificationEntry>(*stub, method, r);
  }
  // A borehole sent twice fails the test here instead of vanishing in the map, so the size of the
  // result is also the number of messages when the test passes.
  static std::map<std::string, pb::BoreholeTranslation> by_id(const std::vector<pb::BoreholeTranslation>& items) {
    std::map<std::string, pb::BoreholeTranslation> out;
    for (const auto& t : items) EXPECT_TRUE(out.emplace(t.borehole_id(), t).second) << t.borehole_id();
    return out;
  }

  static inline testing::TlsTestServer* open_ = nullptr;
  static inline testing::TlsTestServer* guarded_ = nullptr;
  static inline testing::TlsTestServer* english_ = nullptr;
};

// Five ids go in and three messages come out: the repeated B1 is answered once and the unknown id
// is skipped without an error. A borehole without metadata still gets its message, with no fields.
TEST_F(Translations, BoreholeMetadataAsEntries) {
  pb::GetBoreholeMetadataRequest r;
  for (const char* id : {"B1", "B2", "B3", "B1", "nope"}) r.add_borehole_ids(id);
  set_credentials(r.mutable_credentials(), "someone");
  auto stub = open_->stub();
  auto got = stream<pb::BoreholeMetadata>(*stub, &Stub::GetBoreholeMetadata, r);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  std::map<std::string, pb::BoreholeMetadata> m;
  for (const auto& b : got.items) m[b.borehole_id()] = b;
  // Counted on the stream's items, since the map would fold a repeated B1 into one entry.
  ASSERT_EQ(got.items.size(), 3u);
  EXPECT_EQ(m["B2"].fields_size(), 0);  // NULL
  EXPECT_EQ(m["B3"].fields_size(), 0);  // []
  const auto& b1 = m["B1"];
  ASSERT_EQ(b1.fields_size(), 5);
  EXPECT_EQ(b1.fields(0).label(), "owner");
  // Metadata carries the key and not a text. ListBoreholeTranslations resolves it, to "Stadt" for
  // German.
  EXPECT_EQ(b1.fields(0).value().translatable_string(), "city");  // untranslated
  EXPECT_THAT(b1.fields(0).positions(), ElementsAre(1, 0));
  EXPECT_EQ(b1.fields(1).value().link().href(), "https://example.org/b1");
  EXPECT_EQ(b1.fields(1).value().link().label().translatable_string(), "archive");
  EXPECT_THAT(b1.fields(1).positions(), IsEmpty());
  // The stored date is the epoch itself, so seconds() would read 0 for an unset date as well; only
  // has_date() tells the two apart.
  EXPECT_TRUE(b1.fields(2).value().has_date());
  EXPECT_EQ(b1.fields(2).value().date().seconds(), 0);
  EXPECT_EQ(b1.fields(3).value().float_value(), 10.5);
  EXPECT_EQ(b1.fields(4).value().literal_string(), "as is");
  EXPECT_THAT(b1.fields(4).positions(), ElementsAre(0));  // no positions: "metadata"

  // Rights: ann sees B1 only; without credentials nothing is asked of the database.
  auto guarded_stub = guarded_->stub();
  // The request is reused with its five ids, so only the credentials differ between these three
  // calls.
  set_credentials(r.mutable_credentials(), "ann");
  auto ann = stream<pb::BoreholeMetadata>(*guarded_stub, &Stub::GetBoreholeMetadata, r);
  ASSERT_EQ(ann.items.size(), 1u);
  EXPECT_EQ(ann.items[0].borehole_id(), "B1");
  set_credentials(r.mutable_credentials(), "bob");
  EXPECT_THAT(stream<pb::BoreholeMetadata>(*guarded_stub, &Stub::GetBoreholeMetadata, r).items, IsEmpty());
  r.clear_credentials();
  auto refused = stream<pb::BoreholeMetadata>(*guarded_stub, &Stub::GetBoreholeMetadata, r);
  EXPECT_EQ(refused.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.status.error_message(), "Missing credentials");
}

TEST_F(Translations, BoreholeNamesAndTextsByLanguageFallback) {
  // Names fall back as a pair, metadata texts key by key. For "en" B1 has the long name "One" and
  // no short name, although German has "E"; its "city" has no English text and does take the
  // German "Stadt". A borehole with names in neither language has none: B3 is named in French
  // alone. With English as default, "it" finds nothing for "city", as German is then not
  // consulted.
  struct Case {
    const char* name;
    testing::TlsTestServer* server;
    const char* language;
    std::optional<std::string> b1_long, b1_short, b3_long;
    std::map<std::string, std::string> b1_texts;
  } cases[] = {
      {"the request language",
       open_,
       "en",
       "One",
       std::nullopt,
       std::nullopt,
       {{"owner", "Owner"}, {"city", "Stadt"}, {"archive", "Archive"}}},
      {"region to language",
       open_,
       "en-GB",
       "One",
       std::nullopt,
       std::nullopt,
       {{"owner", "Owner"}, {"city", "Stadt"}, {"archive", "Archive"}}},
      {"with an extension",
       open_,
       "en-US-u-ca-gregory",
       "One",
       std::nullopt,
       std::nullopt,
       {{"owner", "Owner"}, {"city", "Stadt"}, {"archive", "Archive"}}},
      {"the configured default", open_, "fr", "Eins", "E", "Trois", {{"owner", "Eigentümer"}, {"city", "Stadt"}}},
      {"another configured default",
       english_,
       "it",
       "One",
       std::nullopt,
       std::nullopt,
       {{"owner", "Owner"}, {"archive", "Archive"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = borehole_translations(*c.server, {"B3", "B1", "B2", "B1", "nope"}, c.language);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    auto m = by_id(got.items);
    ASSERT_EQ(m.size(), 3u);
    // Going through std::optional keeps an absent name apart from an empty one, which the plain
    // getter would return alike.
    EXPECT_EQ(m["B1"].has_long_name() ? std::optional(m["B1"].long_name()) : std::nullopt, c.b1_long);
    EXPECT_EQ(m["B1"].has_short_name() ? std::optional(m["B1"].short_name()) : std::nullopt, c.b1_short);
    EXPECT_EQ(m["B3"].has_long_name() ? std::optional(m["B3"].long_name()) : std::nullopt, c.b3_long);
    std::map<std::string, std::string> texts(m["B1"].metadata_translations().begin(),
                                             m["B1"].metadata_translations().end());
    EXPECT_EQ(texts, c.b1_texts);
    // B2 has no texts, yet it counts among the three messages: a borehole is listed even when
    // there is nothing to translate.
    EXPECT_THAT(m["B2"].metadata_translations(), IsEmpty());
  }

  auto ann = borehole_translations(*guarded_, {"B1", "B2"}, "de", "ann");
  ASSERT_EQ(ann.items.size(), 1u);
  EXPECT_EQ(ann.items[0].borehole_id(), "B1");
  EXPECT_EQ(borehole_translations(*open_, {"B1", "B2"}, "de", "ann").items.size(), 2u);  // rights off
}

TEST_F(Translations, LayerTranslationsWithLocaleShares) {
  // Numbers follow the full tag, texts its language. The share is 1234.5, large enough to show
  // both separators: "de-CH" groups with U+2019 and keeps the point, where "de" writes 1.234,5.
  // The percent sign, the space before it and the hyphen of the range stay the same in each
  // locale, even beside the Arabic digits of "ar-EG". "moist" has a German text to fall back on,
  // hence "feucht" throughout.
  struct Case {
    const char* language;
    const char *share, *range, *moist;
  } cases[] = {
      {"de", "1.234,5 %", "10 % - 20,5 %", "feucht"},
      {"en-GB", "1,234.5 %", "10 % - 20.5 %", "feucht"},  // translations by language only
      {"de-CH", "1\u2019234.5 %", "10 % - 20.5 %", "feucht"},
      {"fr", "1\u202f234,5 %", "10 % - 20,5 %", "feucht"},
      {"ar-EG", "\u0661\u066c\u0662\u0663\u0664\u066b\u0665 %", "\u0661\u0660 % - \u0662\u0660\u066b\u0665 %",
       "feucht"},
      {"xx", "1,234.5 %", "10 % - 20.5 %", "feucht"},  // no locale data: root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto got = layer_translations(*open_, {"L1", "L1", "nope"}, c.language);
    ASSERT_TRUE(got.status.ok()) << got.status.error_message();
    ASSERT_EQ(got.items.size(), 1u);
    const auto& l1 = got.items[0];
    EXPECT_EQ(l1.layer_id(), "L1");
    EXPECT_THAT(l1.metadata_translations(), UnorderedElementsAre(Pair("moist", c.moist)));
    ASSERT_EQ(l1.lithologies_size(), 2);
    EXPECT_EQ(l1.lithologies(0).rank(), 1);
    EXPECT_EQ(l1.lithologies(0).percentage(), c.share);
    // The first lithology has no texts and the second has one, so texts attached to the wrong
    // lithology, or gathered on the layer, would show.
    EXPECT_THAT(l1.lithologies(0).metadata_translations(), IsEmpty());
    EXPECT_EQ(l1.lithologies(1).rank(), 2);
    EXPECT_EQ(l1.lithologies(1).percentage(), c.range);
    EXPECT_EQ(l1.lithologies(1).metadata_translations().size(), 1u);
  }
  // One stored NaN fails the whole call, before any message.
  auto nan = layer_translations(*open_, {"L1", "L2"}, "de");
  EXPECT_EQ(nan.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(nan.status.error_message(),
            "Internal Error: Could not construct FixedDecimal from float: Magnitude or number of digits exceeded");
  EXPECT_THAT(nan.items, IsEmpty());

  // L2 holds the NaN that has just failed the open server's call. That bob's call ends OK shows
  // that layers he may not see are dropped before their shares are formatted, and that lacking
  // rights gives an empty stream and not an error.
  auto bob = layer_translations(*guarded_, {"L1", "L2"}, "de", "bob");
  ASSERT_TRUE(bob.status.ok()) << bob.status.error_message();
  EXPECT_THAT(bob.items, IsEmpty());
  auto ann = layer_translations(*guarded_, {"L1"}, "de", "ann");
  EXPECT_EQ(ann.items.size(), 1u);
}

TEST_F(Translations, StratigraphyAndLithologyNames) {
  using Names = std::map<std::string, std::pair<std::string, std::string>>;  // key -> (long, short), "-" absent
  auto names = [](const testing::Streamed<pb::ClassificationEntry>& got) {
    Names out;
    for (const auto& e : got.items) {
      out[e.key()] = {e.has_long_name() ? e.long_name() : "-", e.has_short_name() ? e.short_name() : "-"};
    }
    return out;
  };
  // The maps are compared whole, so an unexpected key fails too. The two calls treat missing names
  // differently: "N" is listed without any name in each language, while "marl", named in French
  // alone, appears for "fr" and is left out elsewhere. "clay" shows the fallback to the default,
  // and "de-AT" the step from region to language.
  struct Case {
    const char* language;
    Names strat, litho;
  } cases[] = {
      {"en", {{"Q", {"Quaternary", "Q"}}, {"N", {"-", "-"}}}, {{"sand", {"Sand", "Sa"}}, {"clay", {"Ton", "T"}}}},
      {"de-AT", {{"Q", {"Quartär", "Q"}}, {"N", {"-", "-"}}}, {{"sand", {"Sand", "S"}}, {"clay", {"Ton", "T"}}}},
      {"und", {{"Q", {"Quartär", "Q"}}, {"N", {"-", "-"}}}, {{"sand", {"Sand", "S"}}, {"clay", {"Ton", "T"}}}},
      {"fr",
       {{"Q", {"Quartär", "Q"}}, {"N", {"-", "-"}}},
       {{"sand", {"Sand", "S"}}, {"clay", {"Ton", "T"}}, {"marl", {"Marne", "M"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto strat = classification(*open_, c.language, &Stub::GetStratigraphyData);
    ASSERT_TRUE(strat.status.ok()) << strat.status.error_message();
    EXPECT_EQ(names(strat), c.strat);
    auto litho = classification(*open_, c.language, &Stub::GetLithologyData);
    ASSERT_TRUE(litho.status.ok()) << litho.status.error_message();
    EXPECT_EQ(names(litho), c.litho);
  }
}

TEST_F(Translations, RefusedLanguageIdentifiersReachNoDatabase) {
  for (const char* language : kRefusedLanguages) {
    SCOPED_TRACE(language);
    // Only the prefix is compared, because the reason after it depends on what is wrong with the
    // identifier.
    auto check = [&](const grpc::Status& s) {
      EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
      EXPECT_THAT(s.error_message(), StartsWith("Failed to parse language identifier: "));
    };
    check(borehole_translations(*open_, {"B1"}, language, nullptr).status);  // before the credentials
    check(layer_translations(*open_, {"L1"}, language, nullptr).status);
    check(classification(*open_, language, &Stub::GetStratigraphyData).status);
    check(classification(*open_, language, &Stub::GetLithologyData).status);
  }
  // An underscore does not separate subtags, so "de_CH" is taken as one language subtag and
  // refused as such.
  EXPECT_EQ(borehole_translations(*open_, {"B1"}, "de_CH").status.error_message(),
            "Failed to parse language identifier: The given language subtag is invalid");
  // The counterpart of the calls above: once the language parses, missing credentials are
  // reported, even by the server that checks no rights.
  EXPECT_EQ(borehole_translations(*open_, {"B1"}, "de", nullptr).status.error_message(), "Missing credentials");
}

// ElementsAre fixes the order as well as the content. "en-GB" is listed beside "en", although a
// request for it is answered with the "en" texts in the tests above.
TEST_F(Translations, SupportedLanguagesAsStored) {
  auto stub = open_->stub();
  grpc::ClientContext context;
  context.set_deadline(testing::call_deadline());
  pb::ListSupportedLanguagesResponse reply;
  auto status = stub->ListSupportedLanguages(&context, google::protobuf::Empty(), &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_THAT(reply.language_ids(), ElementsAre("de", "en", "en-GB", "fr"));
}

// The database is shared by the suite, while each test has its own directory and each call its own
// server, since the texture directory is a server option.
class Textures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    testing::create_fixture_database("query_textures", TVK_SCHEMA_SQL, TVK_TRANSLATIONS_FIXTURE_SQL);
  }
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and is copied
    // to dir_ only afterwards.
    char pattern[] = "/tmp/tvk-query-textures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The server lives only for this call, so files have to be in place before it. The stream is
  // read to its end before the stub and then the server are destroyed.
  testing::Streamed<pb::ClassificationEntry> textures(std::optional<std::string> dir) {
    auto server = testing::serve(testing::shared_pg_cluster().url("query_textures"),
                                 testing::ServeOptions{false, std::move(dir), "de"});
    auto stub = server->stub();
    return stream<pb::ClassificationEntry>(*stub, &Stub::GetLithologyTextures, google::protobuf::Empty());
  }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // write returns.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // key -> (texture, colour), "-" for absent.
  static std::map<std::string, std::pair<std::string, std::string>> items(
      const testing::Streamed<pb::ClassificationEntry>& got) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& e : got.items) {
      out[e.key()] = {e.has_long_name() ? e.long_name() : "-", e.has_short_name() ? e.short_name() : "-"};
    }
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(Textures, EveryFileReadable) {
  write("sand.txt", "sand pattern");
  write("clay.txt", "");
  auto got = textures(dir_.string());
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  using P = std::pair<std::string, std::string>;
  // An empty file gives a texture that is present and empty, unlike marl, which names no file and
  // has no texture at all. Gravel has neither texture nor colour and is still listed.
  EXPECT_EQ(items(got), (std::map<std::string, P>{{"sand", {"sand pattern", "#ffe080"}},
                                                  {"clay", {"", "-"}},
                                                  {"marl", {"-", "#b0c0a0"}},
                                                  {"gravel", {"-", "-"}}}));
}

// Only clay goes, and the call still ends OK; sand, marl and gravel make up the three.
TEST_F(Textures, AMissingFileDropsItsLithology) {
  write("sand.txt", "sand pattern");
  auto got = textures(dir_.string());
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  EXPECT_EQ(got.items.size(), 3u);
  EXPECT_EQ(items(got).count("clay"), 0u);
}

TEST_F(Textures, AFileThatCannotBeReadEndsTheCallAfterTheItemsBefore) {
  // Here clay.txt exists but yields no text, which ends the call, where a missing file would only
  // drop the item. In the first case 0xC3 opens a two-byte sequence that 0x28 cannot continue. A
  // FIFO has no writer here, so a plain blocking open would hang instead of failing.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make_clay;
  } cases[] = {
      {"not UTF-8", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << "\xc3\x28"; }},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left something of another kind under this name, and mkfifo fails on an
    // existing path. remove_all also copes with the directory and with nothing being there.
    std::filesystem::remove_all(dir_ / "clay.txt");
    write("sand.txt", "sand pattern");
    c.make_clay(dir_ / "clay.txt");
    auto got = textures(dir_.string());
    EXPECT_EQ(got.status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(got.status.error_message(), "Internal Error: Failed to read file: " + (dir_ / "clay.txt").string());
    // Items sent before clay may have arrived; how many depends on the order of the lithologies,
    // so only the upper limit is checked.
    EXPECT_LT(got.items.size(), 4u);
    EXPECT_EQ(items(got).count("clay"), 0u);
  }
}

// Without a directory even marl and gravel, which need no file, are left out.
TEST_F(Textures, NoTextureDirectoryNoItems) {
  auto got = textures(std::nullopt);
  ASSERT_TRUE(got.status.ok()) << got.status.error_message();
  EXPECT_THAT(got.items, IsEmpty());
}

}  // namespace
}  // namespace tvk
