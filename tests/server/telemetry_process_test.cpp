// The server program exporting the spans of real calls: over OTLP to a collector of the test,
// and as JSON trace files.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers/telemetry/testing/fake_collector.h"
#include "tests/server/child_process.h"
#include "tests/server/server_files.h"
#include "tests/support/deadline.h"
#include "tests/support/pg_cluster.h"
#include "tvk_borehole.grpc.pb.h"

namespace tvk::testing {
namespace {

namespace fs = std::filesystem;
namespace otlp = opentelemetry::proto;
using namespace std::chrono_literals;
using telemetry::testing::FakeCollector;

// The ids are in the hexadecimal form of a traceparent header: 32 digits for a 16-byte trace id
// and 16 digits for an 8-byte span id.
constexpr const char* kTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kCallerSpan = "00f067aa0ba902b7";

// OTLP messages carry ids as raw bytes, so the text constants are converted before comparing.
// "4bf9" gives the two bytes 0x4b and 0xf9. A single digit left at the end is ignored.
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string text_attribute(const google::protobuf::RepeatedPtrField<otlp::common::v1::KeyValue>& attrs,
                           const std::string& key) {
  // The first attribute with the key wins. One that holds something other than a string gives "",
  // which differs from the "(missing)" of an absent key.
  for (const auto& kv : attrs)
    if (kv.key() == key) return kv.value().string_value();
  return "(missing)";
}

// A server started with `-t=<telemetry>` and the given environment, with two calls made to it:
// ListBoreholes with the caller's trace parent, GetBoreholeCount without one.
class TelemetryProcess : public ::testing::Test {
 protected:
  void start(const std::string& telemetry, std::map<std::string, std::optional<std::string>> env) {
    grpc_init();  // never shut down
    files_ = write_server_files("tvk-telemetry", "postgres://localhost/tvk");
    const std::string& config = files_.config;
    // The batch exporter then sends every 100 ms, and the waiting times in the tests are counted
    // in such rounds. emplace leaves a value from the caller's map in place.
    env.emplace("OTEL_BSP_SCHEDULE_DELAY", "100");
    env.emplace("TVK_LOG", std::nullopt);
    server_ = std::make_unique<Child>(std::vector<std::string>{TVK_SERVER_EXE, "-c", config, "-t=" + telemetry}, env);
  }
  void TearDown() override {
    // The server object goes first, as the process was started with files from the directory
    // removed next.
    server_.reset();
    fs::remove_all(files_.dir);
  }

  // The flags are the last field of the traceparent: "01" marks the caller's trace as sampled,
  // "00" as not sampled. The results of the calls are not checked, since the tests look at the
  // spans they leave.
  void make_two_calls(const char* flags = "01") {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = files_.cert.cert_pem;
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(files_.port), grpc::SslCredentials(tls));
    // A failed assertion leaves this function only. The test is marked as failed but continues
    // after the call.
    ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 10s));
    auto stub = tvk_borehole::BoreholeService::NewStub(channel);
    {
      grpc::ClientContext context;
      context.set_deadline(call_deadline());
      // The header reads version, trace id, parent span id and flags, joined by dashes: "00-", 32
      // digits, "-", 16 digits, "-01".
      context.AddMetadata("traceparent", std::string("00-") + kTraceId + "-" + kCallerSpan + "-" + flags);
      tvk_borehole::ListBoreholesRequest request;
      auto reader = stub->ListBoreholes(&context, request);
      tvk_borehole::Borehole item;
      // The stream is read to its end because Finish may be called only when no more messages are
      // to be read.
      while (reader->Read(&item)) {
      }
      reader->Finish();
    }
    // A ClientContext serves a single call, so the second call has its own, without the trace
    // parent.
    grpc::ClientContext context;
    context.set_deadline(call_deadline());
    tvk_borehole::GetBoreholeCountRequest request;
    tvk_borehole::GetBoreholeCountResponse reply;
    stub->GetBoreholeCount(&context, request, &reply);
  }

  // The result points into the given vector, so the caller must keep that vector alive while using
  // it. It is null when no span has the method's full name.
  const otlp::trace::v1::Span* request_span(const std::vector<otlp::trace::v1::Span>& spans,
                                            const std::string& method) {
    for (const auto& s : spans)
      if (s.name() == "/tvk_borehole.BoreholeService/" + method) return &s;
    return nullptr;
  }

  // Polls until the request spans of all `methods` arrived (the start-up's own spans come too).
  std::vector<otlp::trace::v1::Span> wait_for_requests(FakeCollector& collector,
                                                       const std::vector<std::string>& methods) {
    std::vector<otlp::trace::v1::Span> spans;
    for (int i = 0; i < 100; ++i) {
      // Each round asks for one span more than the last one returned and waits up to 100 ms, so a
      // hundred rounds take about ten seconds. After that the spans seen so far are returned, and
      // the caller has to check that its own are among them.
      spans = collector.wait_for_spans(spans.size() + 1, 100ms);
      if (std::all_of(methods.begin(), methods.end(), [&](const std::string& m) { return request_span(spans, m); }))
        break;
    }
    return spans;
  }

  ServerFiles files_;
  std::unique_ptr<Child> server_;
};

