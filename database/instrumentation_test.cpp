/*
 * Checks threshold parsing, the slow warning and the span stack directly on the functions and the
 * class, then the same instrumentation through database connections. Every test but the parsing
 * one and the two on cached text length and parameter types captures log events and compares those
 * of the instrumentation target. The connection tests share a fixture that sets the threshold
 * variable and installs the factory before a connection is opened. They also use the cache events
 * and counters to check which prepared statements a connection keeps.
 */
#include "database/instrumentation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/connection.h"
#include "database/rows.h"
#include "database/testing/test_database.h"

namespace tvk::db {
namespace {

using namespace std::chrono_literals;

// The two longest numbers sit on either side of the 64-bit limit: 18446744073709551616 does not
// fit and gives the default, while one less parses but exceeds the nanosecond range and becomes
// the maximum.
TEST(SlowQueryThreshold, ReadsAnUnsignedNumberOfMilliseconds) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {nullptr, 500ms},
      {"", 500ms},
      {"abc", 500ms},
      {"-1", 500ms},
      {" 250", 500ms},
      {"250ms", 500ms},
      {"+", 500ms},
      {"++250", 500ms},
      {"18446744073709551616", 500ms},
      {"+250", 250ms},
      {"250", 250ms},
      {"0", 0ms},
      {"007", 7ms},
      {"18446744073709551615", std::chrono::nanoseconds::max()},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_slow_query_threshold(text), expected) << (text ? text : "(unset)");
}

// Six calls give five events, as the one with equal times logs nothing. 2000900 us leaves 0.9 ms
// after the seconds and prints "2s 0ms"; 500400 us is over the threshold although its text reads
// exactly 500ms.
TEST(SlowQueryThreshold, WarnsStrictlyAboveTheThresholdWithTruncatedMilliseconds) {
  log::ScopedCapture capture;
  log_if_slow(0ms, 1500ms, "Query", log::Display{"Q"});
  log_if_slow(0ms, 62004100us, "Establish", std::nullopt);
  log_if_slow(0ms, 2000900us, "Query", log::Display{"Q"});
  log_if_slow(500ms, 500400us, "Transaction", std::uint64_t{1});
  log_if_slow(500ms, 500ms, "Query", log::Display{"equal is not slow"});
  log_if_slow(500ms, 500ms + 1ns, "Query", log::Display{"one nanosecond more is"});
  auto events = capture.events_of(instrumentation_target);
  ASSERT_EQ(events.size(), 5u);
  const char* messages[] = {"Query took 1s 500ms.", "Establish took 62s 4ms.", "Query took 2s 0ms.",
                            "Transaction took 0s 500ms.", "Query took 0s 500ms."};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].level, log::Level::Warn);
    EXPECT_EQ(events[i].message, messages[i]);
  }
  EXPECT_TRUE(events[1].fields.empty());
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].name, "e");
  // A numeric detail reaches the field as a number, not as text.
  EXPECT_EQ(std::get<std::uint64_t>(events[3].fields[0].value), 1u);
}

TEST(ConnectionInstrumentation, FinishingWithNothingOpenLogsNothing) {
  log::ScopedCapture capture;
  // With a zero threshold and an error passed in, a finish that got past the empty stack would log
  // something.
  ConnectionInstrumentation instrumentation(0ms);
  instrumentation.query_finished("Q", std::string("boom"));
  instrumentation.establish_finished(std::nullopt);
  EXPECT_TRUE(capture.events().empty());
}

// Each finish closes the newest span; spans left open when the connection goes close silently.
TEST(ConnectionInstrumentation, NestedSpansAndConnectionsClosedMidStatement) {
  log::ScopedCapture capture;
  {
    // An hour's threshold keeps slow warnings out, and a successful statement logs nothing of its
    // own, so only the finished opening leaves an event.
    ConnectionInstrumentation instrumentation(std::chrono::hours(1));
    instrumentation.establish_started();
    instrumentation.query_started("Q");
    instrumentation.query_finished("Q", std::nullopt);
    instrumentation.establish_finished(std::nullopt);
    instrumentation.establish_started();
    instrumentation.query_started("left open");
  }  // closing with spans open logs nothing
  auto events = capture.events_of(instrumentation_target);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Established new database connection");
  // The query span was popped before the opening finished, so only the outer one is listed.
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"establish_connection"}));
  // Two spans were open when the object went; a guard not released would still leave one of them
  // current on this thread.
  EXPECT_EQ(log::Span::current().is_enabled(), false);
}

