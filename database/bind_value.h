#pragma once
// Typed statement parameters in PostgreSQL's binary format. Every value a statement uses travels
// as one of these; the SQL text only holds its placeholder.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helpers/log/quoted.h"

namespace tvk::db {

using Oid = std::uint32_t;

// The built-in types the statements bind; their OIDs are fixed, so no catalogue lookup is made.
enum class SqlType : std::uint8_t { Text, TextArray, Float8, Int4, Int8, Bool };

Oid type_oid(SqlType type);
std::string_view type_name(SqlType type);

struct BindValue {
  SqlType type = SqlType::Text;
  // The value bytes, shared so that a value bound at several places exists once; null is SQL NULL.
  std::shared_ptr<const std::string> bytes;

  bool is_null() const { return bytes == nullptr; }

  static BindValue text(std::string value);
  static BindValue optional_text(const std::optional<std::string>& value);
  // One dimension, lower bound 1, no NULL elements, element type text; an empty list is an empty array.
  static BindValue text_array(std::span<const std::string> values);
  static BindValue float8(double value);
  static BindValue int4(std::int32_t value);
  static BindValue int8(std::int64_t value);
  static BindValue boolean(bool value);
  static BindValue null(SqlType type);

  // The value as the statement log shows it: texts quoted with escapes, arrays bracketed,
  // numbers in decimal, NULL as None.
  std::string debug() const;

  friend bool operator==(const BindValue& a, const BindValue& b) {
    return a.type == b.type && (a.bytes == b.bytes || (a.bytes && b.bytes && *a.bytes == *b.bytes));
  }
};

using tvk::quoted;  // a text in double quotes with backslash, quote and control characters escaped

}  // namespace tvk::db
