/*
 * Turns the start and finish of connection openings and statements into log spans and events, and
 * warns about those slower than a threshold. Each start pushes a span with its start time on the
 * object's stack; a finish pops the newest entry, logs the outcome while that span is still
 * entered, then compares the elapsed time. Finishes are matched to starts by order alone, so calls
 * have to nest. The threshold is read from the environment when the factory builds an object.
 */
#include "database/instrumentation.h"

#include <cstdlib>
#include <limits>

#include "helpers/log/value_limit.h"

namespace tvk::db {
namespace {

using log::Level;

constexpr std::chrono::milliseconds default_threshold{500};

// A statement's debug form holds its bound values in full: cut before it is copied.
log::Display shown(const std::string& text) { return log::Display{log::cut_value(text)}; }

}  // namespace

std::chrono::nanoseconds parse_slow_query_threshold(const char* value) {
  if (!value) return default_threshold;
  std::string_view text(value);
  // Drops one plus only: "++250" still starts with a plus and fails the digit check, and a bare
  // "+" is caught as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return default_threshold;
  std::uint64_t ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_threshold;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a final 5 still fits, while a 6 gives the default.
    if (ms > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return default_threshold;
    ms = ms * 10 + digit;
  }
  // A duration of nanoseconds holds some 292 years; larger thresholds never trigger anyway.
  constexpr std::uint64_t max_ms = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  // Converting to nanoseconds multiplies by a million, which would overflow the signed count above
  // 9223372036854 ms.
  if (ms > max_ms) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

std::chrono::nanoseconds slow_query_threshold() {
  return parse_slow_query_threshold(std::getenv("TVK_LOG_SLOW_QUERIES"));
}

void log_if_slow(std::chrono::nanoseconds threshold, std::chrono::nanoseconds elapsed, std::string_view label,
                 std::optional<log::Value> detail) {
  if (elapsed <= threshold) return;
  // Both casts truncate: 62004100 us splits into 62 s and a rest of 4100 us, logged as "62s 4ms".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - seconds);
  const std::string message =
      std::string(label) + " took " + std::to_string(seconds.count()) + "s " + std::to_string(millis.count()) + "ms.";
  log::Fields fields;
  if (detail) fields.push_back({"e", std::move(*detail)});
  log::event(Level::Warn, instrumentation_target, message, std::move(fields));
}

// The order in which a vector destroys its own elements is not specified, hence the explicit loop.
ConnectionInstrumentation::~ConnectionInstrumentation() {
  // Spans still open when the connection goes are closed silently; the guards must leave the
  // thread's span stack newest first.
  while (!open_spans_.empty()) open_spans_.pop_back();
}

void ConnectionInstrumentation::push(log::Span span) {
  Open open{std::move(span), std::nullopt, Clock::now()};
  open_spans_.push_back(std::move(open));
  // Enters the span from its place in the stack, because the local entry has been moved from by
  // now.
  open_spans_.back().entered.emplace(open_spans_.back().span.enter());
}

// The entry is handed to the caller, so its span stays entered until the caller's local goes away
// and events logged before that fall inside it.
std::optional<ConnectionInstrumentation::Open> ConnectionInstrumentation::pop() {
  if (open_spans_.empty()) return std::nullopt;
  std::optional<Open> top(std::move(open_spans_.back()));
  open_spans_.pop_back();
  return top;
}

std::chrono::nanoseconds ConnectionInstrumentation::elapsed(const Open& open) const {
  const auto now = Clock::now();
  return now < open.started ? std::chrono::nanoseconds(0) : now - open.started;
}

void ConnectionInstrumentation::establish_started() {
  push(log::Span::open(Level::Debug, instrumentation_target, "establish_connection"));
}

void ConnectionInstrumentation::establish_finished(const std::optional<std::string>& error) {
  auto open = pop();
  if (!open) return;
  if (error) {
    log::event(Level::Error, instrumentation_target, "Failed to establish connection",
               {{"error", log::Display{*error}}});
  } else {
    log::event(Level::Info, instrumentation_target, "Established new database connection");
  }
  log_if_slow(threshold_, elapsed(*open), "Establish", std::nullopt);
}

void ConnectionInstrumentation::query_started(const std::string& statement) {
  log::Span span;
  // With Debug off an empty span is pushed instead: the finish still needs an entry to pop and a
  // start time for the slow warning.
  if (log::enabled(Level::Debug, instrumentation_target))
    span = log::Span::open(Level::Debug, instrumentation_target, "query", {{"query", shown(statement)}});
  push(std::move(span));
}

void ConnectionInstrumentation::statement_cached(const std::string& sql) {
  if (log::enabled(Level::Trace, instrumentation_target))
    log::event(Level::Trace, instrumentation_target, "Cache prepared statement for query", {{"sql", sql}});
}

void ConnectionInstrumentation::query_finished(const std::string& statement, const std::optional<std::string>& error) {
  auto open = pop();
  if (!open) return;
  if (error) {
    log::event(Level::Warn, instrumentation_target, "Failed to execute query",
               {{"error", shown(*error)}, {"query", shown(statement)}});
  }
  // Runs after a failure too, so one slow failing statement logs two warnings.
  log_if_slow(threshold_, elapsed(*open), "Query", shown(statement));
}

std::unique_ptr<ConnectionInstrumentation> new_connection_instrumentation() {
  return std::make_unique<ConnectionInstrumentation>(slow_query_threshold());
}

}  // namespace tvk::db
