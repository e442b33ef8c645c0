// The boreholes, layers and shares a call reads are weighed against the memory bound as their rows
// arrive: a call whose rows do not fit ends with RESOURCE_EXHAUSTED naming them, before the process
// holds more than the bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "helpers/runtime/process_memory.h"
#include "helpers/runtime/testing/reading_every_take.h"
#include "server/datastore_api/room_in_blocks.h"
#include "tests/query/harness.h"
#include "tests/support/refusal.h"

namespace tvk {
namespace {

namespace pb = tvk_borehole;
using Stub = pb::BoreholeService::Stub;
using ::testing::HasSubstr;
using testing::set_credentials;
using testing::stream;

constexpr int kBoreholesOnLine = 4000;
constexpr std::size_t kMiB = std::size_t{1} << 20;

class LayerRowsBudget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::create_fixture_database("layer_rows", TVK_SCHEMA_SQL, TVK_LAYER_ROWS_FIXTURE_SQL);
  }

  static std::unique_ptr<testing::TlsTestServer> serve(runtime::MemoryBudget& budget) {
    auto state = db::create(testing::shared_pg_cluster().url("layer_rows"), std::nullopt, std::nullopt,
                            *parse_language_id("de"), false, 4);
    EXPECT_TRUE(state) << state.error().message;
    auto store = std::make_shared<datastore::DbDatastore>(std::move(*state), budget);
    return std::make_unique<testing::TlsTestServer>(
        std::make_shared<handlers::BoreholeServiceImpl>(std::move(store), budget));
  }

  static std::vector<std::string> boreholes_on_line() {
    std::vector<std::string> ids;
    for (int i = 1; i <= kBoreholesOnLine; ++i) {
      std::string n = std::to_string(i);
      ids.push_back("B" + std::string(4 - n.size(), '0') + n);
    }
    return ids;
  }
};

// The status and the number of items of one call.
struct Answer {
  grpc::Status status;
  std::size_t items = 0;
};

template <class Item, class Method, class Request>
Answer call(Stub& stub, Method method, Request request) {
  set_credentials(request.mutable_credentials(), "someone");
  auto got = stream<Item>(stub, method, request);
  return Answer{got.status, got.items.size()};
}

Answer with_layers(Stub& stub, const std::vector<std::string>& ids) {
  pb::ListBoreholesWithLayersRequest r;
  for (const auto& id : ids) r.add_ids(id);
  return call<pb::ListBoreholesWithLayersResponse>(stub, &Stub::ListBoreholesWithLayers, r);
}

Answer with_layers_with_path(Stub& stub, const std::vector<std::string>& ids) {
  pb::ListBoreholesWithLayersWithPathRequest r;
  for (const auto& id : ids) r.add_ids(id);
  return call<pb::ListBoreholesWithLayersWithPathResponse>(stub, &Stub::ListBoreholesWithLayersWithPath, r);
}

Answer on_line(Stub& stub) {
  pb::ListBoreholesOnLineStringRequest r;
  auto* a = r.add_line_string();
  a->set_x(0);
  a->set_y(0);
  auto* b = r.add_line_string();
  b->set_x(kBoreholesOnLine + 1);
  b->set_y(0);
  r.set_projection_distance(0.5);
  return call<pb::ListBoreholesOnLineStringResponse>(stub, &Stub::ListBoreholesOnLineString, r);
}

Answer layers(Stub& stub, const std::string& id) {
  pb::ListLayersRequest r;
  r.set_id(id);
  return call<pb::Layer>(stub, &Stub::ListLayers, r);
}

Answer layers_with_path(Stub& stub, const std::string& id) {
  pb::ListLayersWithPathRequest r;
  r.set_id(id);
  return call<pb::LayerWithPath>(stub, &Stub::ListLayersWithPath, r);
}

Answer export_csv(Stub& stub, const std::vector<std::string>& ids) {
  pb::ExportCsvRequest r;
  for (const auto& id : ids) r.add_borehole_ids(id);
  return call<pb::ExportCsvResponse>(stub, &Stub::ExportCsv, r);
}

Answer export_las(Stub& stub, const std::vector<std::string>& ids) {
  pb::ExportLasRequest r;
  r.set_default_step(1);
  for (const auto& id : ids) {
    auto* item = r.add_requested_data();
    item->set_borehole_id(id);
    item->set_include_strat(true);
    item->set_include_litho(true);
  }
  return call<pb::ExportLasResponse>(stub, &Stub::ExportLas, r);
}

Answer boreholes(Stub& stub) {
  pb::ListBoreholesRequest r;
  return call<pb::Borehole>(stub, &Stub::ListBoreholes, r);
}

