// The export methods end to end: a TLS client against the server's dispatch, handlers and
// datastore on a real PostgreSQL database; every archive is read back by Python's zipfile and
// `unzip -t`, and the LAS files by our own LAS reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/testing/read_file.h"
#include "helpers/runtime/memory_budget.h"
#include "helpers/runtime/testing/reading_every_take.h"
#include "las_reader/las_reader.h"
#include "server/db_datastore/db_datastore.h"
#include "server/handlers/borehole_service_impl.h"
#include "tests/exports/archive_reader.h"
#include "tests/support/deadline.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/refusal.h"
#include "tests/support/tls_server.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Kept as std::size_t so that products such as 3 * kPiece compare with string sizes without a
// change of sign.
constexpr std::size_t kPiece = 1'048'576;

using tvk::testing::read_file;

// The LAS file that the fixture's LAS_EXTERNAL row names, below a data_storage of its own.
const char* const kExternalLas =
    "~Version\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.FT 0 : s\nSTOP.FT 1 : s\nSTEP.FT 0.5 : s\n"
    "NULL. -999.25 : n\nCOMP. ACME : c\nWELL. W-1 : w\nFLD. F : f\nLOC. L : l\nSRVC. S : s\n"
    "~Curve\nDEPT.FT : depth\nSP.MV : potential\n~A\n0 -5\n0.5 -6\n1 -7\n";

// The stream is a temporary, closed at the end of its statement, so the file is complete before a
// server can open it. The path returned ends in a slash, and the caller has to remove the
// directory.
std::string make_data_storage() {
  char dir_template[] = "/tmp/tvk-export-data.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::filesystem::create_directories(dir + "/l1");
  std::ofstream(dir + "/l1/GR_run1.las") << kExternalLas;
  return dir + "/";
}

// Builds a server with a datastore of its own over the given database. Both budgets are unbounded,
// so a test on these servers is not refused for memory. The default language is German: a request
// that names none gets "Quartär" where one for en-GB gets "Quaternary".
std::unique_ptr<testing::TlsTestServer> serve(const std::string& url, bool enforce_user_rights,
                                              const std::string& data_storage) {
  auto state = db::create(url, data_storage, std::nullopt, *parse_language_id("de"), enforce_user_rights, 4);
  EXPECT_TRUE(state) << state.error().message;
  auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), runtime::unbounded_budget());
  return std::make_unique<testing::TlsTestServer>(
      std::make_shared<handlers::BoreholeServiceImpl>(std::move(store), runtime::unbounded_budget()));
}

// The user is overwritten but the groups are appended, so a request that already holds groups has
// to be cleared before it gets other ones.
void set_credentials(pb::Credentials* c, std::string user, std::vector<std::string> groups = {}) {
  c->set_tvk_user(std::move(user));
  for (auto& g : groups) c->add_tvk_groups(std::move(g));
}

// A whole reply: the descriptive items, the pieces of the archive and the status.
template <class Item>
struct Reply {
  std::vector<Item> items;  // those that are not pieces, in order
  // In the order of arrival, which archive() relies on: the cuts fall at fixed sizes, not at entry
  // boundaries, so a piece by itself need not be readable.
  std::vector<std::string> pieces;
  bool pieces_last = true;  // no descriptive item after the first piece
  grpc::Status status;

  std::string archive() const {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
  }
};

// Item comes first because it cannot be deduced and has to be named by the caller; the other types
// follow from the arguments. piece_of returns the address of the chunk inside the item, or null
// for a descriptive item. The next Read overwrites that item, so the chunk is copied at once.
template <class Item, class Request, class Call, class Piece>
Reply<Item> read_reply(Call call, const Request& request, Piece piece_of) {
  grpc::ClientContext context;
  context.set_deadline(testing::call_deadline());
  auto reader = call(&context, request);
  Reply<Item> out;
  Item item;
  while (reader->Read(&item)) {
    if (const std::string* piece = piece_of(item)) {
      out.pieces.push_back(*piece);
    } else {
      // One descriptive item after a piece lowers the flag for good; later items do not raise it
      // again.
      if (!out.pieces.empty()) out.pieces_last = false;
      out.items.push_back(item);
    }
  }
  // Finish comes after Read has returned false, when the stream is drained. A call that fails
  // midway therefore still returns the items and pieces that came before the failure, next to its
  // status.
  out.status = reader->Finish();
  return out;
}

// Every piece but the last is exactly one MiB, none is empty.
void expect_pieces_cut(const std::vector<std::string>& pieces) {
  // The test is i + 1 < size() because size() - 1 would wrap around for an empty list. With no
  // pieces the loop checks nothing, so callers that expect a piece assert the count themselves.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(pieces[i].size(), kPiece) << i;
    } else {
      // An archive that is a whole number of MiB must end with a full piece, not with an empty one
      // after it.
      EXPECT_FALSE(pieces[i].empty());
      EXPECT_LE(pieces[i].size(), kPiece);
    }
  }
}

