/*
 * Joins SQL fragments whose parameters are kept apart from the text, each with the offset where
 * its number belongs. Numbers are written only in finish(), so fragments combine without
 * renumbering.
 */
#include "database/sql_writer.h"

#include <cassert>

namespace tvk::db {

SqlWriter& SqlWriter::append(const SqlWriter& fragment) {
  const size_t base = sql_.size();
  sql_ += fragment.sql_;
  // Offsets count from the fragment's start: offset 4 appended to 10 characters becomes 14.
  for (const auto& p : fragment.params_) params_.push_back(Param{base + p.offset, p.value});
  return *this;
}

SqlWriter& SqlWriter::append(SqlWriter&& fragment) {
  // An empty writer takes the fragment over whole; otherwise the text is copied and just the
  // values are moved.
  if (empty()) {
    *this = std::move(fragment);
    return *this;
  }
  const size_t base = sql_.size();
  sql_ += fragment.sql_;
  for (auto& p : fragment.params_) params_.push_back(Param{base + p.offset, std::move(p.value)});
  return *this;
}

Result<void> check_parameter_count(size_t count) {
  if (count <= max_statement_parameters) return {};
  return unexpected(Error::make("The statement would bind " + std::to_string(count) + " parameters, more than the " +
                                std::to_string(max_statement_parameters) + " that PostgreSQL accepts"));
}

Result<Statement> SqlWriter::finish() const {
  if (auto fits = check_parameter_count(params_.size()); !fits) return unexpected(std::move(fits).error());
  Statement st;
  st.sql.reserve(sql_.size() + params_.size() * 4);
  st.params.reserve(params_.size());
  size_t at = 0;
  // Relies on offsets in ascending order, which appending at the end preserves. Text "x = ANY()"
  // with offset 8 becomes "x = ANY($1)".
  for (size_t i = 0; i < params_.size(); ++i) {
    st.sql.append(sql_, at, params_[i].offset - at);
    st.sql += '$';
    st.sql += std::to_string(i + 1);
    at = params_[i].offset;
    st.params.push_back(params_[i].value);
  }
  st.sql.append(sql_, at);
  return st;
}

std::string Statement::debug() const {
  std::string out = "Query { sql: " + quoted(sql) + ", binds: [";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    out += params[i].debug();
  }
  return out + "] }";
}

namespace {

// Three parts give ((A AND B) AND C), and a single part comes back unwrapped. The parts get no
// parentheses of their own, and the list must not be empty.
SqlWriter fold(std::vector<SqlWriter> parts, SqlText op) {
  assert(!parts.empty());
  if (parts.size() == 1) return std::move(parts.front());
  SqlWriter out;
  for (size_t i = 1; i < parts.size(); ++i) out.text("(");
  out.append(std::move(parts[0]));
  for (size_t i = 1; i < parts.size(); ++i) out.text(op).append(std::move(parts[i])).text(")");
  return out;
}

}  // namespace

SqlWriter and_all(std::vector<SqlWriter> parts) { return fold(std::move(parts), " AND "); }
SqlWriter or_all(std::vector<SqlWriter> parts) { return fold(std::move(parts), " OR "); }

}  // namespace tvk::db