// Against the server: a slow statement, a failing one, the statement cache.
class InstrumentedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before a connection opens, because the factory reads it while creating the
    // object. 100 ms lies well below the 250 ms sleep used later.
    setenv("TVK_LOG_SLOW_QUERIES", "+100", 1);
    set_instrumentation_factory(new_connection_instrumentation);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the value would otherwise carry over into
    // later tests.
    unsetenv("TVK_LOG_SLOW_QUERIES");
    set_instrumentation_factory(nullptr);
  }
};

TEST_F(InstrumentedConnection, LogsSlowAndFailingStatementsInsideTheirSpan) {
  auto conn = DbConnection::open(testing::schema_database("tvk_instrumented"));
  ASSERT_TRUE(conn);
  // Starts after the opening, so that the event for the established connection is not among the
  // four counted below.
  log::ScopedCapture capture;
  ASSERT_TRUE((*conn)->execute(SqlWriter("SELECT pg_sleep(0.25)")));
  SqlWriter failing("SELECT 1 / ");
  // Bound as a parameter, the zero lets the statement be prepared; the division fails only when it
  // runs, after the cache event.
  failing.bind(BindValue::int4(0));
  ASSERT_FALSE((*conn)->execute(failing));
  auto events = capture.events_of(instrumentation_target);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "Cache prepared statement for query");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"query"}));
  EXPECT_EQ(events[1].level, log::Level::Warn);
  // The statement sleeps 250 ms; a loaded machine may take longer, never less.
  int seconds = -1;
  int millis = -1;
  ASSERT_EQ(std::sscanf(events[1].message.c_str(), "Query took %ds %dms.", &seconds, &millis), 2) << events[1].message;
  // sscanf does not report whether the text after the last number matched, so the message is
  // rebuilt from both numbers and compared whole.
  EXPECT_EQ(events[1].message, "Query took " + std::to_string(seconds) + "s " + std::to_string(millis) + "ms.");
  EXPECT_GE(seconds, 0) << events[1].message;
  EXPECT_LT(millis, 1000) << events[1].message;
  EXPECT_GE(seconds * 1000 + millis, 250) << events[1].message;
  EXPECT_EQ(std::get<log::Display>(events[1].fields.at(0).value).text,
            "Query { sql: \"SELECT pg_sleep(0.25)\", binds: [] }");
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"query"}));
  EXPECT_EQ(events[3].message, "Failed to execute query");
  ASSERT_EQ(events[3].fields.size(), 2u);
  EXPECT_EQ(events[3].fields[0].name, "error");
  EXPECT_EQ(std::get<log::Display>(events[3].fields[0].value).text, "DatabaseError(\"division by zero\")");
  EXPECT_EQ(std::get<log::Display>(events[3].fields[1].value).text, "Query { sql: \"SELECT 1 / $1\", binds: [0] }");
}

TEST_F(InstrumentedConnection, PreparedStatementsAreCachedUpToTheBound) {
  auto conn = DbConnection::open(testing::schema_database("tvk_instrumented"));
  ASSERT_TRUE(conn);
  (*conn)->set_statement_cache_capacity(2);
  log::ScopedCapture capture;
  // With room for two, the second "a" is a hit and makes "b" the least recently used, so "c"
  // pushes out "b" and the next "a" hits again. Dropping the oldest inserted instead would prepare
  // five times, not four.
  for (auto* st : {"a", "b", "a", "c", "a", "b"}) {
    SqlWriter w = st[0] == 'a' ? SqlWriter("SELECT 1") : st[0] == 'b' ? SqlWriter("SELECT 2") : SqlWriter("SELECT 3");
    ASSERT_TRUE((*conn)->execute(w)) << st;
  }
  EXPECT_EQ((*conn)->cached_statements(), 2u);
  size_t prepared = 0;
  for (auto& e : capture.events_of(instrumentation_target))
    prepared += e.message == "Cache prepared statement for query";
  EXPECT_EQ(prepared, 4u);  // a, b, c; b again after c pushed it out
}