// The fixed form of every entry: Unix modes, methods, no flags or extra fields, made by Unix
// 4.6, one modification time for all, the current UTC time.
void expect_entry_form(const testing::ReadArchive& archive) {
  // A failed ASSERT leaves this helper but not the test that called it, so a caller goes on to its
  // own checks even when the archive could not be read.
  ASSERT_TRUE(archive.read);
  // unzip calls an archive without entries a fault of its own kind.
  if (!archive.entries.empty()) {
    EXPECT_TRUE(archive.unzip_ok);
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  for (const auto& e : archive.entries) {
    // A ZIP archive marks a directory by the slash at the end of its name; the expected mode and
    // method both follow from it.
    const bool dir = !e.name.empty() && e.name.back() == '/';
    // The upper octal digits are the Unix file type, 040000 for a directory and 0100000 for a
    // regular file; the lower ones are the permissions, 755 and 644.
    EXPECT_EQ(e.mode, dir ? 040755u : 0100644u) << e.name;
    // Method 0 is stored and 8 is deflate: a directory has no data to compress.
    EXPECT_EQ(e.method, dir ? 0 : 8) << e.name;
    EXPECT_EQ(e.flags, 0) << e.name;
    EXPECT_EQ(e.extra, 0) << e.name;
    // The version byte holds ten times the number, so 0x2E, which is 46, reads as 4.6.
    EXPECT_EQ(e.create_version, 0x2E) << e.name;
    EXPECT_EQ(e.create_system, 3) << e.name;
    EXPECT_NE(e.name.front(), '/') << e.name;
    EXPECT_EQ(e.date_time, archive.entries.front().date_time) << e.name;
    // Has to stop here on a short vector, since the lines below index the year, the hour and the
    // minute.
    ASSERT_EQ(e.date_time.size(), 6u);
    EXPECT_EQ(e.date_time[0], utc.tm_year + 1900);
    const int minutes_now = utc.tm_hour * 60 + utc.tm_min;
    const int minutes = e.date_time[3] * 60 + e.date_time[4];
    // Hours are folded into minutes so that a change of hour does not matter: an entry of 10:59
    // looked at by 11:00 gives 660 - 659 = 1. The slack covers the time between building the
    // archive and reading it back.
    EXPECT_LE(std::abs(minutes_now - minutes), 2) << e.name;
  }
}

// The curves and columns of a LAS text, as our reader reads it.
struct ReadLas {
  std::vector<std::string> curves;
  // columns[k] belongs to curves[k], so column 0 is the depth and the values asked for start at 1.
  std::vector<std::vector<double>> columns;
  std::vector<std::string> other;
  // A mnemonic that occurs twice keeps its later entry, because read_las assigns by key.
  std::map<std::string, std::string> well;  // mnemonic text to data
};

// Turns the parser's rows into columns, so that a test can state a whole curve in one line, and
// copies the texts into strings of the result's own. A text that does not parse is reported with
// its contents and gives an empty result.
ReadLas read_las(const std::string& text) {
  auto parsed = las::parse_las(text);
  EXPECT_TRUE(parsed) << text;
  ReadLas out;
  if (!parsed) return out;
  for (const auto& c : parsed->curves) out.curves.emplace_back(c.mnemonic.text);
  // Sized by the curves and not by the first row, so a file without data still has one empty
  // column for each curve.
  out.columns.resize(parsed->curves.size());
  for (const auto& row : parsed->data) {
    for (std::size_t k = 0; k < row.values.size(); ++k) out.columns[k].push_back(row.values[k]);
  }
  for (auto o : parsed->other) {
    if (!o.empty()) out.other.emplace_back(o);
  }
  for (const auto& w : parsed->well) out.well[std::string(w.mnemonic.text)] = std::string(w.data);
  return out;
}

// Two servers over one database serve all tests of the suite: open_ shows every borehole to every
// user, guarded_ applies the rights of the user and groups in the request. Rows that a test
// inserts stay for the tests after it, so such a test uses borehole ids of its own, as T1 and T2
// below.
class ExportMethods : public ::testing::Test {
 protected:
  // The order matters: the schema has to exist before the fixture's rows, and the data directory
  // before the servers that are given its path. A failed step ends the setup before the servers
  // are built.
  static void SetUpTestSuite() {
    testing::init_grpc_once();
    auto& pg = testing::shared_pg_cluster();
    ASSERT_TRUE(pg.create_database("export_methods"));
    auto schema = pg.execute("export_methods", read_file(TVK_SCHEMA_SQL));
    ASSERT_TRUE(schema) << schema.error().message;
    auto data = pg.execute("export_methods", read_file(TVK_EXPORT_FIXTURE_SQL));
    ASSERT_TRUE(data) << data.error().message;
    data_storage_ = make_data_storage();
    // Released into plain static pointers so that TearDownTestSuite decides when the servers end,
    // not the destruction of statics at exit.
    open_ = serve(pg.url("export_methods"), false, data_storage_).release();
    guarded_ = serve(pg.url("export_methods"), true, data_storage_).release();
  }
  // The servers go first, as they may read from the data directory while they live. After a setup
  // that failed early the pointers are still null, and delete accepts that.
  static void TearDownTestSuite() {
    delete open_;
    delete guarded_;
    std::filesystem::remove_all(data_storage_);
  }

  // The stub is local, which is enough because read_reply drains the stream before it returns. A
  // returned status of OK with no items is possible, so tests check both. The two functions below
  // differ from this one in their message types alone.
  static Reply<pb::ExportCsvResponse> export_csv(testing::TlsTestServer& server, const pb::ExportCsvRequest& r) {
    auto stub = server.stub();
    return read_reply<pb::ExportCsvResponse>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ExportCsv(c, req); }, r,
        [](const pb::ExportCsvResponse& i) { return i.has_zip_chunk() ? &i.zip_chunk() : nullptr; });
  }
  static Reply<pb::ExportLasResponse> export_las(testing::TlsTestServer& server, const pb::ExportLasRequest& r) {
    auto stub = server.stub();
    return read_reply<pb::ExportLasResponse>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ExportLas(c, req); }, r,
        [](const pb::ExportLasResponse& i) { return i.has_zip_chunk() ? &i.zip_chunk() : nullptr; });
  }
  static Reply<pb::ExportAllResponse> export_all(testing::TlsTestServer& server, const pb::ExportAllRequest& r) {
    auto stub = server.stub();
    return read_reply<pb::ExportAllResponse>(
        [&](grpc::ClientContext* c, const auto& req) { return stub->ExportAll(c, req); }, r,
        [](const pb::ExportAllResponse& i) { return i.has_zip_chunk() ? &i.zip_chunk() : nullptr; });
  }

  // A language of nullopt leaves the field unset, while an empty string sets it to empty. The
  // server tells the two apart: the first gives the default language, the second is refused as
  // invalid.
  static pb::ExportCsvRequest csv_request(std::vector<std::string> ids, std::optional<std::string> language = {},
                                          std::string user = "someone") {
    pb::ExportCsvRequest r;
    for (auto& id : ids) r.add_borehole_ids(std::move(id));
    if (language) r.set_language_id(*language);
    set_credentials(r.mutable_credentials(), std::move(user));
    return r;
  }

  // Tests fill this by position, so the order of the fields must stay: {"B1", true} asks for
  // stratigraphy, {"B1", false, true} for lithology, and the fourth place is the original flag
  // before the list of logs.
  struct LasItem {
    std::string id;
    bool strat = false;
    bool litho = false;
    bool original = false;
    std::vector<std::string> logs = {};
  };
  // A default step of 0 is sent as it is. That suffices for logs, and for layer files next to logs
  // that bring a step; layer files alone are refused with it.
  static pb::ExportLasRequest las_request(std::vector<LasItem> items, double default_step = 0,
                                          std::string user = "someone") {
    pb::ExportLasRequest r;
    for (auto& i : items) {
      auto* d = r.add_requested_data();
      d->set_borehole_id(i.id);
      d->set_include_strat(i.strat);
      d->set_include_litho(i.litho);
      d->set_download_original(i.original);
      for (auto& l : i.logs) d->add_include_logs(l);
    }
    r.set_default_step(default_step);
    set_credentials(r.mutable_credentials(), std::move(user));
    return r;
  }
  // The strat and litho flags of an item are not carried over, so setting them has no effect here.
  static pb::ExportAllRequest all_request(std::vector<LasItem> items, std::string user = "someone") {
    pb::ExportAllRequest r;
    for (auto& i : items) {
      auto* d = r.add_requested_data();
      d->set_borehole_id(i.id);
      d->set_download_original(i.original);
      for (auto& l : i.logs) d->add_include_logs(l);
    }
    set_credentials(r.mutable_credentials(), std::move(user));
    return r;
  }

  static inline std::string data_storage_;
  static inline testing::TlsTestServer* open_ = nullptr;
  static inline testing::TlsTestServer* guarded_ = nullptr;
};

// Expected for B1 whatever the language, as CsvTextsInTheRequestedLanguage checks under both of
// its cases: the keys of this file are not translated.
const char* const kB1Basic =
    "key,value\nnorthing,1200000.5\neasting,2600000\nelevation,432\nSRS,EPSG:2056\ntotal length,25\n";

