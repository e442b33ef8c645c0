/*
 * Runs SQL over one libpq connection. Opening connects, sets the session's time zone and encoding,
 * and attaches an instrumentation object. A statement is then finished, looked up in the
 * prepared-statement cache or prepared, bound with binary parameters and run, its result returned
 * whole or handed over row by row; both ways share the cache and the wrapper that reports start
 * and finish. Transaction commands go as plain text, without preparation. Raw results are cleared
 * by hand until a QueryResult owns them, so an error text must be copied out before its result is
 * cleared.
 */
#include "database/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include "core/cancellation.h"
#include "helpers/log/utf8.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tvk::db {
namespace {

std::shared_mutex g_factory_mutex;
InstrumentationFactory g_factory = [] { return std::unique_ptr<ConnectionInstrumentation>(); };

std::unique_ptr<ConnectionInstrumentation> make_instrumentation() {
  std::shared_lock lock(g_factory_mutex);
  // Calling an empty std::function would throw, so an empty slot yields no instrumentation. The
  // factory runs under the shared lock and must not call set_instrumentation_factory, which waits
  // for that lock.
  return g_factory ? g_factory() : nullptr;
}

// Takes the place of libpq's default processor, which prints notices to stderr.
void discard_notice(void*, const char*) {}

// libpq's messages end with a line break; the database's own message comes without one.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string OpenError::debug() const {
  switch (kind) {
    case Kind::UrlContainsNul: return "UrlContainsNul(" + quoted(text) + ")";
    case Kind::ConnectFailed: return "ConnectFailed(" + quoted(text) + ")";
    case Kind::SessionSetupFailed: return "SessionSetupFailed(" + quoted(text) + ")";
  }
  return quoted(text);
}

void set_instrumentation_factory(InstrumentationFactory factory) {
  std::unique_lock lock(g_factory_mutex);
  g_factory = std::move(factory);
}

QueryResult& QueryResult::operator=(QueryResult&& other) noexcept {
  // Without this test a move onto itself would clear the result and then keep the dangling
  // pointer.
  if (this != &other) {
    if (result_) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}
QueryResult::~QueryResult() {
  if (result_) PQclear(result_);
}
int QueryResult::rows() const { return PQntuples(result_); }
int QueryResult::columns() const { return PQnfields(result_); }

Result<std::unique_ptr<DbConnection>, OpenError> DbConnection::open(const std::string& url) {
  // Made before connecting, so that a failed opening is reported as well.
  auto instrumentation = make_instrumentation();
  if (instrumentation) instrumentation->establish_started();

  auto opened = [&]() -> Result<std::unique_ptr<DbConnection>, OpenError> {
    // PQconnectdb reads a C string and would stop at the NUL, connecting with a shortened URL.
    if (const auto nul = url.find('\0'); nul != std::string::npos)
      return unexpected(OpenError{OpenError::Kind::UrlContainsNul,
                                  "nul byte found in provided data at position: " + std::to_string(nul)});
    PGconn* conn = PQconnectdb(url.c_str());
    // PQstatus reports a null handle as bad, so running out of memory ends up here too. A failed
    // handle still needs PQfinish, after its message has been copied.
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string text = conn ? replace_invalid_utf8(PQerrorMessage(conn)) : "out of memory";
      if (conn) PQfinish(conn);
      return unexpected(OpenError{OpenError::Kind::ConnectFailed, std::move(text)});
    }
    // From here the object owns the handle: an early return below closes it through the
    // destructor.
    std::unique_ptr<DbConnection> db(new DbConnection(conn));
    for (const char* setting : {"SET TIME ZONE 'UTC'", "SET CLIENT_ENCODING TO 'UTF8'"}) {
      PGresult* res = PQexec(conn, setting);
      if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        Error e = db->database_error(res);
        PQclear(res);
        return unexpected(OpenError{OpenError::Kind::SessionSetupFailed, e.message});
      }
      PQclear(res);
    }
    PQsetNoticeProcessor(conn, discard_notice, nullptr);
    return db;
  }();

  if (instrumentation) {
    instrumentation->establish_finished(opened ? std::nullopt : std::optional<std::string>(opened.error().debug()));
  }
  if (opened) (*opened)->instrumentation_ = std::move(instrumentation);
  return opened;
}

DbConnection::~DbConnection() {
  instrumentation_.reset();  // closes spans left open, before the handle goes
  PQfinish(conn_);
}

