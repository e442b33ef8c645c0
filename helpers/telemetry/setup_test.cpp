/*
 * Runs the set-up with different option values and checks the three things a caller sees: the
 * tracer or its absence, the error, and the text printed. The file pipeline is followed to its
 * end, from a span handed to the tracer to the JSON on disk.
 */
#include "helpers/telemetry/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Setup {
  Result<std::shared_ptr<Tracer>> result;
  std::string err;
};

// Captures the printed text in a temporary file, which is rewound before reading. Closing it while
// the tracer lives on is fine because setup_tracer uses the stream only during the call.
Setup run(const std::optional<std::string>& value) {
  std::FILE* f = std::tmpfile();
  Setup s{setup_tracer(value, "TVK-BOREHOLE-SERVER", f), ""};
  std::rewind(f);
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.err.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(SetupTelemetry, ValuesWithoutAPipeline) {
  auto absent = run(std::nullopt);
  ASSERT_TRUE(absent.result.has_value());
  EXPECT_EQ(*absent.result, nullptr);
  EXPECT_EQ(absent.err, "");

  // An empty value is present, so unlike an absent one it gets the message, with nothing after the
  // colon.
  auto empty = run("");
  ASSERT_TRUE(empty.result.has_value());
  EXPECT_EQ(*empty.result, nullptr);
  EXPECT_EQ(empty.err, "Incompatible opentelemetry setup: ");

  // Upper case does not match the prefix, so this counts as an unknown value, not as an error.
  auto other = run("OTLP://host:4317");
  ASSERT_TRUE(other.result.has_value());
  EXPECT_EQ(*other.result, nullptr);
  EXPECT_EQ(other.err, "Incompatible opentelemetry setup: OTLP://host:4317");
}

TEST(SetupTelemetry, OtlpAnnouncesItselfAndRefusesWhatItCannotBuild) {
  testing::ScopedEnv env;
  // A compression setting inherited from the surrounding environment would make the first case
  // fail, as the loop below shows.
  env.unset("OTEL_EXPORTER_OTLP_COMPRESSION").unset("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION");
  auto ok = run("otlp://localhost:4317");
  ASSERT_TRUE(ok.result.has_value()) << ok.result.error().message;
  EXPECT_NE(*ok.result, nullptr);
  EXPECT_EQ(ok.err, "SETUP OTLP\n");

  auto bare = run("otlp://");
  ASSERT_FALSE(bare.result.has_value());
  EXPECT_EQ(bare.result.error().message.rfind("Can build exporter: ", 0), 0u) << bare.result.error().message;
  EXPECT_EQ(bare.err, "SETUP OTLP\n");

  for (const char* var : {"OTEL_EXPORTER_OTLP_COMPRESSION", "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION"}) {
    testing::ScopedEnv compression;
    compression.set(var, "gzip");
    auto refused = run("otlp://localhost:4317");
    ASSERT_FALSE(refused.result.has_value()) << var;
    EXPECT_EQ(refused.result.error().message.rfind("Can build exporter: ", 0), 0u);
  }
}

TEST(SetupTelemetry, FilePipelineWritesLowerCaseNamedFiles) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/tvk_setup_test.XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  // The test does not create this directory; the pipeline has to.
  const fs::path dir = root / "traces";
  auto s = run("file://" + dir.string());
  ASSERT_TRUE(s.result.has_value());
  ASSERT_NE(*s.result, nullptr);
  EXPECT_EQ(s.err, "");
  const Tracer& tracer = **s.result;
  SpanData span;
  span.context = tracer.start_span(nullptr);
  span.name = "request";
  span.start = span.end = Clock::now();
  tracer.end_span(span);
  // Export runs on the processor's own thread, so the file can be relied on only after the flush.
  ASSERT_TRUE(tracer.processor().force_flush(10s));

  std::vector<fs::path> files(fs::directory_iterator(dir), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("tvk-borehole-server-", 0), 0u);
  std::ifstream in(files[0]);
  const auto doc = nlohmann::json::parse(in);
  // The file name is lower case, but the service name inside keeps its original spelling.
  EXPECT_EQ(doc["data"][0]["processes"]["p1"]["serviceName"], "TVK-BOREHOLE-SERVER");
  EXPECT_EQ(doc["data"][0]["spans"][0]["operationName"], "request");
  EXPECT_EQ(doc["data"][0]["spans"][0]["spanID"], to_hex(span.context.span_id));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tvk::telemetry