// Follows each id through the naming rules, comparing the paths announced in the descriptive items
// with the entries really found in the archive.
TEST_F(ExportMethods, CsvFoldersPerBoreholeUnderSafeNames) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> items;  // name, basic, layer or "", directional or ""
    std::vector<std::string> entries;
  };
  // In the second case NOPE is unknown and leaves nothing, and the repeated B2 gives one folder.
  // In the third, "B 1" and "B/1" both turn into B_1, so the later one takes the suffix -2, and
  // ".." turns into "_", which keeps the entry inside the directory it is unpacked to. Items keep
  // the order of the request.
  const Case cases[] = {
      {{"B1"},
       {{"B1", "B1/basic_data.csv", "B1/layer.csv", "B1/directional.csv"}},
       {"B1/", "B1/basic_data.csv", "B1/layer.csv", "B1/directional.csv"}},
      {{"NOPE", "B2", "B2"},
       {{"B2", "B2/basic_data.csv", "B2/layer.csv", ""}},
       {"B2/", "B2/basic_data.csv", "B2/layer.csv"}},
      {{"B 1", "B/1", ".."},
       {{"B 1", "B_1/basic_data.csv", "", ""},
        {"B/1", "B_1-2/basic_data.csv", "", ""},
        {"..", "_/basic_data.csv", "", ""}},
       {"B_1/", "B_1/basic_data.csv", "B_1-2/", "B_1-2/basic_data.csv", "_/", "_/basic_data.csv"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    auto reply = export_csv(*open_, csv_request(c.ids));
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    EXPECT_TRUE(reply.pieces_last);
    ASSERT_EQ(reply.items.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const auto& got = reply.items[i].borehole_csv();
      EXPECT_EQ(got.borehole_id(), c.items[i][0]);
      EXPECT_EQ(got.basic_data_csv(), c.items[i][1]);
      // An unset field reads as an empty string, so the comparison of texts alone could not tell a
      // path left out from one sent empty; the has_ check does.
      EXPECT_EQ(got.has_layer_csv(), !c.items[i][2].empty());
      EXPECT_EQ(got.layer_csv(), c.items[i][2]);
      EXPECT_EQ(got.has_directional_csv(), !c.items[i][3].empty());
      EXPECT_EQ(got.directional_csv(), c.items[i][3]);
    }
    // All these archives are far below one MiB, so one piece is expected even for the request
    // without ids.
    ASSERT_EQ(reply.pieces.size(), 1u);
    expect_pieces_cut(reply.pieces);
    if (c.ids.empty()) {
      // An archive without entries is the end-of-central-directory record alone, which takes 22
      // bytes when it has no comment.
      EXPECT_EQ(reply.pieces[0].size(), 22u);
    }
    auto archive = testing::read_archive(reply.archive());
    expect_entry_form(archive);
    EXPECT_THAT(archive.names(), ElementsAreArray(c.entries));
  }
}

// Shows what a language changes: Ton becomes Clay and Quartär becomes Quaternary, while marl and
// Obere Süsswassermolasse read the same in both cases.
TEST_F(ExportMethods, CsvTextsInTheRequestedLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string layer_csv;
  };
  // The last row of B1 ends in two empty fields: that layer has no share of marl recorded, which
  // differs from the 0 of the layer above. The LAS export keeps the difference by writing its null
  // value.
  const Case cases[] = {
      {std::nullopt,
       "depth_from,depth_to,vertical_depth_from,vertical_depth_to,stratigraphy,lower litho Ton %,upper litho Ton %,"
       "lower litho Sand %,upper litho Sand %,lower litho marl %,upper litho marl %\n"
       "0,10,,,Quartär,40,40,60,60,0,0\n10,25,,,Obere Süsswassermolasse,20,40,0,0,,\n"},
      {"en-GB",
       "depth_from,depth_to,vertical_depth_from,vertical_depth_to,stratigraphy,lower litho Clay %,upper litho Clay %,"
       "lower litho Sand %,upper litho Sand %,lower litho marl %,upper litho marl %\n"
       "0,10,,,Quaternary,40,40,60,60,0,0\n10,25,,,Obere Süsswassermolasse,20,40,0,0,,\n"},
  };
  for (const auto& c : cases) {
    auto reply = export_csv(*open_, csv_request({"B1", "B2"}, c.language));
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    auto archive = testing::read_archive(reply.archive());
    ASSERT_TRUE(archive.read);
    EXPECT_EQ(archive.find("B1/basic_data.csv")->text, kB1Basic);
    EXPECT_EQ(archive.find("B1/layer.csv")->text, c.layer_csv);
    // The second row has no inclination; the field stays empty and the comma before it remains, so
    // the columns still line up.
    EXPECT_EQ(archive.find("B1/directional.csv")->text,
              "depth from,depth to,azimuth,inclination\n0,10,0,0\n10,25,90,\n");
    // The SRS holds a comma and quotation marks, so the whole field is quoted and each inner mark
    // doubled. The elevation of 0 is a value and is written, not left empty.
    EXPECT_EQ(archive.find("B2/basic_data.csv")->text,
              "key,value\nnorthing,5700000.25\neasting,500000\nelevation,0\nSRS,\"LOCAL_CS[\"\"a, b\"\"]\"\n"
              "total length,120.5\n");
    EXPECT_EQ(
        archive.find("B2/layer.csv")->text,
        "depth_from,depth_to,vertical_depth_from,vertical_depth_to,stratigraphy\n0,2,,,\"Zeile\nSTRT.M 5 : x\"\n");
  }
}

// Boreholes the caller has no right to are left out without a word: the call still ends with OK,
// even for a user who sees none of the three.
TEST_F(ExportMethods, RightsLimitTheExportedBoreholes) {
  struct Case {
    std::string user;
    std::vector<std::string> groups;
    std::vector<std::string> names;
  };
  // ann reaches B1 by her name alone and carl reaches B2 with the group geo. bob sends the same
  // group and gets R1 besides, so the user and the groups both count.
  const Case cases[] = {
      {"ann", {}, {"B1"}}, {"carl", {"geo"}, {"B2"}}, {"nobody", {}, {}}, {"bob", {"geo"}, {"B2", "R1"}}};
  for (const auto& c : cases) {
    auto request = csv_request({"B1", "B2", "R1"});
    // Drops the user that csv_request put in, so that nothing but this case's user and groups is
    // left.
    request.clear_credentials();
    set_credentials(request.mutable_credentials(), c.user, c.groups);
    auto reply = export_csv(*guarded_, request);
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    std::vector<std::string> names;
    for (const auto& i : reply.items) names.push_back(i.borehole_csv().borehole_id());
    EXPECT_EQ(names, c.names) << c.user;
  }
  // Without enforced rights everybody sees all of them.
  auto reply = export_csv(*open_, csv_request({"B1", "B2", "R1"}, std::nullopt, "nobody"));
  // The same user got nothing from the guarded server, so the difference comes from the server's
  // setting and not from the rows.
  EXPECT_EQ(reply.items.size(), 3u);
}

