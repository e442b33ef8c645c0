#pragma once
// The datastore's seam to PostgreSQL: a pool of connections, statements with typed binary
// parameters and binary result rows. Every statement of the datastore goes through this header.

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tvk::datastore::port {

// One statement parameter: its type OID and its value in binary format (nullopt for NULL).
struct Param {
  Oid type = 0;
  std::optional<std::string> bytes;
};

Param text(std::string_view value);
Param optional_text(const std::optional<std::string>& value);
Param text_array(const std::vector<std::string>& values);
Param int4(std::int32_t value);
Param int8(std::int64_t value);
Param float8(double value);
Param boolean(bool value);
Param null_float8();

// SQL text with its parameters; bind() writes the next "$n" and keeps the value in step.
class Sql {
 public:
  Sql& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  Sql& bind(Param p);

  const std::string& text() const noexcept { return text_; }
  const std::vector<Param>& params() const noexcept { return params_; }

 private:
  std::string text_;
  std::vector<Param> params_;
};

// The rows of one statement, binary format, read by position.
class Rows {
 public:
  explicit Rows(PGresult* r) : result_(r, &PQclear) {}
  int size() const { return PQntuples(result_.get()); }
  int columns() const { return PQnfields(result_.get()); }
  bool is_null(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }

  Result<std::string> text(int row, int col) const;
  Result<double> float8(int row, int col) const;
  Result<std::int32_t> int4(int row, int col) const;
  Result<std::int64_t> int8(int row, int col) const;
  Result<std::optional<std::string>> optional_text(int row, int col) const;
  Result<std::optional<double>> optional_float8(int row, int col) const;
  // The raw bytes of a column (nullopt for NULL), e.g. jsonb with its version byte.
  std::optional<std::string_view> raw(int row, int col) const;

 private:
  Result<std::uint64_t> fixed_width(int row, int col, int width, const char* what) const;
  std::shared_ptr<PGresult> result_;
};

class Connection {
 public:
  explicit Connection(PGconn* c) : conn_(c) {}
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Rows> query(const Sql& sql);
  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

 private:
  PGconn* conn_;
};

class Pool;

// A connection taken from the pool; dropping it gives it back (or closes it when broken).
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> c) : pool_(pool), conn_(std::move(c)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  // Work on the connection ended abnormally: it is closed instead of reused.
  void mark_broken() { broken_ = true; }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
  bool broken_ = false;
};

// At most `max_size` connections, callers served in arrival order, no time-outs; a connection
// is opened when none is idle.
class Pool {
 public:
  Pool(std::string url, std::size_t max_size) : url_(std::move(url)), max_size_(max_size) {}
  Result<Lease> take();

 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> c, bool broken);
  Result<std::unique_ptr<Connection>> open_connection();

  std::string url_;
  std::size_t max_size_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Connection>> idle_;
  std::size_t out_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tvk::datastore::port
