/*
 * Tests the exporter from three sides: the JSON tree of a batch, the directly written text, and
 * the files on disk. Hand-built spans with fixed ids and times go in, and what comes out is parsed
 * back and compared field by field, or matched byte for byte against the dump of the tree. The
 * file tests work in a temporary directory of their own, so they share no state and can run in any
 * order.
 */
#include "helpers/telemetry/file_exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/testing/read_file.h"

namespace tvk::telemetry {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using tvk::testing::read_file;

// Removes its directory in the destructor, so the files also go when a failed ASSERT returns early
// from the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tvk_telemetry_test.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Sets the last byte only, so the hex form is easy to predict: trace(9) reads as thirty-one zeros
// and a 9.
TraceId trace(std::uint8_t b) {
  TraceId id{};
  id[15] = b;
  return id;
}
SpanId span_id(std::uint8_t b) {
  SpanId id{};
  id[7] = b;
  return id;
}

// The batch as the one document the exporter writes when no bound splits it.
std::string trace_text(std::span<const SpanData> batch, const std::string& service_name) {
  std::string out;
  int documents = 0;
  // With the largest possible bound nothing is split, so the callback must run exactly once, for
  // an empty batch too; the count below checks that.
  auto left_out =
      trace_texts(batch, service_name, std::numeric_limits<std::size_t>::max(), [&](const std::string& text) {
        out = text;
        ++documents;
        return Result<void>{};
      });
  EXPECT_TRUE(left_out && *left_out == 0) << "no span left out";
  EXPECT_EQ(documents, 1);
  return out;
}

TEST(TraceDocument, GroupsByTraceAndWritesTheJaegerFields) {
  const auto t0 = Clock::time_point(std::chrono::microseconds(1'700'000'000'000'123));
  SpanData root;
  root.context = {trace(1), span_id(1), kSampledFlag, false, ""};
  root.name = "request";
  root.start = t0;
  root.end = t0 + std::chrono::microseconds(250);
  // One attribute for each type name the document can give. NaN has no JSON form, so it is
  // expected as null while its type stays float64.
  root.attributes = {{"ok", true}, {"n", std::int64_t{-3}}, {"x", 0.5}, {"nan", std::nan("")}, {"s", std::string("v")}};
  root.events = {
      {"finished processing request", t0 + std::chrono::microseconds(200), {{"status", std::int64_t{0}}}, 0}};

  SpanData child;
  child.context = {trace(1), span_id(2), kSampledFlag, false, ""};
  child.parent_span_id = span_id(1);
  child.name = "list_boreholes";
  // The link names a span of another trace, which must appear as FOLLOWS_FROM ahead of the
  // CHILD_OF entry made from the parent id.
  child.links = {SpanLink{{trace(9), span_id(9), 0, true, ""}, {}, 0}};
  child.start = child.end = t0;

  SpanData other;
  other.context = {trace(2), span_id(3), kSampledFlag, false, ""};
  other.name = "other";
  other.start = other.end = t0;

  // The span of trace 2 stands between the two of trace 1, so grouping has to gather by trace id
  // and not by runs of neighbours; the entries keep the order in which their traces first appear.
  const SpanData batch[] = {root, other, child};
  // Parsing into the plain json type drops the order of keys, so this test checks values only; the
  // order of the text is covered by the dump comparison.
  const Json doc = Json::parse(trace_document(batch, "TVK-BOREHOLE-SERVER").dump());

  ASSERT_EQ(doc["data"].size(), 2u);
  const Json& first = doc["data"][0];
  EXPECT_EQ(first["traceID"], "00000000000000000000000000000001");
  EXPECT_EQ(first["processes"], Json::parse(R"({"p1":{"serviceName":"TVK-BOREHOLE-SERVER","tags":[]}})"));
  ASSERT_EQ(first["spans"].size(), 2u);
  EXPECT_EQ(doc["data"][1]["spans"][0]["operationName"], "other");

  const Json& r = first["spans"][0];
  EXPECT_EQ(r["traceID"], "00000000000000000000000000000001");
  EXPECT_EQ(r["spanID"], "0000000000000001");
  EXPECT_EQ(r["operationName"], "request");
  EXPECT_TRUE(r["references"].is_null());
  EXPECT_EQ(r["startTime"], 1'700'000'000'000'123);
  EXPECT_EQ(r["duration"], 250);
  EXPECT_EQ(r["flags"], 1);
  EXPECT_EQ(r["processID"], "p1");
  EXPECT_TRUE(r["warnings"].is_null());
  EXPECT_EQ(r["tags"], Json::parse(R"([
    {"key":"ok","type":"bool","value":true},
    {"key":"n","type":"int64","value":-3},
    {"key":"x","type":"float64","value":0.5},
    {"key":"nan","type":"float64","value":null},
    {"key":"s","type":"string","value":"v"}])"));
  // The event starts 200 microseconds after the span, so its timestamp ends in 323 (123 + 200).
  // Its name comes as a last field "event", after its own attributes.
  EXPECT_EQ(r["logs"], Json::parse(R"([{"timestamp":1700000000000323,"fields":[
    {"key":"status","type":"int64","value":0},
    {"key":"event","type":"string","value":"finished processing request"}]}])"));

  const Json& c = first["spans"][1];
  EXPECT_EQ(c["operationName"], "list_boreholes");
  EXPECT_EQ(c["references"], Json::parse(R"([
    {"refType":"FOLLOWS_FROM","traceID":"00000000000000000000000000000009","spanID":"0000000000000009"},
    {"refType":"CHILD_OF","traceID":"00000000000000000000000000000001","spanID":"0000000000000001"}])"));
}

// The exporter writes the text directly; it must be the document's own dump, byte for byte.
TEST(TraceDocument, TheWrittenTextIsTheDocumentsDump) {
  const auto t0 = Clock::time_point(std::chrono::microseconds(1'700'000'000'000'123));
  SpanData a;
  a.context = {trace(1), span_id(1), kSampledFlag, false, ""};
  // Mixes characters that JSON must escape (quote, backslash, tab, newline, control 0x01) with
  // ones that pass through unescaped (0x7f and multi-byte UTF-8).
  a.name = "quote \" back \\ tab \t nl \n ctl \x01 del \x7f é 漢";
  a.start = t0;
  a.end = t0 + std::chrono::microseconds(7);
  // Values whose text is easy to get wrong when written by hand: the smallest int64, a negative
  // zero, a whole double that keeps its ".0", an infinity that turns into null, and broken UTF-8
  // in both a key and a value, including a sequence cut off before its last byte.
  a.attributes = {{"ok", false},
                  {"big", std::int64_t{-9'223'372'036'854'775'807 - 1}},
                  {"x", 0.1},
                  {"y", 1e300},
                  {"z", -0.0},
                  {"whole", 3.0},
                  {"inf", HUGE_VAL},
                  {"bad \xc3", std::string("\xff\xfe x \xe2\x82")},
                  {"empty", std::string()}};
  a.events = {{"no fields", t0, {}, 0}, {"ev \"1\"", t0 + std::chrono::microseconds(1), {{"k", 2.5}}, 0}};
  // The opposite of the first span: an empty name, no attributes or events, zero duration, and two
  // links beside a parent, which exercises the commas between references.
  SpanData b;
  b.context = {trace(2), span_id(2), 0, false, ""};
  b.parent_span_id = span_id(7);
  b.name = "";
  b.links = {SpanLink{{trace(9), span_id(9), 0, true, ""}, {}, 0},
             SpanLink{{trace(8), span_id(8), 0, true, ""}, {}, 0}};
  b.start = b.end = t0;
  // Shares the trace of the first span, so in {a, b, c} it must join an entry that another trace
  // has already followed.
  SpanData c = a;
  c.context.span_id = span_id(3);
  c.links = {SpanLink{{trace(9), span_id(9), 0, true, ""}, {}, 0}};
  c.events.clear();

  const std::vector<std::vector<SpanData>> batches = {{}, {b}, {a, b, c}, {c, a}};
  // The reference dump needs the replace handler, since the default one throws on text that is not
  // UTF-8; the service name holds a bad byte as well.
  for (const auto& batch : batches)
    for (const std::string service : {"TVK-BOREHOLE-SERVER", "svc \"\xff\""})
      EXPECT_EQ(trace_text(batch, service),
                trace_document(batch, service).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
          << batch.size() << " spans";
}

TEST(TraceFile, CreatesTheDirectoryAndNeverReplacesAFileOfTheSameSecond) {
  TempDir tmp;
  const fs::path dir = tmp.path / "a" / "b";
  // Two writes within one second: retried when the second changed between them.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Starts a retry without the files of the previous attempt, which could otherwise take the
    // "-1" name expected below.
    fs::remove_all(dir);
    auto first = write_trace_file(dir, "tvk-borehole-server", "first");
    auto second = write_trace_file(dir, "tvk-borehole-server", "second");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    const std::string name = first->filename().string();
    const std::string prefix = "tvk-borehole-server-", suffix = ".json";
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(suffix)) << name;
    // Cuts out the digits between prefix and suffix: "tvk-borehole-server-1700000000.json" gives
    // "1700000000".
    const std::string seconds = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    ASSERT_TRUE(!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos) << name;
    // A second name without the first one's seconds means the clock moved on between the writes,
    // so there was no clash to test.
    if (second->filename().string().find(seconds) == std::string::npos) continue;
    EXPECT_EQ(second->filename().string(), prefix + seconds + "-1.json");
    EXPECT_EQ(read_file(*first), "first");
    EXPECT_EQ(read_file(*second), "second");
    // The clock may have moved on by now, so only the contents are checked and not the third name.
    auto third = write_trace_file(dir, "tvk-borehole-server", "third");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(read_file(*first), "first");
    EXPECT_EQ(read_file(*third), "third");
    return;
  }
  FAIL() << "no two writes within one second";
}

TEST(TraceFile, TextsThatAreNotUtf8AreReplacedNotRefused) {
  TempDir tmp;
  auto exporter = make_file_exporter(tmp.path, "p", "TVK-BOREHOLE-SERVER");
  SpanData s;
  s.name = "bad \xff name";
  s.start = s.end = Clock::now();
  const SpanData batch[] = {s};
  ASSERT_TRUE(exporter->export_batch(batch, std::chrono::steady_clock::now()).has_value());
  std::vector<fs::path> files(fs::directory_iterator(tmp.path), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  const Json doc = Json::parse(read_file(files[0]));
  // The single byte 0xff comes back as the three bytes of U+FFFD, and the text around it is kept.
  EXPECT_EQ(doc["data"][0]["spans"][0]["operationName"], "bad \xef\xbf\xbd name");
}

TEST(TraceFile, ABatchLargerThanTheBoundIsSplitBetweenFilesAndASpanLargerThanAFileIsLeftOut) {
  TempDir tmp;
  auto exporter = make_file_exporter(tmp.path, "p", "TVK-BOREHOLE-SERVER");
  const auto with_value = [](std::string name, std::uint8_t trace_byte, std::size_t bytes) {
    SpanData s;
    s.context = {trace(trace_byte), span_id(trace_byte), kSampledFlag, false, ""};
    s.name = std::move(name);
    s.start = s.end = Clock::now();
    s.attributes = {{"query", std::string(bytes, 'q')}};
    return s;
  };
  const std::size_t mib = 1 << 20;
  // With a bound of 16 MiB, "a" and "b" fit together (12 MiB), "c" would make 18 and so opens a
  // second file, and "d" joins it. The 17 MiB span fits in no file, and stands between the others
  // to show that the export goes on after it.
  const SpanData batch[] = {with_value("a", 1, 6 * mib), with_value("too large", 1, 17 * mib),
                            with_value("b", 1, 6 * mib), with_value("c", 2, 6 * mib), with_value("d", 2, 1)};
  auto exported = exporter->export_batch(batch, std::chrono::steady_clock::now());
  // Leaving a span out makes the export an error even though the other four spans are written, as
  // the files below show.
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message, "1 spans left out: each is larger than one export may be (16777216 bytes)");

  std::vector<std::string> names;
  std::size_t files = 0;
  for (const auto& file : fs::directory_iterator(tmp.path)) {
    ++files;
    EXPECT_LE(fs::file_size(file.path()), kMaxTraceFileBytes);
    const Json doc = Json::parse(read_file(file.path()));
    for (const auto& trace : doc["data"]) {
      // Splitting must leave each file loadable by itself, with its own process entry and trace
      // id.
      EXPECT_EQ(trace["processes"]["p1"]["serviceName"], "TVK-BOREHOLE-SERVER");
      for (const auto& s : trace["spans"]) {
        EXPECT_EQ(s["traceID"], trace["traceID"]);
        names.push_back(s["operationName"]);
      }
    }
  }
  EXPECT_EQ(files, 2u);
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TraceFile, AnUnwritableDirectoryIsAnError) {
  TempDir tmp;
  // A regular file where a parent directory is needed makes creation fail whatever the user's
  // rights, which permission bits would not do for root.
  std::ofstream(tmp.path / "file") << "x";
  auto r = write_trace_file(tmp.path / "file" / "sub", "p", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("cannot create directory"), std::string::npos);
}

}  // namespace
}  // namespace tvk::telemetry