// The three methods must refuse alike, with the same code and the same text, so each case is sent
// to all of them.
TEST_F(ExportMethods, RefusedRequestsAreAnsweredByAStatusAlone) {
  struct Case {
    std::optional<std::string> language;
    bool credentials;
    grpc::StatusCode code;
    std::string message;
  };
  // The second case has two faults, a bad language and no credentials, and expects the message
  // about the language: that check comes first. The fourth shows that an empty language is not
  // taken for a missing one.
  const Case cases[] = {
      {"x", true, grpc::StatusCode::INVALID_ARGUMENT,
       "Failed to parse language identifier: The given language subtag is invalid"},
      {"de-", false, grpc::StatusCode::INVALID_ARGUMENT, "Failed to parse language identifier: Invalid subtag"},
      {std::nullopt, false, grpc::StatusCode::INVALID_ARGUMENT, "Missing credentials"},
      {"", true, grpc::StatusCode::INVALID_ARGUMENT,
       "Failed to parse language identifier: The given language subtag is invalid"},
  };
  for (const auto& c : cases) {
    auto csv = csv_request({"B1"}, c.language);
    // The step of 1 keeps the layer request valid in other respects, so the refusal can come from
    // nothing but the language or the credentials.
    auto las = las_request({{"B1", true}}, 1);
    auto all = all_request({{"B1"}});
    if (c.language) {
      las.set_language_id(*c.language);
      all.set_language_id(*c.language);
    }
    if (!c.credentials) {
      csv.clear_credentials();
      las.clear_credentials();
      all.clear_credentials();
    }
    const grpc::Status statuses[] = {export_csv(*open_, csv).status, export_las(*open_, las).status,
                                     export_all(*open_, all).status};
    for (const auto& s : statuses) {
      EXPECT_EQ(s.error_code(), c.code) << c.message;
      EXPECT_EQ(s.error_message(), c.message);
    }
    EXPECT_TRUE(export_csv(*open_, csv).items.empty());
  }
}

TEST_F(ExportMethods, LayerLasFilesOfStratigraphyAndLithology) {
  // A borehole requested twice gets a file per request, both under the flags of the later one.
  auto reply =
      export_las(*open_, las_request({{"B1", true, true}, {"NOPE", true}, {"B2", true}, {"B2", false, true}}, 5));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  std::vector<std::string> names;
  for (const auto& i : reply.items) {
    ASSERT_TRUE(i.has_las_file());
    names.push_back(i.las_file().file_name());
  }
  // B2 was asked for stratigraphy first and lithology second, yet both files are named after
  // lithology; the second takes the suffix -2 since the name is in use. NOPE gives no item.
  EXPECT_THAT(names, ElementsAre("B1/strat-litho.las", "B2/litho.las", "B2/litho-2.las"));
  EXPECT_TRUE(reply.items[1].las_file().include_litho());
  EXPECT_FALSE(reply.items[1].las_file().include_strat());
  EXPECT_EQ(reply.items[0].las_file().borehole_id(), "B1");
  auto archive = testing::read_archive(reply.archive());
  expect_entry_form(archive);
  // Directories come before the files, one for each request, so B2/ appears twice and even the
  // unknown NOPE has one. The CSV export, in contrast, leaves unknown ids out and writes a
  // repeated one once.
  EXPECT_THAT(archive.names(),
              ElementsAre("B1/", "NOPE/", "B2/", "B2/", "B1/strat-litho.las", "B2/litho.las", "B2/litho-2.las"));
  EXPECT_EQ(archive.find("B2/litho-2.las")->text, archive.find("B2/litho.las")->text);

  auto b1 = read_las(archive.find("B1/strat-litho.las")->text);
  EXPECT_THAT(b1.curves, ElementsAre("DEPTH", "STRAT", "LITHO0", "LITHO1", "LITHO2"));
  // The layers of B1 span 0 to 10 and 10 to 25, so a step of 5 gives 25 / 5 + 1 = 6 samples.
  EXPECT_THAT(b1.columns[0], ElementsAre(0, 5, 10, 15, 20, 25));
  // The curve holds indexes into the names of the ~OTHER section. The sample at 10 lies on the
  // border and takes the lower layer, index 1, while the one at 25, the very bottom, still belongs
  // to the last layer.
  EXPECT_THAT(b1.columns[1], ElementsAre(0, 0, 1, 1, 1, 1));
  EXPECT_THAT(b1.other, ElementsAre("STRAT[0] = Quartär", "STRAT[1] = Obere Süsswassermolasse"));
  EXPECT_EQ(b1.well["WELL"], "Bohrung_Eins;_S_d");
  // Easting stands before northing here, the reverse of the order in basic_data.csv.
  EXPECT_EQ(b1.well["LOC"], "EPSG:2056 2600000,1200000.5, elevation 432");
  EXPECT_EQ(b1.well["UWI"], "B1");
  EXPECT_EQ(b1.well["STEP"], "5");
  // Sand, clay and marl in the order the layers hold them.
  EXPECT_THAT(b1.columns[2], ElementsAre(60, 60, 0, 0, 0, 0));
  // A layer has a lower and an upper share, and the curve holds their mean: the CSV gives clay 20
  // and 40 in the second layer, which makes 30 here.
  EXPECT_THAT(b1.columns[3], ElementsAre(40, 40, 30, 30, 30, 30));
  // Marl is 0 in the first layer but not recorded in the second, so the samples from 10 on carry
  // the null value.
  EXPECT_THAT(b1.columns[4], ElementsAre(0, 0, -999.25, -999.25, -999.25, -999.25));
  EXPECT_THAT(archive.find("B1/strat-litho.las")->text, HasSubstr(": LITHO marl"));

  // A stratigraphic name holding a line break stays on its line of the ~OTHER section.
  reply = export_las(*open_, las_request({{"B2", true}}, 5));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  archive = testing::read_archive(reply.archive());
  auto b2 = read_las(archive.find("B2/strat.las")->text);
  // The CSV export keeps this line break inside a quoted field. Here it becomes a space, as
  // otherwise the second half would read as a line of its own that looks like a STRT entry.
  EXPECT_THAT(b2.other, ElementsAre("STRAT[0] = Zeile STRT.M 5 : x"));
  // The layer ends at 2, short of the first step; sampling goes on to the first multiple of the
  // step that reaches the bottom, hence the sample at 5.
  EXPECT_THAT(b2.columns[0], ElementsAre(0, 5));
}

// Covers steps that are no steps, a step too fine for the depth, and stored data that cannot be
// written as LAS. The first two kinds are the caller's fault and give INVALID_ARGUMENT, the last
// is the server's and gives INTERNAL.
TEST_F(ExportMethods, LayerSamplingThatCannotBeDoneFailsTheCall) {
  struct Case {
    LasItem item;
    double step;
    grpc::StatusCode code;
    std::string part;
  };
  // For the third case, the 25 units of depth of B1 at a step of 1e-6 make 25 / 1e-6 + 1 =
  // 25,000,001 samples, the number the message names.
  const Case cases[] = {
      {{"B1", true}, 0, grpc::StatusCode::INVALID_ARGUMENT, "Invalid default_step 0"},
      {{"B1", false, true}, -2, grpc::StatusCode::INVALID_ARGUMENT, "Invalid default_step -2"},
      {{"B1", true}, 1e-6, grpc::StatusCode::INVALID_ARGUMENT, "25000001 samples"},
      {{"BAD", true}, 1, grpc::StatusCode::INTERNAL, "Internal Error: Invalid LAS entry of borehole BAD"},
  };
  for (const auto& c : cases) {
    // B2 is asked for as well and could be sampled at some of these steps, yet the reply must stay
    // empty: one failing borehole ends the call before an item or a piece goes out.
    auto reply = export_las(*open_, las_request({c.item, {"B2", true}}, c.step));
    EXPECT_EQ(reply.status.error_code(), c.code) << c.part;
    EXPECT_THAT(reply.status.error_message(), HasSubstr(c.part));
    EXPECT_TRUE(reply.items.empty());
    EXPECT_TRUE(reply.pieces.empty());
  }
}

