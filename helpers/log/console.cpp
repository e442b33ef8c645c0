/*
 * Turns a log event into one line of text and passes it to a sink. ConsoleLayer::on_event() takes
 * the current time, has format_console_line() build the line and calls the sink, which is
 * write_stdout unless another was given. Values of spans and events alike are written by
 * append_value(). The filter is not asked again here: on_event() prints what it receives, and the
 * choice is made through enabled().
 */
#include "helpers/log/console.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "helpers/log/quoted.h"

namespace tvk::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Each piece brings its own reset, so no style runs on into the text after it.
void styled(std::string& out, bool colour, std::string_view style, std::string_view text) {
  if (colour) out += style;
  out += text;
  if (colour) out += kReset;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

// Five characters for each level, so that what follows lines up.
std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

void append_time(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long frac = static_cast<long>(micros % 1'000'000);
  // Division rounds towards zero, so a time before 1970 gives a negative remainder. One
  // microsecond before the epoch has secs 0 and frac -1, which becomes -1 and 999999, that is
  // 23:59:59.999999 of the day before.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  // Fails when the year does not fit into tm_year.
  if (!gmtime_r(&secs, &tm)) {
    out += "<unknown time>";
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  out += buf;
}

// Shortest round-trip digits; plain notation with ".0" for whole numbers between 1e-5 and 1e16,
// exponent notation ("1e21", "1.5e-7") outside that range.
void append_double(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const double mag = std::fabs(v);
  // Zero lies below 1e-5 and needs its own test, or it would be written with an exponent.
  if (mag == 0 || (mag >= 1e-5 && mag < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    out += s;
    // to_chars writes 1.0 as "1"; the suffix keeps it recognisable as a floating-point value.
    if (s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  auto e = s.find('e');
  out += s.substr(0, e);
  out.push_back('e');
  // to_chars gives the exponent a sign and at least two digits. The plus and the leading zeros are
  // dropped, so "1e+21" becomes "1e21" and "1.5e-07" becomes "1.5e-7".
  auto exp = s.substr(e + 1);
  if (exp.front() == '-') {
    out.push_back('-');
    exp.remove_prefix(1);
  } else if (exp.front() == '+') {
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += exp;
}

// `leading_space` tells whether the first field needs a space before it: not after the "{" of a
// span, but after a message.
void append_fields(std::string& out, const Fields& fields, bool colour, bool leading_space) {
  bool first = !leading_space;
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    styled(out, colour, kItalic, f.name);
    styled(out, colour, kDim, "=");
    append_value(out, f.value);
  }
}

// write may take only part of the line, so the rest is offered again until nothing is left.
void write_stdout(std::string_view line) {
  while (!line.empty()) {
    auto n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that went away does not stop the server
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void append_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          append_double(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_quoted(out, v);
        } else {
          // What remains is Display, whose text is neither quoted nor escaped.
          out += v.text;
        }
      },
      value);
}

std::string format_console_line(std::chrono::system_clock::time_point time, const EventView& event, std::size_t slot,
                                bool colour) {
  std::string out;
  out.reserve(256);
  if (colour) out += kDim;
  append_time(out, time);
  if (colour) out += kReset;
  out.push_back(' ');
  styled(out, colour, level_colour(event.level), padded_level(event.level));
  out.push_back(' ');

  // Collected from the innermost span outwards and printed in reverse. A span not enabled for the
  // slot is left out, but the walk goes on to its parent, so request, hidden, inner prints as
  // "request:inner:".
  std::vector<const SpanData*> chain;
  for (const SpanData* s = event.span; s; s = s->parent.get())
    if (s->enabled_for(slot)) chain.push_back(s);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const SpanData& span = **it;
    styled(out, colour, kBold, span.name);
    // Held while the fields are read and released before the next span, so two span mutexes are
    // never held at once.
    std::lock_guard lock(span.mutex);
    if (!span.fields.empty()) {
      styled(out, colour, kBold, "{");
      append_fields(out, span.fields, colour, false);
      styled(out, colour, kBold, "}");
    }
    styled(out, colour, kDim, ":");
  }
  if (!chain.empty()) out.push_back(' ');

  styled(out, colour, kDim, event.target);
  styled(out, colour, kDim, ":");
  out.push_back(' ');
  out += event.message;
  // A space already follows the target's colon, so with an empty message the first field must not
  // add a second one.
  append_fields(out, event.fields, colour, !event.message.empty());
  out.push_back('\n');
  return out;
}

bool colour_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

// An empty sink selects standard output. Tests or other callers can pass their own to receive the
// finished lines.
ConsoleLayer::ConsoleLayer(Filter filter, bool colour, Sink sink)
    : filter_(std::move(filter)), colour_(colour), sink_(sink ? std::move(sink) : Sink(write_stdout)) {}

void ConsoleLayer::on_event(const EventView& event, std::size_t slot) {
  // Formatted into one buffer and written at once, so lines of different threads never mix.
  sink_(format_console_line(std::chrono::system_clock::now(), event, slot, colour_));
}

}  // namespace tvk::log
