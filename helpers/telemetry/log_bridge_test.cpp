/*
 * Opens real log spans and events and checks what the tracing layers make of them at three ends: a
 * fake OTLP collector, JSON trace files and captured console lines. The subscriber is installed
 * once and shared, so a test gets it through pipelines(), produces its spans, calls flush() and
 * then reads the exports. State from one test stays for the next, which is why the tests that read
 * trace files empty the directory first.
 */
#include "helpers/telemetry/log_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers/log/console.h"
#include "helpers/log/request_span.h"
#include "helpers/log/value_limit.h"
#include "helpers/telemetry/setup.h"
#include "helpers/telemetry/testing/fake_collector.h"
#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace otlp = opentelemetry::proto;
using testing::FakeCollector;

// Passes spans below INFO by, as a subscriber filter at INFO does.
class InfoAndAbove final : public log::Layer {
 public:
  explicit InfoAndAbove(std::shared_ptr<log::Layer> inner) : inner_(std::move(inner)) {}
  // The level alone decides, the target is ignored. The forwarding methods below do not check
  // again, so whoever calls them must have asked enabled() first.
  bool enabled(log::Level level, std::string_view) const override { return level >= log::Level::Info; }
  void on_new_span(log::SpanData& s, std::size_t slot) override { inner_->on_new_span(s, slot); }
  void on_enter(log::SpanData& s, std::size_t slot) override { inner_->on_enter(s, slot); }
  void on_exit(log::SpanData& s, std::size_t slot) override { inner_->on_exit(s, slot); }
  void on_close(log::SpanData& s, std::size_t slot) override { inner_->on_close(s, slot); }
  void on_event(const log::EventView& e, std::size_t slot) override { inner_->on_event(e, slot); }

 private:
  std::shared_ptr<log::Layer> inner_;
};

// One subscriber for the whole binary, with three pipelines: OTLP to `collector` (filtered at
// INFO), JSON files into `trace_dir`, and OTLP with sampling off to `unsampled_collector`; and
// console lines (without colours) into `console_lines`.
struct Pipelines {
  FakeCollector collector;
  FakeCollector unsampled_collector;
  // Not created here: tests delete it and then expect files in it, so the file pipeline has to
  // make it when it writes.
  fs::path trace_dir;
  std::vector<std::shared_ptr<OtelLayer>> layers;
  // Held by the console callback while it appends and by the test that searches the lines. It is
  // not recursive, so do not log while holding it.
  std::mutex console_mutex;
  std::vector<std::string> console_lines;

  Pipelines() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tvk_bridge_test.XXXXXX";
    trace_dir = fs::path(::mkdtemp(tmpl)) / "traces";
    std::FILE* quiet = std::fopen("/dev/null", "w");
    testing::ScopedEnv env;
    // make() has to see the sampler setting that its pipeline needs: unset for the first two,
    // always_off for the third. Moving a make() across the env calls changes what that pipeline
    // exports.
    env.unset("OTEL_TRACES_SAMPLER");
    layers.push_back(make("otlp://" + collector.endpoint(), quiet));
    layers.push_back(make("file://" + trace_dir.string(), quiet));
    env.set("OTEL_TRACES_SAMPLER", "always_off");
    layers.push_back(make("otlp://" + unsampled_collector.endpoint(), quiet));
    std::fclose(quiet);
    // The callback captures this, so the object must outlive the subscriber. That holds because
    // pipelines() never deletes it.
    auto console = std::make_shared<log::ConsoleLayer>(log::Filter::at_least(log::Level::Trace), false,
                                                       [this](std::string_view line) {
                                                         std::lock_guard lock(console_mutex);
                                                         console_lines.emplace_back(line);
                                                       });
    auto installed =
        log::install_subscriber({std::make_shared<InfoAndAbove>(layers[0]), layers[1], layers[2], console});
    EXPECT_TRUE(installed.has_value());
  }
  static std::shared_ptr<OtelLayer> make(const std::string& value, std::FILE* err) {
    auto tracer = setup_tracer(value, "TVK-BOREHOLE-SERVER", err);
    EXPECT_TRUE(tracer.has_value());
    return std::make_shared<OtelLayer>(std::move(*tracer));
  }
  // Each processor gets its own 10 seconds, so the three together can take 30. Spans must be
  // closed before this call to be covered by it.
  void flush() {
    for (const auto& l : layers) EXPECT_TRUE(l->tracer().processor().force_flush(10s));
  }
};