// Prefers the server's primary message, then the result's full text, then the connection's last
// error. The last is what remains when there is no result, as after a failed send.
Error DbConnection::database_error(const pg_result* result) const {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary) return Error::plain(replace_invalid_utf8(primary));
  std::string text = result ? PQresultErrorMessage(result) : "";
  if (text.empty()) text = PQerrorMessage(conn_);
  return Error::plain(trimmed(replace_invalid_utf8(text)));
}

// Lowering the capacity evicts nothing at once; the next newly cached statement trims the list.
void DbConnection::set_statement_cache_capacity(size_t capacity) { cache_capacity_ = capacity == 0 ? 1 : capacity; }

Result<std::string> DbConnection::prepared_name(const Statement& statement) {
  // Keyed by the text and the parameter types: a statement is prepared with both.
  std::string key = statement.sql;
  std::vector<Oid> types;
  types.reserve(statement.params.size());
  // Keeps text and types apart: without it, text "ab" with a type byte equal to "c" would share
  // its key with text "abc" without parameters.
  key += '\0';
  for (const auto& p : statement.params) {
    types.push_back(type_oid(p.type));
    key += static_cast<char>(p.type);
  }
  if (auto hit = cache_index_.find(key); hit != cache_index_.end()) {
    // Moves the entry to the front as most recently used. A splice keeps iterators and the key's
    // storage valid, so the index needs no update.
    cache_.splice(cache_.begin(), cache_, hit->second);
    return hit->second->name;
  }
  // The unnamed statement is replaced by the next one.
  const bool kept = key.size() <= longest_cached_statement;
  // Keys up to 4 MiB / 16 = 262,144 bytes get a name. The counter advances even if preparing
  // fails, so no name comes up twice in a session.
  std::string name = kept ? "tvk_" + std::to_string(next_statement_++) : std::string();
  PGresult* res = PQprepare(conn_, name.c_str(), statement.sql.c_str(), static_cast<int>(types.size()), types.data());
  if (PQresultStatus(res) != PGRES_COMMAND_OK) {
    Error e = database_error(res);
    PQclear(res);
    return unexpected(std::move(e));
  }
  PQclear(res);
  // An unnamed statement must be executed before the next one is prepared; it never enters the
  // cache or its byte count.
  if (!kept) return name;

  // Makes room before inserting: with capacity 2 and two entries, one goes. Since a kept key is at
  // most a sixteenth of the byte limit, it fits at the latest when the list is empty.
  while (!cache_.empty() && (cache_.size() >= cache_capacity_ || cache_bytes_ + key.size() > statement_cache_bytes)) {
    // The name is ours, never a request's value.
    const std::string deallocate = "DEALLOCATE " + cache_.back().name;
    PQclear(PQexec(conn_, deallocate.c_str()));
    cache_bytes_ -= cache_.back().key.size();
    // The index key is a view into the list entry's string, so the index entry has to go before
    // the list entry.
    cache_index_.erase(cache_.back().key);
    cache_.pop_back();
  }
  cache_bytes_ += key.size();
  cache_.push_front(CachedStatement{std::move(key), name});
  // The view must point at the key stored in the list; the local one has been moved from.
  cache_index_.emplace(cache_.front().key, cache_.begin());
  if (instrumentation_) instrumentation_->statement_cached(statement.sql);
  return name;
}

Result<QueryResult> DbConnection::execute(const SqlWriter& statement) {
  auto finished = statement.finish();
  if (!finished) return unexpected(finished.error());
  return execute(*finished);
}

template <class Run>
auto DbConnection::instrumented(const Statement& statement, Run run) {
  std::string debug;
  if (instrumentation_) {
    debug = statement.debug();
    instrumentation_->query_started(debug);
  }
  auto result = run();
  if (instrumentation_) {
    instrumentation_->query_finished(
        debug,
        result ? std::nullopt : std::optional<std::string>("DatabaseError(" + quoted(result.error().message) + ")"));
  }
  return result;
}

namespace {

// The statement's parameters as libpq takes them: binary, NULL for an absent value.
struct BoundParams {
  // Holds pointers into the statement's own bytes, so the statement must outlive this object and
  // stay unchanged. Format 1 marks a parameter as binary.
  explicit BoundParams(const Statement& statement)
      : count(static_cast<int>(statement.params.size())), values(count), lengths(count), formats(count, 1) {
    for (int i = 0; i < count; ++i) {
      const auto& bytes = statement.params[i].bytes;
      values[i] = bytes ? bytes->data() : nullptr;
      lengths[i] = bytes ? static_cast<int>(bytes->size()) : 0;
    }
  }
  // Declared first because the vectors below are sized from it during initialisation.
  int count;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
};

// The bytes of a result's first row (single-row mode gives one row a result).
size_t row_bytes(const PGresult* res) {
  if (PQntuples(res) == 0) return 0;
  size_t bytes = 0;
  for (int column = 0, columns = PQnfields(res); column < columns; ++column)
    bytes += static_cast<size_t>(PQgetlength(res, 0, column));
  return bytes;
}

bool has_rows_or_none(ExecStatusType status) {
  return status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE || status == PGRES_COMMAND_OK;
}

}  // namespace

