/*
 * Encodes statement parameters into the bytes PostgreSQL expects in binary format and turns them
 * back into text for the log. Each factory writes its value in network byte order and hands the
 * bytes to one shared, immutable string together with the type. The type must stay with the bytes,
 * since it alone tells the log text how to read them and gives the OID to declare.
 */
#include "database/bind_value.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "helpers/log/quoted.h"

namespace tvk::db {
namespace {

// Starts with the highest byte. The shift is signed so that the loop can end once it falls below
// 0.
void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void put_be64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
// The caller makes sure that `at + width` lies within the bytes. The cast to unsigned char keeps a
// byte such as 0xff from being widened to a negative number that would overwrite the higher bits.
std::uint64_t get_be(std::string_view bytes, size_t at, size_t width) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

BindValue make(SqlType type, std::string bytes) {
  return BindValue{type, std::make_shared<const std::string>(std::move(bytes))};
}

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

Oid type_oid(SqlType type) {
  switch (type) {
    case SqlType::Text: return 25;
    case SqlType::TextArray: return 1009;
    case SqlType::Float8: return 701;
    case SqlType::Int4: return 23;
    case SqlType::Int8: return 20;
    case SqlType::Bool: return 16;
  }
  // Reached only by a value outside the enumeration; 0 is PostgreSQL's invalid OID.
  return 0;
}

std::string_view type_name(SqlType type) {
  switch (type) {
    case SqlType::Text: return "text";
    case SqlType::TextArray: return "text[]";
    case SqlType::Float8: return "double precision";
    case SqlType::Int4: return "integer";
    case SqlType::Int8: return "bigint";
    case SqlType::Bool: return "boolean";
  }
  return "?";
}

BindValue BindValue::text(std::string value) { return make(SqlType::Text, std::move(value)); }

// A missing text still becomes a value of type text, so the parameter's declared type does not
// depend on whether it is set.
BindValue BindValue::optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : null(SqlType::Text);
}

BindValue BindValue::text_array(std::span<const std::string> values) {
  std::string out;
  // The header is five words of 4 bytes, and each element adds a length word: "ab" and "é" need 20
  // + 6 + 6 = 32 bytes.
  size_t total = 20;
  for (const auto& v : values) total += 4 + v.size();
  out.reserve(total);
  put_be32(out, 1);  // dimensions
  put_be32(out, 0);  // flags: no NULL elements
  put_be32(out, type_oid(SqlType::Text));
  put_be32(out, static_cast<std::uint32_t>(values.size()));
  put_be32(out, 1);  // lower bound
  for (const auto& v : values) {
    put_be32(out, static_cast<std::uint32_t>(v.size()));
    out += v;
  }
  return make(SqlType::TextArray, std::move(out));
}

// The bits are copied, not converted to an integer, so the value arrives exactly as it is.
BindValue BindValue::float8(double value) {
  std::string out;
  put_be64(out, std::bit_cast<std::uint64_t>(value));
  return make(SqlType::Float8, std::move(out));
}

BindValue BindValue::int4(std::int32_t value) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(value));
  return make(SqlType::Int4, std::move(out));
}

BindValue BindValue::int8(std::int64_t value) {
  std::string out;
  put_be64(out, static_cast<std::uint64_t>(value));
  return make(SqlType::Int8, std::move(out));
}

BindValue BindValue::boolean(bool value) { return make(SqlType::Bool, std::string(1, value ? '\1' : '\0')); }

BindValue BindValue::null(SqlType type) { return BindValue{type, nullptr}; }

std::string BindValue::debug() const {
  // Must come first, as everything below reads the bytes.
  if (!bytes) return "None";
  const std::string& b = *bytes;
  switch (type) {
    case SqlType::Text: return quoted(b);
    case SqlType::TextArray: {
      std::string out = "[";
      // Relies on the layout that text_array writes: the element count is the fourth word, at byte
      // 12, and the first element's length is at byte 20.
      const std::uint64_t count = get_be(b, 12, 4);
      size_t at = 20;
      for (std::uint64_t i = 0; i < count; ++i) {
        const size_t len = get_be(b, at, 4);
        if (i) out += ", ";
        out += quoted(std::string_view(b).substr(at + 4, len));
        at += 4 + len;
      }
      return out + "]";
    }
    case SqlType::Float8: return shortest(std::bit_cast<double>(get_be(b, 0, 8)));
    case SqlType::Int4: return std::to_string(static_cast<std::int32_t>(get_be(b, 0, 4)));
    case SqlType::Int8: return std::to_string(static_cast<std::int64_t>(get_be(b, 0, 8)));
    case SqlType::Bool: return b[0] ? "true" : "false";
  }
  return "?";
}

}  // namespace tvk::db
