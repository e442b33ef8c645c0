/*
 * Checks the console line character by character, with and without colour, and the rules that
 * choose the colour and the layers. The line tests build spans by hand and call
 * format_console_line() with a fixed time, so the result does not depend on the clock or on an
 * installed subscriber. The last test calls compose_layers() and asks the layers it returns what
 * they let through.
 */
#include "helpers/log/console.h"

#include <gtest/gtest.h>

#include "helpers/log/setup.h"

namespace tvk::log {
namespace {

using namespace std::chrono;

// 2025-03-01T12:00:00.123456Z
const system_clock::time_point kTime = system_clock::time_point(seconds(1740830400) + microseconds(123456));

// Builds a span without a subscriber. The default mask 1 makes it visible in slot 0, for which the
// tests format; mask 2 does not. The child shares ownership of its parent, so the chain stays
// alive through the innermost span.
std::shared_ptr<SpanData> span(std::string name, Fields fields, std::shared_ptr<SpanData> parent,
                               std::uint32_t mask = 1) {
  auto s = std::make_shared<SpanData>();
  s->name = std::move(name);
  s->fields = std::move(fields);
  s->parent = std::move(parent);
  s->layer_mask = mask;
  return s;
}

TEST(ConsoleLine, PlainFormat) {
  auto request = span("request", {{"method", Display{"POST"}}, {"otel.name", std::string("/p/M")}}, nullptr);
  auto hidden = span("hidden", {}, request, /*mask=*/2);  // enabled for another layer only
  auto inner = span("list_boreholes", {}, hidden);
  // `span` is a plain pointer into the shared pointers above, which must outlive the table.
  struct Case {
    Level level;
    const SpanData* span;
    std::string message;
    Fields fields;
    std::string line;
  };
  // clang-format off
  const Case cases[] = {
      {Level::Info, nullptr, "hello", {}, "2025-03-01T12:00:00.123456Z  INFO t::m: hello\n"},
      {Level::Warn, nullptr, "took", {{"n", std::int64_t{-3}}, {"u", std::uint64_t{7}}, {"ok", true}},
       "2025-03-01T12:00:00.123456Z  WARN t::m: took n=-3 u=7 ok=true\n"},
      {Level::Error, request.get(), "failed", {{"classification", std::string("Code: 3")}, {"latency", Display{"4 ms"}}},
       "2025-03-01T12:00:00.123456Z ERROR request{method=POST otel.name=\"/p/M\"}: t::m: failed "
       "classification=\"Code: 3\" latency=4 ms\n"},
      {Level::Debug, inner.get(), "x", {},
       "2025-03-01T12:00:00.123456Z DEBUG request{method=POST otel.name=\"/p/M\"}:list_boreholes: t::m: x\n"},
      {Level::Trace, nullptr, "", {{"a", 1.0}, {"b", 0.1 + 0.2}, {"c", 1e21}, {"d", 1.5e-7}},
       "2025-03-01T12:00:00.123456Z TRACE t::m: a=1.0 b=0.30000000000000004 c=1e21 d=1.5e-7\n"},
      {Level::Info, nullptr, "q", {{"s", std::string("a\"b\\c\nd\x01")}},
       "2025-03-01T12:00:00.123456Z  INFO t::m: q s=\"a\\\"b\\\\c\\nd\\u{1}\"\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EventView e{c.level, "t::m", c.message, c.fields, std::source_location::current(), c.span};
    EXPECT_EQ(format_console_line(kTime, e, 0, false), c.line);
  }
}

// Shows where styles begin and end: each styled piece has its own reset, while the message and the
// field values stay without style.
TEST(ConsoleLine, ColouredFormat) {
  auto s = span("request", {{"k", std::int64_t{1}}}, nullptr);
  Fields fields{{"f", true}};
  EventView e{Level::Info, "t", "msg", fields, std::source_location::current(), s.get()};
  EXPECT_EQ(format_console_line(kTime, e, 0, true),
            "\x1b[2m2025-03-01T12:00:00.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[1mrequest\x1b[0m\x1b[1m{\x1b[0m\x1b[3mk\x1b[0m\x1b[2m=\x1b[0m1\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
            "\x1b[2mt\x1b[0m\x1b[2m:\x1b[0m msg \x1b[3mf\x1b[0m\x1b[2m=\x1b[0mtrue\n");
}

// The environment belongs to the whole process, so the variable is removed again at the end. A
// value already set before the test is not restored.
TEST(ConsoleLine, NoColorOnlyWhenSetNonEmpty) {
  unsetenv("NO_COLOR");
  EXPECT_TRUE(colour_wanted());
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(colour_wanted());
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_wanted());
  unsetenv("NO_COLOR");
}

TEST(ComposeLayers, ConsoleOnlyForAValidFilterAndTelemetryAtInfoOtherwise) {
  // Lets everything through, so a refusal further down can only come from the filter that
  // compose_layers() puts in front of it.
  struct Null : Layer {
    bool enabled(Level, std::string_view) const override { return true; }
    void on_event(const EventView&, std::size_t) override {}
  };
  auto telemetry = std::make_shared<Null>();
  EXPECT_TRUE(compose_layers(std::nullopt, nullptr, false).empty());
  // The blanks and the exclamation mark are allowed in neither a level nor a target, so this text
  // does not parse and yields no console layer.
  EXPECT_TRUE(compose_layers(std::string("not a filter!"), nullptr, false).empty());
  EXPECT_EQ(compose_layers(std::string("debug"), nullptr, false).size(), 1u);

  // Without a filter text there is no console layer, and telemetry stays with a threshold of Info:
  // Debug is refused although Null would take it.
  auto unset = compose_layers(std::nullopt, telemetry, false);
  ASSERT_EQ(unset.size(), 1u);
  EXPECT_TRUE(unset[0]->enabled(Level::Info, "x"));
  EXPECT_FALSE(unset[0]->enabled(Level::Debug, "x"));

  auto shared = compose_layers(std::string("a=debug"), telemetry, false);
  ASSERT_EQ(shared.size(), 2u);
  // Both layers follow the same text. "a=debug" covers "a::b" but sets no default level, so even
  // an Error from "b" is refused.
  for (const auto& layer : shared) {
    EXPECT_TRUE(layer->enabled(Level::Debug, "a::b"));
    EXPECT_FALSE(layer->enabled(Level::Error, "b"));
  }
}

}  // namespace
}  // namespace tvk::log