Result<QueryResult> DbConnection::execute(const Statement& statement) {
  // Checked before the start event, so a cancelled call reports nothing to the instrumentation. A
  // statement already sent is not interrupted by this.
  if (current_work_cancelled()) return unexpected(Error::make(kCancelledWorkText));
  return instrumented(statement, [&]() -> Result<QueryResult> {
    auto name = prepared_name(statement);
    if (!name) return unexpected(name.error());
    const BoundParams p(statement);
    PGresult* res =
        PQexecPrepared(conn_, name->c_str(), p.count, p.values.data(), p.lengths.data(), p.formats.data(), 1);
    if (!has_rows_or_none(PQresultStatus(res))) {
      Error e = database_error(res);
      PQclear(res);
      return unexpected(std::move(e));
    }
    return QueryResult(res);
  });
}

Result<void> DbConnection::execute_each_row(const SqlWriter& statement, const RowTaker& take) {
  auto finished = statement.finish();
  if (!finished) return unexpected(finished.error());
  return execute_each_row(*finished, take);
}

Result<void> DbConnection::execute_each_row(const Statement& statement, const RowTaker& take) {
  if (current_work_cancelled()) return unexpected(Error::make(kCancelledWorkText));
  return instrumented(statement, [&]() -> Result<void> {
    auto name = prepared_name(statement);
    if (!name) return unexpected(name.error());
    const BoundParams p(statement);
    // A failed send leaves no result to read, so the error comes from the connection.
    if (!PQsendQueryPrepared(conn_, name->c_str(), p.count, p.values.data(), p.lengths.data(), p.formats.data(), 1)) {
      return unexpected(database_error(nullptr));
    }
    // Without single-row mode the rows come as one result, which is taken row by row all the same.
    PQsetSingleRowMode(conn_);
    bool taking = true;
    std::optional<Error> failed;
    // Every result is read, to the end of the statement, whatever happens to the rows.
    while (PGresult* res = PQgetResult(conn_)) {
      // Clears this result at the end of the pass, also on the continue below.
      const QueryResult result(res);
      largest_row_bytes_ = std::max(largest_row_bytes_, row_bytes(res));
      if (!has_rows_or_none(PQresultStatus(res))) {
        // Keeps the first error and reads on: libpq accepts no new command until PQgetResult has
        // returned null.
        if (!failed) failed = database_error(res);
        continue;
      }
      for (int row = 0, rows = result.rows(); taking && row < rows; ++row) taking = take(result, row);
    }
    if (failed) return unexpected(std::move(*failed));
    return {};
  });
}

// Sends the text alone, so the command must have no parameters. A statement that returns rows
// would count as failed, because its status is not PGRES_COMMAND_OK.
Result<void> DbConnection::command(const SqlWriter& sql) {
  auto statement = sql.finish();
  if (!statement) return unexpected(statement.error());
  return instrumented(*statement, [&]() -> Result<void> {
    PGresult* res = PQexec(conn_, statement->sql.c_str());
    const QueryResult owned(res);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) return unexpected(database_error(res));
    return {};
  });
}

Result<void> DbConnection::begin_read_snapshot() {
  // PostgreSQL takes the snapshot at the first query after BEGIN, not at BEGIN itself.
  return command(SqlWriter("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
}

Result<void> DbConnection::end_transaction() { return command(SqlWriter("COMMIT")); }

bool DbConnection::in_transaction() const {
  const auto state = PQtransactionStatus(conn_);
  // A broken connection reports an unknown state and gives false here, so this does not replace
  // is_usable.
  return state == PQTRANS_INTRANS || state == PQTRANS_ACTIVE || state == PQTRANS_INERROR;
}

bool DbConnection::in_error_state() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

bool DbConnection::is_usable() {
  // Takes in what has arrived without waiting: a server that went away has sent its last
  // message and closed the socket, which libpq notices on the read after that message.
  for (int reads = 0; reads < 4 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    // A timeout of 0 makes poll return at once. Nothing to read and a poll error both end the
    // loop, and the status below decides.
    if (fd.fd < 0 || ::poll(&fd, 1, 0) <= 0) break;
    if (!PQconsumeInput(conn_)) break;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

}  // namespace tvk::db