TEST_F(InstrumentedConnection, TheCacheKeepsABoundedLengthOfText) {
  auto conn = DbConnection::open(testing::schema_database("tvk_instrumented"));
  ASSERT_TRUE(conn);
  // A text of its own for each value, `length` bytes long.
  auto select = [&](int value, std::size_t length) {
    // The number inside the SQL comment makes each text distinct, and the padding that follows
    // belongs to the same comment, so the server ignores it.
    Statement statement{"SELECT $1::int4 -- " + std::to_string(value) + " ", {BindValue::int4(value)}};
    // `length` must be at least the size of the text so far, or the unsigned subtraction wraps.
    statement.sql.append(length - statement.sql.size(), 'x');
    auto got = (*conn)->execute(statement);
    ASSERT_TRUE(got) << got.error().message;
    auto read = RowReader(*got, 0).int4();
    EXPECT_TRUE(read && *read == value) << value;
  };
  auto prepared_on_the_server = [&] {
    auto got = load_rows(**conn, SqlWriter("SELECT count(*) FROM pg_prepared_statements"),
                         [](RowReader& r) { return r.int8(); });
    return got ? static_cast<std::size_t>(got->front()) : 0;
  };
  for (int i = 0; i < 100; ++i) select(i, longest_cached_statement / 2);
  EXPECT_LE((*conn)->cached_statement_bytes(), statement_cache_bytes);
  // Shows that the hundred statements really filled the cache; the upper bound alone would also
  // hold for a cache that keeps nothing.
  EXPECT_GE((*conn)->cached_statement_bytes(), statement_cache_bytes - longest_cached_statement);
  // Counted before the cache is asked, since the counting query runs on this same connection and
  // may itself be kept.
  const auto on_the_server = prepared_on_the_server();
  EXPECT_EQ(on_the_server, (*conn)->cached_statements());

  // Longer than a share of the cache: run, and run again, unkept.
  const auto kept = (*conn)->cached_statements();
  // One byte over the limit is the smallest text that must not be kept. The unchanged counts also
  // show that it pushed nothing out.
  for (int i = 0; i < 2; ++i) select(1000, longest_cached_statement + 1);
  EXPECT_EQ((*conn)->cached_statements(), kept);
  EXPECT_EQ(prepared_on_the_server(), kept);
}

TEST_F(InstrumentedConnection, TheSameTextWithOtherParameterTypesIsPreparedApart) {
  auto conn = DbConnection::open(testing::schema_database("tvk_instrumented"));
  ASSERT_TRUE(conn);
  SqlWriter small("SELECT ");
  small.bind(BindValue::int4(7));
  SqlWriter big("SELECT ");
  // Both texts read "SELECT $1" and differ only in parameter type. This value needs more than 32
  // bits, so it could not pass through the int4 statement.
  big.bind(BindValue::int8(1LL << 40));
  auto a = load_rows(**conn, small, [](RowReader& r) { return r.int4(); });
  auto b = load_rows(**conn, big, [](RowReader& r) { return r.int8(); });
  ASSERT_TRUE(a && b) << (a ? b.error().message : a.error().message);
  EXPECT_EQ(a->front(), 7);
  EXPECT_EQ(b->front(), 1LL << 40);
  EXPECT_EQ((*conn)->cached_statements(), 2u);
}

TEST_F(InstrumentedConnection, AFailedOpeningIsLoggedAndNamesItsKind) {
  // Captures from before the openings, as the events under test are logged while they fail.
  log::ScopedCapture capture;
  const std::string dead = "postgres://postgres@127.0.0.1:" + std::to_string(tvk::testing::free_tcp_port()) + "/x";
  auto refused = DbConnection::open(dead);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OpenError::Kind::ConnectFailed);
  EXPECT_TRUE(refused.error().text.ends_with("\n"));
  // The explicit length keeps the nul byte and the "b" after it. Eleven characters of scheme and
  // the "a" come first, so the nul is at position 12, counted from zero.
  auto nul = DbConnection::open(std::string("postgres://a\0b", 14));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text, "nul byte found in provided data at position: 12");
  auto events = capture.events_of(instrumentation_target);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].message, "Failed to establish connection");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"establish_connection"}));
}

}  // namespace
}  // namespace tvk::db