TEST_F(ExportMethods, ExportAllHoldsCsvFoldersAndTheirBoreholes) {
  auto reply = export_all(*open_, all_request({{"B1"}, {"NOPE"}, {"B2"}, {"B1"}}));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  // Four requests give two items: the unknown NOPE has none and the second B1 is merged into the
  // first.
  ASSERT_EQ(reply.items.size(), 2u);
  const auto& b1 = reply.items[0].borehole();
  EXPECT_EQ(b1.borehole_id(), "B1");
  EXPECT_EQ(b1.basic_data_csv(), "B1/basic_data.csv");
  EXPECT_EQ(b1.layer_csv(), "B1/layer.csv");
  EXPECT_EQ(b1.directional_csv(), "B1/directional.csv");
  EXPECT_THAT(b1.las_exports(), IsEmpty());
  EXPECT_EQ(reply.items[1].borehole().borehole_id(), "B2");
  EXPECT_FALSE(reply.items[1].borehole().has_directional_csv());
  auto archive = testing::read_archive(reply.archive());
  expect_entry_form(archive);
  // The CSV folders come first, then the directories of the LAS part, which are there although no
  // log was asked for. That part has one directory for each borehole found, so unlike ExportLas it
  // neither lists NOPE nor repeats B1.
  EXPECT_THAT(archive.names(), ElementsAre("B1/", "B1/basic_data.csv", "B1/layer.csv", "B1/directional.csv", "B2/",
                                           "B2/basic_data.csv", "B2/layer.csv", "B1/", "B2/"));
}

// Must equal the text stored for L1 to the byte, since the original download is compared with it
// whole. It has two curves, GR and RHOB, of which the tests ask for GR alone; that is how a file
// sent whole is told from a rebuilt one.
const char* const kInternalLas =
    "~Version\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.M 0 : s\nSTOP.M 1 : s\nSTEP.M 0.5 : s\nNULL. -999.25 : n\n"
    "COMP. ACME : c\nWELL. W-1 : w\nFLD. F : f\nLOC. L : l\nSRVC. S : s\n~Curve\nDEPT.M : depth\nGR.GAPI : gamma\n"
    "RHOB.G/C3 : density\n~A\n0 10 2.5\n0.5 11 2.6\n1 12 -999.25\n";

// What one item of the reply should say about its file; the position in the list is the position
// in the reply.
struct LasFileSeen {
  std::string name;
  std::vector<std::string> logs;
  bool original;
};

TEST_F(ExportMethods, StoredAndTableLogsAsLasFiles) {
  // GR sits in a LAS text in the database, SP in the external file and "Gamma Ray: total" in the
  // value table. Broken gives no file in either case and does not fail the call.
  const std::vector<std::string> logs = {"GR", "SP", "Gamma Ray: total", "Broken"};
  struct Case {
    bool original;
    std::vector<LasFileSeen> files;
  };
  // As an original, the stored text goes out whole, so its name and its list of logs include RHOB,
  // which was not requested. Rebuilt, it holds GR alone. The external file keeps its own name both
  // ways. The table log has no original to send, so its flag is false even when originals were
  // asked for.
  const Case cases[] = {
      {true,
       {{"L1/GR-RHOB.las", {"GR", "RHOB"}, true},
        {"L1/GR_run1.las", {"SP"}, true},
        {"L1/Gamma_Ray__total.las", {"Gamma Ray: total"}, false}}},
      {false,
       {{"L1/GR.las", {"GR"}, false},
        {"L1/GR_run1.las", {"SP"}, false},
        {"L1/Gamma_Ray__total.las", {"Gamma Ray: total"}, false}}},
  };
  for (const auto& c : cases) {
    auto reply = export_las(*open_, las_request({{"L1", false, false, c.original, logs}}));
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    std::vector<std::string> names;
    ASSERT_EQ(reply.items.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const auto& f = reply.items[i].las_file();
      EXPECT_EQ(f.file_name(), c.files[i].name);
      EXPECT_THAT(f.include_logs(), ElementsAreArray(c.files[i].logs)) << f.file_name();
      EXPECT_EQ(f.download_original(), c.files[i].original) << f.file_name();
    }
    auto archive = testing::read_archive(reply.archive());
    expect_entry_form(archive);
    // The first file of either case comes from the text in the database, under a name that depends
    // on the flag.
    const auto& internal = archive.find(c.files[0].name)->text;
    if (c.original) {
      // Compared as text and not through the LAS reader: an original must pass through without
      // being rewritten.
      EXPECT_EQ(internal, kInternalLas);
      EXPECT_EQ(archive.find("L1/GR_run1.las")->text, kExternalLas);
    } else {
      auto gr = read_las(internal);
      EXPECT_THAT(gr.curves, ElementsAre("DEPTH", "GR"));
      EXPECT_THAT(gr.columns[1], ElementsAre(10, 11, 12));
      EXPECT_EQ(gr.well["WELL"], "W-1");  // the stored entry wins over the borehole's
      EXPECT_EQ(gr.well["UWI"], "L1");
      auto sp = read_las(archive.find("L1/GR_run1.las")->text);
      // The depth curve is added although the request named SP alone, as the values mean nothing
      // without it.
      EXPECT_THAT(sp.curves, ElementsAre("DEPTH", "SP"));
      EXPECT_THAT(sp.columns[1], ElementsAre(-5, -6, -7));
    }
    auto table = read_las(archive.find("L1/Gamma_Ray__total.las")->text);
    // Inside the file a space becomes an underscore and a colon a semicolon, because a colon
    // separates the data from the description on a LAS line. In the file name both become
    // underscores.
    EXPECT_THAT(table.curves, ElementsAre("DEPTH", "Gamma_Ray;_total"));
    EXPECT_THAT(table.columns[0], ElementsAre(100, 100.5, 101));
    // The depth of 100.5 has no usable value in the table; its row stays, with the null value, so
    // the depths keep an even step.
    EXPECT_THAT(table.columns[1], ElementsAre(5, -999.25, 7));
    // The table stores no step that the request could pass on; 0.5 is the distance between the
    // depths 100, 100.5 and 101.
    EXPECT_EQ(table.well["STEP"], "0.5");
    EXPECT_EQ(table.well["LOC"], "EPSG:25832 20,10, elevation 30");
    // Looked for in the raw text because ReadLas does not keep the units.
    EXPECT_THAT(archive.find("L1/Gamma_Ray__total.las")->text, HasSubstr("API_units"));
  }
}

