#pragma once
// One PostgreSQL connection: opened with the session settings, statements prepared once per
// SQL text (a bounded cache, oldest use evicted first), parameters and results in binary format.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "database/instrumentation.h"
#include "database/sql_writer.h"

struct pg_conn;
struct pg_result;

namespace tvk::db {

struct OpenError {
  enum class Kind { UrlContainsNul, ConnectFailed, SessionSetupFailed };
  Kind kind;
  std::string text;  // what the error shows

  std::string debug() const;  // kind and text, for the log
};

// The process-wide factory slot: every opening takes its instrumentation object from it.
// It starts with a factory that yields none.
using InstrumentationFactory = std::function<std::unique_ptr<ConnectionInstrumentation>()>;
void set_instrumentation_factory(InstrumentationFactory factory);

// The rows of one executed statement, in binary format.
class QueryResult {
 public:
  explicit QueryResult(pg_result* result) : result_(result) {}
  QueryResult(QueryResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  QueryResult& operator=(QueryResult&& other) noexcept;
  ~QueryResult();

  int rows() const;
  int columns() const;
  const pg_result* get() const { return result_; }

 private:
  pg_result* result_;
};

inline constexpr size_t default_statement_cache_capacity = 256;
// A filter picks the length of its statement's text (4,096 members make 3 MB of it), so the cache
// keeps a bounded length of text too, and a statement longer than a share of it is prepared
// without a name each time it runs, never kept.
inline constexpr size_t statement_cache_bytes = size_t{4} << 20;
inline constexpr size_t longest_cached_statement = statement_cache_bytes / 16;
// A pooled connection that took a larger row is closed when it is given back, so that no idle
// connection keeps a large text's input buffer.
inline constexpr size_t largest_kept_row_bytes = size_t{1} << 20;

class DbConnection {
 public:
  // Connects with libpq, sets the time zone to UTC and the client encoding to UTF-8, and
  // silences the server's notices. Blocks the calling thread for the whole opening.
  static Result<std::unique_ptr<DbConnection>, OpenError> open(const std::string& url);

  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Prepares the statement (once per SQL text and parameter types while it stays cached; the
  // least recently used is deallocated when the cache is full in count or text), runs it with binary
  // parameters and asks for binary results. Failures carry the database's message.
  Result<QueryResult> execute(const Statement& statement);
  // The same for a statement under construction (it is finished first).
  Result<QueryResult> execute(const SqlWriter& statement);

  // Takes the rows of a statement, run as `execute` runs it, one by one as they arrive: the
  // caller's work on a row overlaps the database's work on the next ones, and the whole result
  // is never held. `take(result, row)` returns false to take no more: the rest is read and
  // dropped, so the connection stays usable. A database error, even one that comes after a
  // refused row, is the call's error.
  using RowTaker = std::function<bool(const QueryResult& result, int row)>;
  Result<void> execute_each_row(const Statement& statement, const RowTaker& take);
  Result<void> execute_each_row(const SqlWriter& statement, const RowTaker& take);

  // True while libpq still considers the connection established; reads what the server may
  // have sent meanwhile (without sending anything), so a closed server side is noticed.
  bool is_usable();
  // Opens a transaction whose statements all read one snapshot of the database and write nothing.
  // It is not cut short for a gone call, so that its end can be sent too.
  Result<void> begin_read_snapshot();
  // Ends the open transaction (nothing was written in it).
  Result<void> end_transaction();

  // The session's transaction state as libpq reports it. A connection left inside a transaction is
  // not reused.
  bool in_transaction() const;
  bool in_error_state() const;

  void set_statement_cache_capacity(size_t capacity);
  size_t cached_statements() const { return cache_.size(); }
  size_t cached_statement_bytes() const { return cache_bytes_; }
  // The largest row taken one by one (execute_each_row) since the connection opened: libpq's input
  // buffer grew to hold it and never shrinks, so the connection holds about that much while it lives.
  size_t largest_row_bytes() const { return largest_row_bytes_; }
  pg_conn* native() const { return conn_; }

 private:
  explicit DbConnection(pg_conn* conn) : conn_(conn) {}
  Result<std::string> prepared_name(const Statement& statement);
  // Runs `run` between the instrumentation's start and end events of the statement.
  template <class Run>
  auto instrumented(const Statement& statement, Run run);
  Error database_error(const pg_result* result) const;
  Result<void> command(const SqlWriter& sql);

  struct CachedStatement {
    std::string key;  // SQL text, NUL, one byte per parameter type
    std::string name;
  };
  pg_conn* conn_;
  std::list<CachedStatement> cache_;  // most recently used first
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> cache_index_;
  size_t cache_capacity_ = default_statement_cache_capacity;
  size_t cache_bytes_ = 0;  // of the keys
  std::uint64_t next_statement_ = 0;
  size_t largest_row_bytes_ = 0;
  std::unique_ptr<ConnectionInstrumentation> instrumentation_;
};

}  // namespace tvk::db