// The most the allocator counts in use while it runs, read every millisecond.
class PeakWatch {
 public:
  PeakWatch()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), runtime::allocated_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakWatch() { stop(); }
  std::size_t stop() {
    if (!stop_.exchange(true)) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// Tens of megabytes of layers against a bound 8 MiB above what the process holds: each call that
// reads them ends with RESOURCE_EXHAUSTED naming them, and the process never holds the bound.
TEST_F(LayerRowsBudget, LayersThatDoNotFitEndTheCallWithinTheBound) {
  const auto on_line_ids = boreholes_on_line();
  struct Case {
    const char* call;
    std::function<Answer(Stub&)> run;
  };
  const Case cases[] = {
      {"ListBoreholesWithLayers", [&](Stub& s) { return with_layers(s, on_line_ids); }},
      {"ListBoreholesWithLayersWithPath", [&](Stub& s) { return with_layers_with_path(s, on_line_ids); }},
      {"ListBoreholesOnLineString", [](Stub& s) { return on_line(s); }},
      {"ListLayers", [](Stub& s) { return layers(s, "DEEP"); }},
      {"ListLayersWithPath", [](Stub& s) { return layers_with_path(s, "DEEP"); }},
      {"ExportCsv", [&](Stub& s) { return export_csv(s, on_line_ids); }},
      {"ExportLas", [&](Stub& s) { return export_las(s, on_line_ids); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The bound counts from what the process holds with the server up and the client connected,
    // just before the call.
    std::atomic<std::size_t> start{0};
    // Read at every take: what a reading reused for a while may miss is another bound's matter.
    runtime::MemoryBudget budget(
        8 * kMiB, [&] { return runtime::allocated_bytes() - start.load(); }, runtime::testing::reading_every_take());
    auto server = serve(budget);
    auto stub = server->stub();
    ASSERT_TRUE(layers(*stub, "B0001").status.ok());
    start = runtime::allocated_bytes();
    PeakWatch watch;
    const Answer got = c.run(*stub);
    const std::size_t peak = watch.stop() - start.load();
    EXPECT_THAT(got.status, testing::IsRefusalOf("The layers of the boreholes requested"));
    EXPECT_EQ(got.items, 0u);
    // Past the bound by no more than what a call makes unweighed: the first rows of each read
    // (RoomInBlocks::free_bytes) and the few small records around the refusal.
    EXPECT_LT(peak, 8 * kMiB + 2 * datastore::RoomInBlocks::free_bytes) << "the call took " << peak << " bytes";
  }
}

// With a bound that counts nothing in use, only room that one take asks for can be refused: a
// block of 1 MiB, or a record larger than that. The first 64 KiB of a call's records need no
// room; each block is given back before the next is taken, so a bound that holds one block
// answers a call of many.
TEST_F(LayerRowsBudget, RowsTakeRoomInBlocksAsTheyArrive) {
  const auto on_line_ids = boreholes_on_line();
  struct Case {
    const char* what;
    std::size_t limit;
    std::function<Answer(Stub&)> run;
    grpc::StatusCode code;
    std::string named;  // by the refusal
    std::size_t items;  // of an answer
  };
  const std::vector<std::string> some_ids(on_line_ids.begin(), on_line_ids.begin() + 200);
  const Case cases[] = {
      // The whole answer of ListBoreholes, which the reply memory bound holds back instead: the
      // boreholes on the line and the four others.
      {"every borehole", kMiB / 2, [](Stub& s) { return boreholes(s); }, grpc::StatusCode::OK, "",
       kBoreholesOnLine + 4},
      {"the requested boreholes", kMiB / 2, [&](Stub& s) { return with_layers(s, on_line_ids); },
       grpc::StatusCode::RESOURCE_EXHAUSTED, "The boreholes requested", 0},
      {"few layers, many shares", kMiB / 2, [](Stub& s) { return layers(s, "SHARED"); },
       grpc::StatusCode::RESOURCE_EXHAUSTED, "The lithology shares of the layers requested", 0},
      {"a long survey", kMiB / 2, [](Stub& s) { return with_layers_with_path(s, {"SURVEYED"}); },
       grpc::StatusCode::RESOURCE_EXHAUSTED, "The directional data of the boreholes requested", 0},
      {"few records", kMiB / 2,
       [](Stub& s) {
         return with_layers(s, {"B0001", "B0002"});
       },
       grpc::StatusCode::OK, "", 22},
      {"one layer larger than a block", 3 * kMiB / 2, [](Stub& s) { return layers(s, "HUGE"); },
       grpc::StatusCode::RESOURCE_EXHAUSTED, "The layers of the boreholes requested", 0},
      {"many blocks, one at a time", 3 * kMiB / 2, [&](Stub& s) { return with_layers(s, some_ids); },
       grpc::StatusCode::OK, "", 200 * 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime::MemoryBudget budget(c.limit, [] { return std::size_t{0}; });
    auto server = serve(budget);
    auto stub = server->stub();
    const Answer got = c.run(*stub);
    EXPECT_EQ(got.status.error_code(), c.code) << got.status.error_message();
    if (!c.named.empty()) {
      EXPECT_THAT(got.status.error_message(), HasSubstr(c.named));
    }
    EXPECT_EQ(got.items, c.items);
  }
}

// Each list the layer reads make takes its room before it is made: refused at each take in turn,
// the call names every one of them, until the takes all fit and it answers whole.
TEST_F(LayerRowsBudget, EachListIsWeighedBeforeItIsMade) {
  const auto ids = boreholes_on_line();
  const std::vector<std::string> some_ids(ids.begin(), ids.begin() + 400);
  std::atomic<int> weighed{0};
  std::atomic<int> refuse_at{0};
  runtime::MemoryBudget budget(
      std::size_t{1} << 40, [&] { return ++weighed == refuse_at.load() ? std::size_t{1} << 40 : std::size_t{0}; },
      runtime::testing::reading_every_take());
  auto server = serve(budget);
  auto stub = server->stub();
  std::set<std::string> named;
  Answer got;
  for (int k = 1; k < 100; ++k) {
    weighed = 0;
    refuse_at = k;
    got = with_layers(*stub, some_ids);
    if (got.status.ok()) break;
    ASSERT_EQ(got.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << got.status.error_message();
    const std::string& text = got.status.error_message();
    named.insert(text.substr(0, text.find(" would take")));
  }
  EXPECT_TRUE(got.status.ok()) << got.status.error_message();
  EXPECT_EQ(got.items, 400u * 11);
  EXPECT_THAT(named, ::testing::IsSupersetOf({"The boreholes requested", "The layers of the boreholes requested",
                                              "The layer lists of the boreholes requested",
                                              "The lithology shares of the layers requested",
                                              "The share lists of the layers requested"}));
}

}  // namespace
}  // namespace tvk