TEST_F(TelemetryProcess, TheCollectorReceivesTheRequestSpansOfRealCalls) {
  FakeCollector collector;
  // The environment names a different endpoint, on port 1. Spans arriving at the collector
  // therefore show that the address given with -t is the one used.
  start("otlp://" + collector.endpoint(), {{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:1"}});
  make_two_calls();
  const auto spans = wait_for_requests(collector, {"ListBoreholes", "GetBoreholeCount"});
  const auto* list = request_span(spans, "ListBoreholes");
  const auto* count = request_span(spans, "GetBoreholeCount");
  ASSERT_TRUE(list && count) << spans.size() << " spans";
  EXPECT_EQ(list->trace_id(), bytes_of_hex(kTraceId));
  EXPECT_EQ(list->parent_span_id(), bytes_of_hex(kCallerSpan));
  EXPECT_EQ(list->kind(), otlp::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(text_attribute(list->attributes(), "method"), "POST");
  EXPECT_EQ(text_attribute(list->attributes(), "version"), "HTTP/2.0");
  EXPECT_EQ(text_attribute(list->attributes(), "trace_id"), kTraceId);
  EXPECT_NE(text_attribute(list->attributes(), "uri").find("/tvk_borehole.BoreholeService/ListBoreholes"),
            std::string::npos);
  // Without a traceparent the call gets a trace of its own and its span has no parent. The
  // trace_id attribute is then 32 zeros, not the span's new trace id.
  EXPECT_NE(count->trace_id(), list->trace_id());
  EXPECT_TRUE(count->parent_span_id().empty()) << "no traceparent: a root span";
  EXPECT_EQ(text_attribute(count->attributes(), "trace_id"), std::string(32, '0'));
  const auto requests = collector.requests();
  EXPECT_EQ(text_attribute(requests.at(0).resource_spans(0).resource().attributes(), "service.name"),
            "TVK-BOREHOLE-SERVER");
  const auto result = server_->kill();
  // rfind with position 0 can match only at the start, so 0 means that the error output begins
  // with this line.
  EXPECT_EQ(result.err.rfind("SETUP OTLP\n", 0), 0u) << result.err;
  EXPECT_EQ(result.out, "") << "no console lines without TVK_LOG";
}

TEST_F(TelemetryProcess, SamplingOffExportsNothing) {
  FakeCollector collector;
  start("otlp://" + collector.endpoint(), {{"OTEL_TRACES_SAMPLER", "always_off"}});
  make_two_calls();
  std::this_thread::sleep_for(1s);  // ten export rounds
  // Nothing at all may arrive, not even spans from the start-up.
  EXPECT_TRUE(collector.requests().empty());
}

TEST_F(TelemetryProcess, AnUnsampledCallerIsFollowed) {
  FakeCollector collector;
  start("otlp://" + collector.endpoint(), {});
  make_two_calls("00");
  // This call is made after the unsampled one. Once its span has arrived, the exporter is known to
  // work, and a missing ListBoreholes span is not merely a sign of an idle exporter.
  ASSERT_NE(request_span(wait_for_requests(collector, {"GetBoreholeCount"}), "GetBoreholeCount"), nullptr);
  std::this_thread::sleep_for(300ms);  // three more export rounds
  EXPECT_EQ(request_span(collector.wait_for_spans(1, 1ms), "ListBoreholes"), nullptr);
}

TEST_F(TelemetryProcess, TraceFilesHoldTheSpansOfRealCalls) {
  // The target is a directory inside another one, and the test creates neither, so the server has
  // to make the whole path.
  const fs::path traces = fs::temp_directory_path() / ("tvk-traces-" + std::to_string(::getpid())) / "sub";
  start("file://" + traces.string(), {});
  make_two_calls();
  std::map<std::string, nlohmann::json> by_name;
  for (int i = 0; i < 100 && by_name.size() < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    if (!fs::exists(traces)) continue;
    // Each round reads all files again, so the map is rebuilt from nothing.
    by_name.clear();
    for (const auto& file : fs::directory_iterator(traces)) {
      EXPECT_EQ(file.path().filename().string().rfind("tvk-borehole-server-", 0), 0u);
      std::ifstream in(file.path());
      const auto doc = nlohmann::json::parse(in);
      for (const auto& trace : doc["data"]) {
        EXPECT_EQ(trace["processes"]["p1"]["serviceName"], "TVK-BOREHOLE-SERVER");
        for (const auto& span : trace["spans"]) by_name[span["operationName"]] = span;
      }
    }
  }
  // The parent goes too, since "sub" lies inside it. The spans are already held in memory.
  fs::remove_all(traces.parent_path());
  // Looking up an absent name inserts a null value, which the assertion below catches. The first
  // reference stays valid, as a std::map does not move its elements on insertion.
  const auto& list = by_name["/tvk_borehole.BoreholeService/ListBoreholes"];
  const auto& count = by_name["/tvk_borehole.BoreholeService/GetBoreholeCount"];
  ASSERT_FALSE(list.is_null() || count.is_null()) << by_name.size();
  EXPECT_EQ(list["traceID"], kTraceId);
  EXPECT_EQ(list["spanID"].get<std::string>().size(), 16u);
  // The expected value is one CHILD_OF entry that names the caller's trace and span. The root span
  // below has null here and not an empty list.
  EXPECT_EQ(list["references"], nlohmann::json::parse(std::string(R"([{"refType":"CHILD_OF","traceID":")") + kTraceId +
                                                      R"(","spanID":")" + kCallerSpan + R"("}])"));
  EXPECT_TRUE(count["references"].is_null());
}

}  // namespace
}  // namespace tvk::testing