Pipelines& pipelines() {
  static Pipelines* p = new Pipelines();  // lives as long as the installed subscriber
  return *p;
}

const otlp::common::v1::AnyValue* attribute(const google::protobuf::RepeatedPtrField<otlp::common::v1::KeyValue>& attrs,
                                            const std::string& key) {
  for (const auto& kv : attrs)
    if (kv.key() == key) return &kv.value();
  return nullptr;
}

const otlp::trace::v1::Span* find(const std::vector<otlp::trace::v1::Span>& spans, const std::string& name) {
  for (const auto& s : spans)
    if (s.name() == name) return &s;
  return nullptr;
}

// OTLP carries ids as raw bytes, so the 32 hex digits of a trace id become 16 bytes, "4b" giving
// 0x4b. Needs an even number of digits.
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A call as the server makes it: the request span with the caller's trace parent, the handler's
// span inside it with an event, a DEBUG span that the OTLP pipeline filters out, and a span of
// a worker thread opened under the handler's.
void one_call(const std::string& path, const char* traceparent) {
  log::RequestHead head{"POST", "https://localhost:50066" + path, "HTTP/2.0", std::nullopt, std::nullopt};
  if (traceparent) {
    head.traceparent = traceparent;
    head.tracestate = "vendor=a";
  }
  auto request = log::make_request_span(head);
  auto in_request = request.enter();
  // otel.status_code sets the status of the exported span, while borehole_count is an ordinary
  // attribute.
  auto handler = log::Span::open(log::Level::Info, "tvk_borehole_server", "list_boreholes",
                                 {{"borehole_count", std::uint64_t{3}}, {"otel.status_code", "error"}});
  auto in_handler = handler.enter();
  log::event(log::Level::Info, "tvk_borehole_server", "rows loaded", {{"rows", std::int64_t{3}}});
  // Entered like the others, so it is the current span when the thread below is created.
  auto hidden = log::Span::open(log::Level::Debug, "tvk_database_core::connection", "hidden");
  auto in_hidden = hidden.enter();
  // The capture is evaluated on the calling thread, where "hidden" is current. The new thread
  // enters that span to make "query" its child. The join keeps the parents open until "query" has
  // closed.
  std::thread([parent = log::Span::current()] {
    auto entered = parent.enter();
    auto inner = log::Span::open(log::Level::Info, "tvk_database_core::connection", "query", {{"sql", "SELECT 1"}});
    auto in_inner = inner.enter();
    // Time spent inside the entered span, so its busy_ns is at least 2,000,000.
    std::this_thread::sleep_for(2ms);
  }).join();
}

