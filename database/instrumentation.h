#pragma once
// Per-connection instrumentation: spans and events for establishing and statements, and the
// slow-operation warning with the threshold from TVK_LOG_SLOW_QUERIES. The commands that open and
// end a transaction are reported as statements.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/log/log.h"

namespace tvk::db {

inline constexpr std::string_view instrumentation_target = "tvk_database_core::connection_instrumentation";

// The threshold in milliseconds: TVK_LOG_SLOW_QUERIES as an unsigned decimal (one leading "+"
// allowed), 500 when unset or not such a number. Read at every call.
std::chrono::nanoseconds slow_query_threshold();
// The same rule applied to a text (absent = unset).
std::chrono::nanoseconds parse_slow_query_threshold(const char* value);

// Logs WARN "{label} took {s}s {ms}ms." when `elapsed` is strictly greater than `threshold`;
// the detail, when given, goes into the field `e`.
void log_if_slow(std::chrono::nanoseconds threshold, std::chrono::nanoseconds elapsed, std::string_view label,
                 std::optional<log::Value> detail);

class ConnectionInstrumentation {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionInstrumentation(std::chrono::nanoseconds threshold) : threshold_(threshold) {}
  ~ConnectionInstrumentation();
  ConnectionInstrumentation(const ConnectionInstrumentation&) = delete;
  ConnectionInstrumentation& operator=(const ConnectionInstrumentation&) = delete;

  std::chrono::nanoseconds threshold() const { return threshold_; }

  void establish_started();
  // `error` is the opening failure's debug form, absent on success.
  void establish_finished(const std::optional<std::string>& error);
  // `statement` is the statement's debug form.
  void query_started(const std::string& statement);
  void statement_cached(const std::string& sql);
  void query_finished(const std::string& statement, const std::optional<std::string>& error);

 private:
  struct Open {
    log::Span span;
    std::optional<log::Span::Entered> entered;
    Clock::time_point started;
  };
  void push(log::Span span);
  // Pops the newest entry, or returns nothing when none is open.
  std::optional<Open> pop();
  std::chrono::nanoseconds elapsed(const Open& open) const;

  std::vector<Open> open_spans_;
  std::chrono::nanoseconds threshold_;
};

// The factory that every connection opening calls: a fresh object with the current threshold.
std::unique_ptr<ConnectionInstrumentation> new_connection_instrumentation();

}  // namespace tvk::db
