#pragma once
// The one way SQL is written: literal text and typed parameters appended in order. The text
// can only come from string literals (checked at compile time), so no value of a request can
// ever reach the SQL text; every value becomes a numbered parameter instead.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "database/bind_value.h"

namespace tvk::db {

// SQL text that is a string literal of the program.
class SqlText {
 public:
  consteval SqlText(const char* text) : text_(text) {}  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// A table of the schema, written as a quoted identifier. Declared from literals only.
struct Table {
  consteval Table(const char* name_, const char* sql_) : name(name_), sql(sql_) {}
  std::string_view name;
  std::string_view sql;  // "name"
};

// A column of the schema, always written qualified by its table. Declared from literals only.
struct Column {
  consteval Column(const char* table_, const char* name_, const char* sql_) : table(table_), name(name_), sql(sql_) {}
  std::string_view table;
  std::string_view name;
  std::string_view sql;  // "table"."name"
};

// The most parameters the PostgreSQL protocol can carry in one statement.
inline constexpr size_t max_statement_parameters = 65535;

// Fails when a statement of `count` parameters could not be sent. finish() checks every
// statement; where a request's size gives the count, it is checked before any SQL is written.
Result<void> check_parameter_count(size_t count);

// A rendered statement: the SQL text with $1, $2, ... and the values in placeholder order.
struct Statement {
  std::string sql;
  std::vector<BindValue> params;

  // "Query { sql: \"...\", binds: [...] }", the form the statement log shows.
  std::string debug() const;
};

// Collects SQL text and parameters. A writer may hold a whole statement or one fragment of it
// (a condition built before the statement that contains it); appending a fragment keeps its
// parameters at their places, and numbers are given when the statement is finished, so the
// placeholders are always numbered in the order in which they appear in the text.
class SqlWriter {
 public:
  SqlWriter() = default;
  explicit SqlWriter(SqlText text) { this->text(text); }

  SqlWriter& text(SqlText text) {
    sql_ += text.view();
    return *this;
  }
  SqlWriter& table(const Table& t) {
    sql_ += t.sql;
    return *this;
  }
  SqlWriter& column(const Column& c) {
    sql_ += c.sql;
    return *this;
  }
  // Writes the placeholder of the next parameter and binds `value` to it.
  SqlWriter& bind(BindValue value) {
    params_.push_back(Param{sql_.size(), std::move(value)});
    return *this;
  }
  SqlWriter& append(const SqlWriter& fragment);
  SqlWriter& append(SqlWriter&& fragment);

  bool empty() const { return sql_.empty() && params_.empty(); }
  size_t parameter_count() const { return params_.size(); }

  // The statement with its placeholders numbered from $1; fails, before anything is sent, when
  // it would bind more parameters than PostgreSQL accepts.
  Result<Statement> finish() const;

 private:
  struct Param {
    size_t offset;  // where the placeholder stands in sql_
    BindValue value;
  };
  std::string sql_;  // the text without placeholders
  std::vector<Param> params_;
};

// "(" + a + " AND " + b + ")" folded from the left over all parts, written in one pass:
// three parts give ((a AND b) AND c). One part is returned unchanged; no part is an error of
// the caller (the filter translation handles empty lists itself).
SqlWriter and_all(std::vector<SqlWriter> parts);
SqlWriter or_all(std::vector<SqlWriter> parts);

}  // namespace tvk::db