TEST(OtelLayer, ExportsTheSpansOfACallToTheCollector) {
  auto& p = pipelines();
  one_call("/tvk_borehole.BoreholeService/ListBoreholes", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  p.flush();
  const auto spans = p.collector.wait_for_spans(3, 10s);
  ASSERT_EQ(spans.size(), 3u);  // "hidden" is below the pipeline's filter

  const auto* request = find(spans, "/tvk_borehole.BoreholeService/ListBoreholes");
  const auto* handler = find(spans, "list_boreholes");
  const auto* query = find(spans, "query");
  ASSERT_TRUE(request && handler && query);
  const std::string trace_id = bytes_of_hex("4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(request->trace_id(), trace_id);
  EXPECT_EQ(request->parent_span_id(), bytes_of_hex("00f067aa0ba902b7"));
  EXPECT_EQ(request->trace_state(), "vendor=a");
  EXPECT_EQ(request->kind(), otlp::trace::v1::Span::SPAN_KIND_SERVER);
  // The otel.* fields were used up for the span's name and kind and must not go out a second time
  // as attributes.
  EXPECT_EQ(attribute(request->attributes(), "otel.name"), nullptr);
  EXPECT_EQ(attribute(request->attributes(), "otel.kind"), nullptr);
  EXPECT_EQ(attribute(request->attributes(), "method")->string_value(), "POST");
  EXPECT_EQ(attribute(request->attributes(), "trace_id")->string_value(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(attribute(request->attributes(), "code.module.name")->string_value(), "tvk_helper::opentelemetry_helper");

  EXPECT_EQ(handler->trace_id(), trace_id);
  EXPECT_EQ(handler->parent_span_id(), request->span_id());
  EXPECT_EQ(handler->kind(), otlp::trace::v1::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(handler->status().code(), otlp::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(attribute(handler->attributes(), "otel.status_code"), nullptr);
  EXPECT_EQ(attribute(handler->attributes(), "borehole_count")->int_value(), 3);
  EXPECT_NE(attribute(handler->attributes(), "code.file.path")->string_value().find("log_bridge_test.cpp"),
            std::string::npos);
  EXPECT_GT(attribute(handler->attributes(), "code.line.number")->int_value(), 0);
  EXPECT_EQ(attribute(handler->attributes(), "thread.id")->int_value(), static_cast<std::int64_t>(::gettid()));
  EXPECT_NE(attribute(handler->attributes(), "thread.name"), nullptr);
  ASSERT_EQ(handler->events_size(), 1);
  EXPECT_EQ(handler->events(0).name(), "rows loaded");
  EXPECT_EQ(attribute(handler->events(0).attributes(), "rows")->int_value(), 3);
  EXPECT_EQ(attribute(handler->events(0).attributes(), "level")->string_value(), "INFO");

  // The worker's span skips the filtered "hidden" span and hangs under the handler.
  EXPECT_EQ(query->parent_span_id(), handler->span_id());
  EXPECT_NE(attribute(query->attributes(), "thread.id")->int_value(), static_cast<std::int64_t>(::gettid()));
  EXPECT_GE(attribute(query->attributes(), "busy_ns")->int_value(), 2'000'000);
  EXPECT_GE(attribute(query->attributes(), "idle_ns")->int_value(), 0);

  const auto requests = p.collector.requests();
  const auto& resource = requests.at(0).resource_spans(0).resource();
  EXPECT_EQ(attribute(resource.attributes(), "service.name")->string_value(), "TVK-BOREHOLE-SERVER");

  // Means something only after flush(), which waits for this pipeline too.
  EXPECT_TRUE(p.unsampled_collector.requests().empty()) << "sampling off exported spans";
}

TEST(OtelLayer, WritesTheSpansOfACallToATraceFile) {
  auto& p = pipelines();
  // Calls of earlier tests went to files as well; without this they would be counted below.
  fs::remove_all(p.trace_dir);
  one_call("/tvk_borehole.BoreholeService/GetBoreholeCount", nullptr);
  p.flush();
  std::vector<fs::path> files(fs::directory_iterator(p.trace_dir), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  const auto doc = nlohmann::json::parse(in);
  ASSERT_EQ(doc["data"].size(), 1u) << "one call is one trace";
  const auto& trace = doc["data"][0];
  EXPECT_EQ(trace["processes"]["p1"]["serviceName"], "TVK-BOREHOLE-SERVER");
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& s : trace["spans"]) by_name[s["operationName"]] = s;
  ASSERT_EQ(by_name.size(), 4u);  // the file pipeline has no filter: "hidden" is there too
  const auto& request = by_name["/tvk_borehole.BoreholeService/GetBoreholeCount"];
  // The key is present with a null value. A const json object has no fallback for a missing key,
  // so the writer must not leave it out.
  EXPECT_TRUE(request["references"].is_null()) << "no traceparent: a root span";
  const auto& handler = by_name["list_boreholes"];
  EXPECT_EQ(handler["references"][0]["refType"], "CHILD_OF");
  EXPECT_EQ(handler["references"][0]["spanID"], request["spanID"]);
  EXPECT_EQ(by_name["query"]["references"][0]["spanID"], by_name["hidden"]["spanID"]);
  EXPECT_EQ(handler["logs"][0]["fields"].back()["value"], "rows loaded");
}

TEST(OtelLayer, CutsALongValueAndMessageOnTheConsoleInSpansAndInBothExports) {
  auto& p = pipelines();
  fs::remove_all(p.trace_dir);
  const std::size_t limit = log::kMaxValueBytes;
  // The mark names the full length, so its own size varies: 17 bytes, three of them for the
  // ellipsis, plus the digits. For a length of 1000 that is 21 bytes.
  const auto mark = [](std::size_t length) { return "\u2026 [cut: " + std::to_string(length) + " bytes]"; };
  const std::string a(limit, 'a');
  // "é" is two bytes: one before the cut, one after it. Cut with its mark, a value fills the limit.
  const std::size_t cut = limit - mark(limit + 11).size();
  // The total is (cut - 1) + 2 + (limit + 11 - cut - 1) = limit + 11 bytes. The "é" takes bytes
  // cut - 1 and cut, counted from 0, so a plain cut would split it. It is dropped whole, and the
  // shown text ends up one byte short of the limit.
  const std::string across = std::string(cut - 1, 'a') + "\u00e9" + std::string(limit + 11 - cut - 1, 'z');
  struct Case {
    std::string value;
    std::string shown;
  };
  // A value of exactly the limit stays as it is. With one byte more it loses its end to make room
  // for the mark, and the result is again exactly limit bytes long.
  const Case cases[] = {
      {a, a},
      {a + "b", a.substr(0, limit - mark(limit + 1).size()) + mark(limit + 1)},
      {across, std::string(cut - 1, 'a') + mark(limit + 11)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_LE(c.shown.size(), limit);
    const std::string name = "cut_" + std::to_string(i);
    auto span = log::Span::open(log::Level::Info, "tvk_database_core::connection", name, {{"query", c.value}});
    auto entered = span.enter();
    log::event(log::Level::Warn, "tvk_database_core::connection", c.value, {{"e", log::Display{c.value}}});
    // Taken after the event is logged: the console callback locks the same mutex, so logging under
    // it would deadlock.
    std::lock_guard lock(p.console_mutex);
    auto line = std::find_if(p.console_lines.rbegin(), p.console_lines.rend(),
                             [&](const std::string& l) { return l.find(name + "{") != std::string::npos; });
    ASSERT_NE(line, p.console_lines.rend()) << "case " << i;
    // Compared from the end, so what the line starts with does not matter. A string field is
    // quoted on the console, one wrapped in Display is not.
    EXPECT_TRUE(line->ends_with(name + "{query=\"" + c.shown + "\"}: tvk_database_core::connection: " + c.shown +
                                " e=" + c.shown + "\n"))
        << "case " << i;
  }
  p.flush();
  const auto spans = p.collector.wait_for_spans(3, 10s);
  // Each span here is a root and so a trace of its own, hence the walk over every file and trace.
  std::map<std::string, nlohmann::json> in_file;
  for (const auto& file : fs::directory_iterator(p.trace_dir)) {
    std::ifstream in(file.path());
    const auto doc = nlohmann::json::parse(in);
    for (const auto& trace : doc["data"])
      for (const auto& s : trace["spans"]) in_file[s["operationName"]] = s;
  }
  // A missing key gives a text that no case expects, so the check fails with a readable message
  // instead of an exception.
  const auto value_of = [](const nlohmann::json& tags, const std::string& key) -> std::string {
    for (const auto& tag : tags)
      if (tag["key"] == key) return tag["value"];
    return "(missing)";
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "cut_" + std::to_string(i), shown = cases[i].shown;
    const auto* exported = find(spans, name);
    ASSERT_NE(exported, nullptr) << name;
    EXPECT_EQ(attribute(exported->attributes(), "query")->string_value(), shown) << name;
    ASSERT_EQ(exported->events_size(), 1) << name;
    EXPECT_EQ(exported->events(0).name(), shown) << name;
    EXPECT_EQ(attribute(exported->events(0).attributes(), "e")->string_value(), shown) << name;

    ASSERT_EQ(in_file.count(name), 1u) << name;
    const auto& written = in_file[name];
    EXPECT_EQ(value_of(written["tags"], "query"), shown) << name;
    EXPECT_EQ(value_of(written["logs"][0]["fields"], "event"), shown) << name;  // the event's name
    EXPECT_EQ(value_of(written["logs"][0]["fields"], "e"), shown) << name;
  }
}

}  // namespace
}  // namespace tvk::telemetry
