/*
 * Sends statements to PostgreSQL through libpq and decodes the rows, with values in binary format
 * both ways. Each parameter carries its type OID and its encoded bytes, and the statement numbers
 * the placeholders as parameters are bound. Row readers check for NULL, and for the width of
 * numbers, before they decode. Connections come from a pool that serves callers by ticket; a lease
 * returns its connection when destroyed, so the pool must outlive its leases.
 */
#include "server/db_datastore/db_port.h"

#include <bit>
#include <cstring>

namespace tvk::datastore::port {
namespace {

constexpr Oid kBool = 16, kInt8 = 20, kInt4 = 23, kText = 25, kFloat8 = 701, kTextArray = 1009;

// Appends the most significant byte first, the order of PostgreSQL's binary format: a 32-bit 258
// becomes 00 00 01 02.
template <class T>
void put_be(std::string& out, T value) {
  auto u = std::bit_cast<std::make_unsigned_t<T>>(value);
  for (int i = sizeof(T) - 1; i >= 0; --i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
void put_be_u32(std::string& out, std::uint32_t v) { put_be(out, static_cast<std::int32_t>(v)); }

template <class U>
U get_be(const char* p) {
  U v = 0;
  // The cast to unsigned char prevents sign extension: a byte 0xff would otherwise set all the
  // higher bits of the result.
  for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | static_cast<unsigned char>(p[i]));
  return v;
}

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

Error null_error() { return Error::make("Unexpected null for non-null column"); }

}  // namespace

Param text(std::string_view value) { return Param{kText, std::string(value)}; }
Param optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : Param{kText, std::nullopt};
}
// The header is five 32-bit words, then each element is its byte length followed by its bytes. A
// list holding just "ab" takes 20 + 4 + 2 = 26 bytes; an empty list is one dimension of length 0.
Param text_array(const std::vector<std::string>& values) {
  std::string b;
  put_be_u32(b, 1);      // dimensions
  put_be_u32(b, 0);      // no NULL elements
  put_be_u32(b, kText);  // element type
  put_be_u32(b, static_cast<std::uint32_t>(values.size()));
  put_be_u32(b, 1);  // lower bound
  for (const auto& v : values) {
    put_be_u32(b, static_cast<std::uint32_t>(v.size()));
    b += v;
  }
  return Param{kTextArray, std::move(b)};
}
Param int4(std::int32_t value) {
  std::string b;
  put_be(b, value);
  return Param{kInt4, std::move(b)};
}
Param int8(std::int64_t value) {
  std::string b;
  put_be(b, value);
  return Param{kInt8, std::move(b)};
}
Param float8(double value) {
  std::string b;
  put_be(b, std::bit_cast<std::int64_t>(value));
  return Param{kFloat8, std::move(b)};
}
Param boolean(bool value) { return Param{kBool, std::string(1, value ? '\1' : '\0')}; }
Param null_float8() { return Param{kFloat8, std::nullopt}; }

Sql& Sql::bind(Param p) {
  // Stored first, so that the new size is the placeholder's number: PostgreSQL counts from $1.
  params_.push_back(std::move(p));
  text_ += '$';
  text_ += std::to_string(params_.size());
  return *this;
}

Result<std::string> Rows::text(int row, int col) const {
  if (is_null(row, col)) return unexpected(null_error());
  return std::string(PQgetvalue(result_.get(), row, col), PQgetlength(result_.get(), row, col));
}
// A 4-byte value comes back zero-extended, and int4 narrows it again before reading the sign: -1
// arrives as 0xffffffff, is 4294967295 here and -1 again there.
Result<std::uint64_t> Rows::fixed_width(int row, int col, int width, const char* what) const {
  if (is_null(row, col)) return unexpected(null_error());
  if (PQgetlength(result_.get(), row, col) != width) {
    return unexpected(Error::make("Error deserializing field '" + std::string(PQfname(result_.get(), col)) +
                                  "': expected " + std::to_string(width) + " bytes for " + what));
  }
  const char* p = PQgetvalue(result_.get(), row, col);
  return width == 4 ? get_be<std::uint32_t>(p) : get_be<std::uint64_t>(p);
}
Result<double> Rows::float8(int row, int col) const {
  auto v = fixed_width(row, col, 8, "a 64-bit float");
  if (!v) return unexpected(std::move(v).error());
  return std::bit_cast<double>(*v);
}
Result<std::int32_t> Rows::int4(int row, int col) const {
  auto v = fixed_width(row, col, 4, "a 32-bit integer");
  if (!v) return unexpected(std::move(v).error());
  return std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}
Result<std::int64_t> Rows::int8(int row, int col) const {
  auto v = fixed_width(row, col, 8, "a 64-bit integer");
  if (!v) return unexpected(std::move(v).error());
  return std::bit_cast<std::int64_t>(*v);
}
Result<std::optional<std::string>> Rows::optional_text(int row, int col) const {
  if (is_null(row, col)) return std::optional<std::string>{};
  auto v = text(row, col);
  if (!v) return unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}
Result<std::optional<double>> Rows::optional_float8(int row, int col) const {
  if (is_null(row, col)) return std::optional<double>{};
  auto v = float8(row, col);
  if (!v) return unexpected(v.error());
  return std::optional<double>(*v);
}
// The view points into the result's own memory, so it is valid only while this Rows or a copy of
// it lives.
std::optional<std::string_view> Rows::raw(int row, int col) const {
  if (is_null(row, col)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, col), PQgetlength(result_.get(), row, col));
}