// The stored text holds GR and RHOB, and ann may read GR but not the whole. An original cannot be
// cut down, so the reply names the log in place of the file.
TEST_F(ExportMethods, StoredFilesTheCallerMayNotReadWholeAreNamedInstead) {
  auto request = las_request({{"L1", false, false, true, {"GR", "SP", "Gamma Ray: total"}}}, 0, "ann");
  auto reply = export_las(*guarded_, request);
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  // One item for three logs: SP and "Gamma Ray: total" are not mentioned to a caller without a
  // right to them.
  ASSERT_EQ(reply.items.size(), 1u);
  ASSERT_TRUE(reply.items[0].has_export_info());
  EXPECT_EQ(reply.items[0].export_info().borehole_id(), "L1");
  EXPECT_EQ(reply.items[0].export_info().log_name(), "GR");
  EXPECT_TRUE(reply.items[0].export_info().original());

  // Rebuilt, the file keeps the one curve granted.
  request.mutable_requested_data(0)->set_download_original(false);
  reply = export_las(*guarded_, request);
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  ASSERT_EQ(reply.items.size(), 1u);
  // Named after GR alone, whereas the original of the same text would be L1/GR-RHOB.las.
  EXPECT_EQ(reply.items[0].las_file().file_name(), "L1/GR.las");
}

// No default step is given, which fails for layers alone, but the logs of the same request supply
// one. GR is stored at 0.5 m and SP at 0.5 ft, and the finer of the two is taken once both are in
// metres.
TEST_F(ExportMethods, LayerFilesTakeTheSmallestLogStep) {
  auto reply = export_las(*open_, las_request({{"L1", true, false, false, {"GR", "SP"}}}, 0));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  auto archive = testing::read_archive(reply.archive());
  ASSERT_TRUE(archive.read);
  EXPECT_THAT(archive.names(), ElementsAre("L1/", "L1/GR.las", "L1/GR_run1.las", "L1/strat.las"));
  auto strat = read_las(archive.find("L1/strat.las")->text);
  // 0.5 * 0.3048 = 0.1524, so the steps are compared in metres: as bare numbers the two would be
  // equal.
  EXPECT_EQ(strat.well["STEP"], "0.1524");  // 0.5 ft
  // Eight samples start at 0 and end at 7 * 0.1524 = 1.0668 m.
  EXPECT_EQ(strat.columns[0].size(), 8u);
}

// L1 is asked for twice with different logs. Its item appears once, at the place of the first
// request, and lists the files of both.
TEST_F(ExportMethods, ExportAllListsTheLasFilesOfEachBorehole) {
  auto reply = export_all(
      *open_,
      all_request({{"L1", false, false, false, {"GR"}}, {"B1"}, {"L1", false, false, false, {"Gamma Ray: total"}}}));
  ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
  ASSERT_EQ(reply.items.size(), 2u);
  const auto& l1 = reply.items[0].borehole();
  EXPECT_EQ(l1.borehole_id(), "L1");
  ASSERT_EQ(l1.las_exports_size(), 2);
  EXPECT_EQ(l1.las_exports(0).file_name(), "L1/GR.las");
  EXPECT_EQ(l1.las_exports(1).file_name(), "L1/Gamma_Ray__total.las");
  EXPECT_EQ(l1.basic_data_csv(), "L1/basic_data.csv");
  EXPECT_THAT(reply.items[1].borehole().las_exports(), IsEmpty());
  auto archive = testing::read_archive(reply.archive());
  expect_entry_form(archive);
  // Three runs follow one another: the CSV folders with their files, one directory for each
  // borehole, and then the LAS files. L1/ and B1/ therefore occur twice each.
  EXPECT_THAT(archive.names(),
              ElementsAre("L1/", "L1/basic_data.csv", "L1/layer.csv", "B1/", "B1/basic_data.csv", "B1/layer.csv",
                          "B1/directional.csv", "L1/", "B1/", "L1/GR.las", "L1/Gamma_Ray__total.las"));
}

// An empty request is no error, and its archive is still sent: a client can rely on a piece that
// forms a readable ZIP file.
TEST_F(ExportMethods, EmptyRequestsGiveTheEmptyArchiveInOnePiece) {
  const std::vector<std::string> pieces[] = {export_csv(*open_, csv_request({})).pieces,
                                             export_las(*open_, las_request({})).pieces,
                                             export_all(*open_, all_request({})).pieces};
  for (const auto& p : pieces) {
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].size(), 22u);
    auto archive = testing::read_archive(p[0]);
    EXPECT_TRUE(archive.read);
    EXPECT_TRUE(archive.entries.empty());
  }
}

// Ids that name no borehole and add exactly `bytes` (an even number) to the archive of an
// ExportLas. Such ids get only their directory entries, stored and without data: a local header
// of 30 bytes and a central record of 46, each followed by the name (the id and "/"), so an id of
// n characters adds 78 + 2n bytes. The ids are letters and digits, which the name rule keeps.
std::vector<std::string> ids_adding(std::size_t bytes) {
  // One id of 1000 characters adds 78 + 2000 = 2078 bytes. For 1,048,576 bytes that makes 504 ids
  // and a rest of 1264, so the first id grows by 632 characters to 1632. Fewer than 2078 bytes
  // give no id at all, so the caller has to ask for at least that much.
  constexpr std::size_t kIdLength = 1000, kPerId = 78 + 2 * kIdLength;
  const std::size_t rest = bytes % kPerId;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < bytes / kPerId; ++i) {
    // The number stands in front of the padding and keeps six digits, so the ids differ and no
    // name needs a suffix, which would add bytes that the sum does not count.
    std::string id = "D" + std::to_string(100000 + i);
    // Half the rest, because each character is written twice, once in the local header and once in
    // the central record. This is why the number of bytes has to be even.
    id.resize(kIdLength + (i == 0 ? rest / 2 : 0), 'x');
    ids.push_back(std::move(id));
  }
  return ids;
}

TEST_F(ExportMethods, ArchivesAreCutIntoPiecesOfOneMebibyte) {
  // Directory entries only ever add an even number of bytes; one layer file, whose compressed
  // size is the encoder's choice and is measured here, gives the archive the parity it needs.
  const LasItem layer_files[] = {
      {"B1", true}, {"B1", false, true}, {"B1", true, true}, {"B2", true}, {"B2", false, true}};
  std::vector<std::size_t> layer_archive_sizes;
  for (const auto& item : layer_files) {
    // Uses the step of 5 that the calls below use too; another step would give a file of another
    // size and the sums would no longer hold.
    auto reply = export_las(*open_, las_request({item}, 5));
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    layer_archive_sizes.push_back(reply.archive().size());
  }
  struct Case {
    std::size_t archive_size;
    std::vector<std::size_t> pieces;
  };
  // One byte below the limit, exactly on it, one byte above and an exact multiple. The cases on
  // the limit would show an empty last piece, the one above a piece that grew by a byte instead of
  // starting the next.
  const Case cases[] = {
      {kPiece - 1, {kPiece - 1}},
      {kPiece, {kPiece}},
      {kPiece + 1, {kPiece, 1}},
      {3 * kPiece, {kPiece, kPiece, kPiece}},
  };
  for (const auto& c : cases) {
    // Finds a layer file whose archive differs from the wanted size by an even number. 1,048,577
    // is odd, for instance, and needs a layer archive of odd size; if the encoder yields none, the
    // test stops with that message.
    std::size_t k = 0;
    while (k < layer_archive_sizes.size() && (c.archive_size - layer_archive_sizes[k]) % 2 != 0) ++k;
    ASSERT_LT(k, layer_archive_sizes.size()) << "no layer file gives an archive of this parity";
    const auto ids = ids_adding(c.archive_size - layer_archive_sizes[k]);
    std::vector<LasItem> items = {layer_files[k]};
    for (const auto& id : ids) items.push_back({id});
    auto reply = export_las(*open_, las_request(std::move(items), 5));
    ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
    // The padding ids name no borehole, so they show up as directories but not as items.
    EXPECT_EQ(reply.items.size(), 1u);
    const std::string archive = reply.archive();
    // Checked before the pieces so that a wrong sum in the padding is not mistaken for a wrong
    // cut.
    ASSERT_EQ(archive.size(), c.archive_size) << "the archive, before its pieces";
    std::vector<std::size_t> sizes;
    for (const auto& p : reply.pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieces) << c.archive_size;
    auto read = testing::read_archive(archive);
    expect_entry_form(read);
    // The two entries besides the ids are the directory of the layer file's borehole, which comes
    // first, and the layer file, which comes last. That is why id i is found at entry i + 1.
    ASSERT_EQ(read.entries.size(), ids.size() + 2);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(read.entries[i + 1].name, ids[i] + "/");
  }
}

