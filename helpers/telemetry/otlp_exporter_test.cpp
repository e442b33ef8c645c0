/*
 * Checks the OTLP exporter from its settings to the requests it sends. Small tests cover endpoint
 * parsing and the environment variables; larger ones build a tracer or an exporter against a
 * FakeCollector, send it hand-made spans and look at what arrived. Variables are set through
 * ScopedEnv before the tracer or configuration is built, because a later change would not reach
 * it.
 */
#include "helpers/telemetry/otlp_exporter.h"

#include <gtest/gtest.h>

#include "helpers/log/log.h"
#include "helpers/telemetry/resource.h"
#include "helpers/telemetry/setup.h"
#include "helpers/telemetry/testing/fake_collector.h"
#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::FakeCollector;
using testing::ScopedEnv;

TEST(GrpcTarget, FromHttpEndpoints) {
  struct Case {
    const char* endpoint;
    const char* target;  // nullptr: refused
  };
  // Port 80 is filled in where no colon follows the host, but a bare colon is refused. "99999" is
  // all digits yet above 65535, and both a missing and a different scheme fail.
  const Case cases[] = {
      {"http://localhost:4317", "localhost:4317"},
      {"http://collector:4317/v1/traces", "collector:4317"},
      {"http://[::1]:4317", "[::1]:4317"},
      {"http://[::1]", "[::1]:80"},
      {"http://collector", "collector:80"},
      {"http://", nullptr},
      {"http://:4317", nullptr},
      {"http://host:", nullptr},
      {"http://host:99999", nullptr},
      {"http://host:43a7", nullptr},
      {"https://host:4317", nullptr},
      {"host:4317", nullptr},
  };
  for (const auto& c : cases) {
    auto t = grpc_target(c.endpoint);
    SCOPED_TRACE(c.endpoint);
    if (c.target) {
      ASSERT_TRUE(t.has_value()) << t.error().message;
      EXPECT_EQ(*t, c.target);
    } else {
      EXPECT_FALSE(t.has_value());
    }
  }
}