Result<Rows> Connection::query(const Sql& sql) {
  const auto& params = sql.params();
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats(params.size(), 1);
  for (const auto& p : params) {
    types.push_back(p.type);
    // A null pointer means SQL NULL, while an empty text has a non-null pointer and length 0. The
    // pointers borrow from `sql`, which must stay unchanged until the call returns.
    values.push_back(p.bytes ? p.bytes->data() : nullptr);
    lengths.push_back(p.bytes ? static_cast<int>(p.bytes->size()) : 0);
  }
  PGresult* r = PQexecParams(conn_, sql.text().c_str(), static_cast<int>(params.size()), types.data(),
                             values.data(), lengths.data(), formats.data(), 1);
  auto status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    // libpq returns no result at all when it runs out of memory, for example; the message is then
    // on the connection. It is copied before PQclear frees the result.
    std::string message = r ? trimmed(PQresultErrorMessage(r)) : trimmed(PQerrorMessage(conn_));
    PQclear(r);
    return unexpected(Error::make(message));
  }
  return Rows(r);
}

Lease::~Lease() {
  // A moved-from lease has a null connection, so only the last holder gives it back.
  if (pool_ && conn_) pool_->give_back(std::move(conn_), broken_);
}

Result<std::unique_ptr<Connection>> Pool::open_connection() {
  PGconn* c = PQconnectdb(url_.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string message = trimmed(PQerrorMessage(c));
    // libpq wants PQfinish even after a failed connect, to free the object.
    PQfinish(c);
    return unexpected(Error::make(message));
  }
  auto conn = std::make_unique<Connection>(c);
  // Both settings last for the session, so they are made once here and hold for each reuse. If one
  // fails, `conn` closes the connection on return.
  for (const char* setting : {"SET TIME ZONE 'UTC'", "SET CLIENT_ENCODING TO 'UTF8'"}) {
    PGresult* r = PQexec(c, setting);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string message = ok ? std::string() : trimmed(PQresultErrorMessage(r));
    PQclear(r);
    if (!ok) return unexpected(Error::make(message));
  }
  return conn;
}

Result<Lease> Pool::take() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  // With a maximum of 2 and both out, tickets 5 and 6 wait; a return wakes both, but only 5 equals
  // serving_ and goes on.
  cv_.wait(lock, [&] { return ticket == serving_ && (!idle_.empty() || out_ < max_size_); });
  ++serving_;
  // The place is counted before the lock is released for connecting, so that other callers cannot
  // exceed the maximum meanwhile.
  ++out_;
  while (!idle_.empty()) {
    auto c = std::move(idle_.front());
    idle_.pop_front();
    if (c->healthy()) {
      // serving_ has moved on, so the next ticket may be able to go at once; without this wake-up
      // it could sleep until a connection is returned.
      cv_.notify_all();
      return Lease(this, std::move(c));
    }
  }
  cv_.notify_all();
  // Connecting can block for long, and others must be able to take and return connections
  // meanwhile.
  lock.unlock();
  auto opened = open_connection();
  if (!opened) {
    lock.lock();
    // No connection came of it, so the place is given up again for the next waiter.
    --out_;
    cv_.notify_all();
    return unexpected(opened.error());
  }
  return Lease(this, std::move(*opened));
}

void Pool::give_back(std::unique_ptr<Connection> c, bool broken) {
  {
    std::lock_guard lock(mutex_);
    --out_;
    if (!broken) idle_.push_back(std::move(c));
  }
  // All are woken because only the caller whose ticket is up can proceed; waking a single one
  // might pick another, which would go back to sleep.
  cv_.notify_all();
  // A broken connection closes here, outside the lock.
}

}  // namespace tvk::datastore::port