// A reset export stops inside the layer file it samples: the file is built with no database
// connection held and goes into the archive as it is made, the handler's thread is free within a
// few thousand lines of the reset, and the pool serves the next call. The budget's look at the
// bytes in use, once for the file's entry before any sample and once for each block of the
// archive, counts the archive's growth.
TEST_F(ExportMethods, AResetExportStopsInsideItsLayerFileAndHoldsNoConnectionWhileItBuilds) {
  // Atomic because the server's threads count while the test reads. It is declared before the
  // budget, the store and the server, so it outlives whatever may still call the lambda.
  std::atomic<int> looks{0};
  // The limit is too large to be reached and the bytes in use are always reported as 0, so this
  // budget refuses nothing here; it serves as a progress counter for the export.
  runtime::MemoryBudget budget(
      SIZE_MAX / 2,
      [&] {
        looks.fetch_add(1);
        return std::size_t{0};
      },
      runtime::testing::reading_every_take());
  auto state = db::create(testing::shared_pg_cluster().url("export_methods"), data_storage_, std::nullopt,
                          *parse_language_id("de"), false, 4);
  ASSERT_TRUE(state) << state.error().message;
  auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
  // The reference stays valid because this test keeps its own share of the store, next to the one
  // it passes to the handlers.
  const auto& pool = *store->state().pool;
  auto server =
      std::make_unique<testing::TlsTestServer>(std::make_shared<handlers::BoreholeServiceImpl>(store, budget));
  // The connections in use are those the pool has opened less those lying idle.
  auto held = [&pool] {
    const auto status = pool.status();
    return status.connections - status.idle;
  };

  auto stub = server->stub();
  grpc::ClientContext context;
  context.set_deadline(testing::call_deadline());
  // 9.6 million lines: minutes to sample under the sanitizers.
  auto reader = stub->ExportLas(&context, las_request({{"B1", true, true}}, 2.6e-6));
  // The directory's block, the file's entry and the archive's next blocks as the text goes in.
  ASSERT_TRUE(testing::wait_until([&] { return looks.load() >= 5; }));
  // Five looks show that the archive is already growing, so this catches the handler in the middle
  // of its work and not before it starts.
  EXPECT_EQ(held(), 0u) << "a connection is held while the file is built";
  context.TryCancel();
  // Read after the cancellation, so what the handler did up to this point is not held against it.
  const int at_reset = looks.load();
  pb::ExportLasResponse item;
  // Takes whatever was on its way when the call was cancelled; Finish may be called once Read has
  // returned false.
  while (reader->Read(&item)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  // The wait runs on a thread of its own so that it can be given a limit. The future's destructor
  // still waits for that thread, so after a failure the test ends when the handler does.
  auto idle = std::async(std::launch::async, [&] { server->pool().wait_idle(); });
  ASSERT_EQ(idle.wait_for(testing::kServerWait), std::future_status::ready) << "the handler still builds";
  // The archive grows by a block of a mebibyte at most, some 10,000 lines.
  EXPECT_LE(looks.load(), at_reset + 2);
  EXPECT_EQ(held(), 0u);

  // The same boreholes at a coarse step, on the same server, pool and budget: the reset must have
  // left all of them usable.
  auto reply = export_las(*server, las_request({{"B1", true, true}}, 5));
  EXPECT_TRUE(reply.status.ok()) << reply.status.error_message();
}

// A stored LAS file of many lines whose values are written far longer when rebuilt: 1e-300 is
// written with its 300 zeros. The four curves after the depth are requested.
std::string large_las_storage() {
  char dir_template[] = "/tmp/tvk-export-large.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::filesystem::create_directories(dir + "/l1");
  // The path is the same as in make_data_storage, so the fixture's row for L1 leads to this file
  // when the server is given this directory.
  std::ofstream out(dir + "/l1/GR_run1.las");
  out << "~Version\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.M 0 : s\nSTOP.M 19999 : s\nSTEP.M 1 : s\n"
         "NULL. -999.25 : n\nCOMP. C : c\nWELL. W : w\nFLD. F : f\nLOC. L : l\nSRVC. S : s\n"
         "~Curve\nDEPT.M : depth\nSP.MV : a\nA.MV : a\nB.MV : b\nC.MV : c\n~A\n";
  // A stored line takes at most 34 bytes, which keeps the file below 700,000 bytes. Rebuilt, each
  // value takes 302 characters, so the 80,000 values come to some 24 million bytes.
  for (int i = 0; i < 20'000; ++i) out << i << " 1e-300 1e-300 1e-300 1e-300\n";
  return dir + "/";
}

// What an export builds before its first reply is weighed as it is made, each piece against the
// room the budget leaves: a parsed stored file, its rebuilt text, a CSV text and a block of the
// archive that do not fit each end the call with RESOURCE_EXHAUSTED naming them, before the piece
// exists, by the borehole and never by a path of the server's; with room enough the same calls
// are answered.
TEST_F(ExportMethods, WhatDoesNotFitTheBudgetEndsTheCallNamingIt) {
  constexpr std::size_t kMiB = 1 << 20;
  const std::string storage = large_las_storage();
  struct Case {
    std::size_t room;
    bool csv;
    bool original;
    std::string refusal;  // empty: answered
  };
  // At 1 MiB the parsed document does not fit. At 20 MiB it does, and the original can go out, but
  // the rebuilt text of some 24 million bytes cannot; 64 MiB hold both. For the CSV calls, the 89
  // bytes of basic_data.csv exceed 20. A block of 16,384 exceeds 12,288 but fits a room of exactly
  // 16,384, so nothing else may be charged at that moment.
  const Case cases[] = {
      {1 * kMiB, false, true, "The LAS document of borehole L1 would take "},
      {20 * kMiB, false, true, ""},
      {20 * kMiB, false, false, "The LAS file of borehole L1, rebuilt, would take "},
      {64 * kMiB, false, false, ""},
      {20, true, false, "The basic_data.csv of borehole B1 would take "},
      {12 * 1024, true, false, "The export archive's next block, after its 0 bytes, would take 16384 bytes"},
      {16 * 1024, true, false, ""},
  };
  for (const auto& c : cases) {
    // The bytes in use are reported as 0, so the room is the stated one on any machine, whatever
    // the test process itself holds.
    runtime::MemoryBudget budget(c.room, [] { return std::size_t{0}; });
    auto state = db::create(testing::shared_pg_cluster().url("export_methods"), storage, std::nullopt,
                            *parse_language_id("de"), false, 4);
    ASSERT_TRUE(state) << state.error().message;
    // The datastore and the handlers get the same budget: parsed documents and archive blocks
    // compete for one room.
    auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
    testing::TlsTestServer server(std::make_shared<handlers::BoreholeServiceImpl>(store, budget));
    // SP, A, B and C are all the curves of the large file besides the depth, so a rebuild writes
    // every long value.
    const grpc::Status status =
        c.csv ? export_csv(server, csv_request({"B1"})).status
              : export_las(server, las_request({{"L1", false, false, c.original, {"SP", "A", "B", "C"}}})).status;
    if (c.refusal.empty()) {
      EXPECT_TRUE(status.ok()) << c.room << ": " << status.error_message();
    } else {
      EXPECT_THAT(status, testing::IsRefusalOf(c.refusal)) << c.room;
      // Nothing of the server's storage reaches the client.
      EXPECT_THAT(status.error_message(), ::testing::Not(HasSubstr(storage)));
      EXPECT_THAT(status.error_message(), ::testing::Not(HasSubstr("GR_run1")));
      EXPECT_THAT(status.error_message(), HasSubstr("more than is free now of the " + std::to_string(c.room) +
                                                    " bytes the server builds answers in"));
    }
    // Taking the full room succeeds if the call has given back all it took, whether it was
    // answered or refused.
    EXPECT_TRUE(budget.take(c.room)) << c.room << ": room still held after the call";
  }
  std::filesystem::remove_all(storage);
}

// A LAS text kept in the database whose rebuilt text does not fit is refused by its borehole, as
// the stored files are (WhatDoesNotFitTheBudgetEndsTheCallNamingIt): its values, 1e-300, are
// written with their 300 zeros.
TEST_F(ExportMethods, ARebuiltTextOfTheDatabaseIsNamedByItsBorehole) {
  auto& pg = testing::shared_pg_cluster();
  // Builds the LAS text in SQL, 20,000 lines of one value each; ORDER BY keeps the depths
  // ascending, which string_agg does not promise by itself.
  auto added = pg.execute("export_methods", R"(
    INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
      ('T2', 1, 2, 3, 'EPSG:2056', 1, NULL);
    INSERT INTO borehole_logs (borehole_id, log_format, log)
      SELECT 'T2', 'LAS_INTERNAL', convert_to(E'~Version\nVERS. 2.0 : v\nWRAP. NO : w\n~Well\nSTRT.M 0 : s\n'
        || E'STOP.M 19999 : s\nSTEP.M 1 : s\nNULL. -999.25 : n\nCOMP. C : c\nWELL. W : w\nFLD. F : f\n'
        || E'LOC. L : l\nSRVC. S : s\n~Curve\nDEPT.M : depth\nSP.MV : a\n~A\n'
        || string_agg(i || E' 1e-300\n', '' ORDER BY i), 'UTF8')
      FROM generate_series(0, 19999) AS i;)");
  ASSERT_TRUE(added) << added.error().message;
  // The stored text is about 260,000 bytes and can be read within 4 MiB. Rebuilt, its 20,000
  // values of 302 characters take more than 6 million bytes, beyond the 4,194,304 there are.
  constexpr std::size_t kRoom = 4 << 20;
  runtime::MemoryBudget budget(kRoom, [] { return std::size_t{0}; });
  auto state = db::create(pg.url("export_methods"), data_storage_, std::nullopt, *parse_language_id("de"), false, 4);
  ASSERT_TRUE(state) << state.error().message;
  auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
  testing::TlsTestServer server(std::make_shared<handlers::BoreholeServiceImpl>(store, budget));
  auto reply = export_las(server, las_request({{"T2", false, false, false, {"SP"}}}));
  // The message says LAS text for one kept in the database, where the external file of the test
  // above is called a LAS file.
  EXPECT_THAT(reply.status, testing::IsRefusalOf("The LAS text of borehole T2, rebuilt, would take "));
}

// A table-stored log's values are weighed as they are read, before each growth of its columns:
// 300,000 values, some 7 MiB in their columns, do not fit 2 MiB and end the call naming them
// before they are read whole; with room they make the log's file, line by line.
TEST_F(ExportMethods, TableStoredValuesThatDoNotFitAreRefusedAsTheyAreRead) {
  auto& pg = testing::shared_pg_cluster();
  // The values hang on the log t1-d, and so on T1, by their log_id. Depths run from 0 to 149,999.5
  // in steps of 0.5, and each value equals its running number, which makes a lost or misplaced row
  // easy to see.
  auto added = pg.execute("export_methods", R"(
    INSERT INTO boreholes (id, northing, easting, elevation, srs, total_length, metadata) VALUES
      ('T1', 1, 2, 3, 'EPSG:2056', 1, NULL);
    INSERT INTO borehole_logs (borehole_id, log_format, log) VALUES ('T1', 'IN_DATABASE', ''::bytea);
    INSERT INTO borehole_log_info (log_id, borehole_id, name, description, unit) VALUES ('t1-d', 'T1', 'DEEP', NULL, NULL);
    INSERT INTO borehole_log_value (value_id, depth, value, log_id)
      SELECT 'd' || i, i * 0.5, i, 't1-d' FROM generate_series(0, 299999) AS i;)");
  ASSERT_TRUE(added) << added.error().message;
  constexpr std::size_t kMiB = 1 << 20;
  // The same call is made with too little room and with enough, each time with a new budget and
  // server, so the refusal can be put down to the room alone.
  for (const std::size_t room : {2 * kMiB, 64 * kMiB}) {
    runtime::MemoryBudget budget(room, [] { return std::size_t{0}; });
    auto state = db::create(pg.url("export_methods"), data_storage_, std::nullopt, *parse_language_id("de"), false, 4);
    ASSERT_TRUE(state) << state.error().message;
    auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
    testing::TlsTestServer server(std::make_shared<handlers::BoreholeServiceImpl>(store, budget));
    auto reply = export_las(server, las_request({{"T1", false, false, false, {"DEEP"}}}));
    if (room == 2 * kMiB) {
      EXPECT_THAT(reply.status, testing::IsRefusalOf("The values of the table-stored log DEEP of borehole T1"));
    } else {
      ASSERT_TRUE(reply.status.ok()) << reply.status.error_message();
      auto archive = testing::read_archive(reply.archive());
      auto deep = read_las(archive.find("T1/DEEP.las")->text);
      // Depth and DEEP; asserted before the columns are indexed below.
      ASSERT_EQ(deep.columns.size(), 2u);
      EXPECT_EQ(deep.columns[1].size(), 300'000u);
      // The last number generated: together with the count, it shows that the log was written to
      // its end.
      EXPECT_EQ(deep.columns[1].back(), 299'999);
    }
    // A refusal in the middle of reading must give back what the columns had taken up to then,
    // just as a completed call must.
    EXPECT_TRUE(budget.take(room)) << room << ": room still held after the call";
  }
}

}  // namespace
}  // namespace tvk