TEST(OtlpExporterConfig, TracesVariablesComeFirst) {
  ScopedEnv env;
  // from_env fails when either is set, so a value from the outer environment would break the test.
  env.unset("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION").unset("OTEL_EXPORTER_OTLP_COMPRESSION");
  env.set("OTEL_EXPORTER_OTLP_TIMEOUT", "2000").unset("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT");
  // The traces header list replaces the general one, so "a=1" is gone. "X-Tenant" is lower-cased,
  // %20 becomes a space, and "bad key" is dropped since a gRPC key cannot hold a space.
  env.set("OTEL_EXPORTER_OTLP_HEADERS", "a=1").set("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "X-Tenant=t%201,bad key=2");
  auto c = OtlpExporterConfig::from_env("http://h:1");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->timeout, 2000ms);
  ASSERT_EQ(c->headers.size(), 1u);
  EXPECT_EQ(c->headers[0], (std::pair<std::string, std::string>{"x-tenant", "t 1"}));
  env.set("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "300");
  EXPECT_EQ(OtlpExporterConfig::from_env("http://h:1")->timeout, 300ms);
  env.unset("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT").unset("OTEL_EXPORTER_OTLP_TIMEOUT");
  EXPECT_EQ(OtlpExporterConfig::from_env("http://h:1")->timeout, 10000ms);
}

// Where the "SETUP OTLP" notice goes in these tests.
std::FILE* quiet() {
  static std::FILE* devnull = std::fopen("/dev/null", "w");
  return devnull;
}

// A parent and a child span made through the tracer, as the logging bridge makes them.
void emit_two_spans(const Tracer& tracer, SpanContext remote_parent) {
  SpanData parent;
  // start_span gives the span its context from the parent's; the parent id and the remote mark are
  // separate fields that the caller fills in.
  parent.context = tracer.start_span(&remote_parent);
  parent.parent_span_id = remote_parent.span_id;
  parent.parent_remote = true;
  parent.name = "/tvk_borehole.BoreholeService/ListBoreholes";
  parent.kind = SpanKind::Server;
  parent.start = Clock::now();
  SpanData child;
  child.context = tracer.start_span(&parent.context);
  child.parent_span_id = parent.context.span_id;
  child.name = "list_boreholes";
  // The literal is split because "\xffb" would be read as one hex escape. The byte 0xff is not
  // valid UTF-8, which the export has to cope with.
  child.attributes = {{"borehole_count", std::int64_t{3}},
                      {"line", std::string("a\xff"
                                           "b")}};
  child.status = {StatusCode::Error, "Not found"};
  child.start = child.end = Clock::now();
  parent.end = Clock::now();
  // The child ends first, as in a real call. The test that reads the spans relies on this order:
  // spans[0] is the child.
  tracer.end_span(child);
  tracer.end_span(parent);
}

SpanContext remote_parent(std::uint8_t flags) {
  SpanContext p;
  parse_hex("4bf92f3577b34da6a3ce929d0e0e4736", p.trace_id);
  parse_hex("00f067aa0ba902b7", p.span_id);
  p.trace_flags = flags;
  p.remote = true;
  return p;
}

std::string attribute(const google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue>& attrs,
                      const std::string& key) {
  // Text comes back as it is, other types in protobuf's debug form, such as "int_value: 3\n", so a
  // wrong type also shows up as a difference.
  for (const auto& kv : attrs)
    if (kv.key() == key) return kv.value().has_string_value() ? kv.value().string_value() : kv.value().DebugString();
  return "(missing)";
}

TEST(OtlpExport, TheCollectorReceivesSpansResourceAndHeaders) {
  FakeCollector collector;
  ScopedEnv env;
  env.set("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:1")  // has no effect
      .set("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://127.0.0.1:1")
      .set("OTEL_SERVICE_NAME", "other")
      .set("OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=test")
      .set("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant=borehole%20lab")
      .unset("OTEL_TRACES_SAMPLER")
      .unset("OTEL_EXPORTER_OTLP_COMPRESSION")
      .unset("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION");
  auto tracer = setup_tracer("otlp://" + collector.endpoint(), "TVK-BOREHOLE-SERVER", quiet());
  ASSERT_TRUE(tracer.has_value()) << tracer.error().message;
  ASSERT_NE(*tracer, nullptr);

  emit_two_spans(**tracer, remote_parent(kSampledFlag));
  ASSERT_TRUE((*tracer)->processor().force_flush(10s));
  const auto spans = collector.wait_for_spans(2, 10s);
  ASSERT_EQ(spans.size(), 2u);

  const auto& child = spans[0];
  const auto& parent = spans[1];
  EXPECT_EQ(parent.name(), "/tvk_borehole.BoreholeService/ListBoreholes");
  EXPECT_EQ(parent.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  const std::string trace_id("\x4b\xf9\x2f\x35\x77\xb3\x4d\xa6\xa3\xce\x92\x9d\x0e\x0e\x47\x36", 16);
  EXPECT_EQ(parent.trace_id(), trace_id);
  // The explicit length is needed: the id starts with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(parent.parent_span_id(), std::string("\x00\xf0\x67\xaa\x0b\xa9\x02\xb7", 8));
  // 0x01 is the sampled flag, 0x100 says that the remote bit is meaningful and 0x200 is that bit.
  EXPECT_EQ(parent.flags(), 0x301u);  // sampled; the parent is remote
  EXPECT_EQ(child.name(), "list_boreholes");
  EXPECT_EQ(child.trace_id(), trace_id);
  EXPECT_EQ(child.parent_span_id(), parent.span_id());
  EXPECT_EQ(child.span_id().size(), 8u);
  EXPECT_EQ(attribute(child.attributes(), "borehole_count"), "int_value: 3\n");
  EXPECT_EQ(attribute(child.attributes(), "line"),
            "a\xef\xbf\xbd"
            "b")
      << "not UTF-8: replaced, not refused";
  EXPECT_EQ(child.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(child.status().message(), "Not found");
  EXPECT_GE(child.end_time_unix_nano(), child.start_time_unix_nano());
  // 1.6e18 ns lies in September 2020. A time sent in microseconds would be a thousand times
  // smaller and fail here.
  EXPECT_GT(child.start_time_unix_nano(), 1'600'000'000'000'000'000u);

  const auto requests = collector.requests();
  const auto& rs = requests.at(0).resource_spans(0);
  EXPECT_EQ(attribute(rs.resource().attributes(), "service.name"), "TVK-BOREHOLE-SERVER");
  EXPECT_EQ(attribute(rs.resource().attributes(), "deployment.environment"), "test");
  EXPECT_EQ(rs.scope_spans(0).scope().name(), "TVK-BOREHOLE-SERVER");
  const auto metadata = collector.last_metadata();
  ASSERT_EQ(metadata.count("x-tenant"), 1u);
  EXPECT_EQ(metadata.find("x-tenant")->second, "borehole lab");
  ASSERT_EQ(metadata.count("user-agent"), 1u);
  // Searched for, not compared, because gRPC adds its own text to the user agent.
  EXPECT_NE(metadata.find("user-agent")->second.find("tvk-telemetry-otlp/"), std::string::npos);
}

TEST(OtlpExport, SamplingOffExportsNothing) {
  FakeCollector collector;
  for (const char* sampler : {"always_off", "parentbased_always_off"}) {
    // New in each round, so that a sampler setting ends with its tracer and the tracer built after
    // the loop does not see it.
    ScopedEnv env;
    env.set("OTEL_TRACES_SAMPLER", sampler);
    auto tracer = setup_tracer("otlp://" + collector.endpoint(), "TVK-BOREHOLE-SERVER", quiet());
    ASSERT_TRUE(tracer.has_value());
    // No remote parent: the root decides, and its children follow it.
    emit_two_spans(**tracer, SpanContext{});
    // Flushing first gives the empty list below its meaning: a span sampled by mistake would have
    // been sent by then.
    ASSERT_TRUE((*tracer)->processor().force_flush(10s));
  }
  // A parent-based sampler follows an unsampled remote parent too.
  auto tracer = setup_tracer("otlp://" + collector.endpoint(), "TVK-BOREHOLE-SERVER", quiet());
  ASSERT_TRUE(tracer.has_value());
  emit_two_spans(**tracer, remote_parent(0));
  ASSERT_TRUE((*tracer)->processor().force_flush(10s));
  EXPECT_TRUE(collector.requests().empty());
}

TEST(OtlpExport, ABatchLargerThanARequestGoesOutInSeveralAndASpanLargerThanOneIsLeftOut) {
  FakeCollector collector;  // takes requests of 4 MiB at the most, as gRPC and collectors do by default
  ScopedEnv env;
  env.unset("OTEL_EXPORTER_OTLP_COMPRESSION").unset("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION");
  auto config = OtlpExporterConfig::from_env("http://" + collector.endpoint());
  ASSERT_TRUE(config.has_value());
  auto exporter = make_otlp_exporter(*config, make_resource("TVK-BOREHOLE-SERVER"));
  ASSERT_TRUE(exporter.has_value());
  const auto with_value = [](std::string name, std::size_t bytes) {
    SpanData s;
    s.name = std::move(name);
    s.start = s.end = Clock::now();
    s.attributes = {{"query", std::string(bytes, 'q')}};
    return s;
  };
  const std::size_t mib = 1 << 20;
  // "a" and "b" take 3 MiB together. "too large" fits no request, so it is skipped without closing
  // this one. "c" would bring it to 4.5 MiB and opens the second request, where "d" joins it.
  const SpanData batch[] = {with_value("a", 3 * mib / 2), with_value("b", 3 * mib / 2),
                            with_value("too large", 5 * mib), with_value("c", 3 * mib / 2), with_value("d", 1)};
  auto exported = (*exporter)->export_batch(batch, std::chrono::steady_clock::now() + 10s);
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message, "1 spans left out: each is larger than one export may be (4194304 bytes)");

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> names;
  for (const auto& request : requests) {
    EXPECT_LE(request.ByteSizeLong(), kMaxOtlpRequestBytes);
    for (const auto& scope : request.resource_spans(0).scope_spans())
      for (const auto& span : scope.spans()) names.push_back(span.name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(OtlpExport, AnUnreachableCollectorFailsTheBatchOnly) {
  log::ScopedCapture capture;
  std::string endpoint;
  {
    // Destroyed at the end of the block, which frees the port before the tracer is built.
    FakeCollector gone;  // a port that was free a moment ago and has no listener now
    endpoint = gone.endpoint();
  }
  ScopedEnv env;
  // The 500 ms stay well under the 10 s given to force_flush, so the failing export ends in time.
  env.set("OTEL_EXPORTER_OTLP_TIMEOUT", "500").unset("OTEL_TRACES_SAMPLER");
  auto tracer = setup_tracer("otlp://" + endpoint, "TVK-BOREHOLE-SERVER", quiet());
  ASSERT_TRUE(tracer.has_value()) << "building the exporter must not connect";
  emit_two_spans(**tracer, SpanContext{});
  // The flush succeeds although the export fails; the failure is looked for as an ERROR event in
  // the captured log.
  ASSERT_TRUE((*tracer)->processor().force_flush(10s));
  bool failed = false;
  for (const auto& e : capture.events_of("opentelemetry_sdk")) failed |= e.level == log::Level::Error;
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tvk::telemetry
