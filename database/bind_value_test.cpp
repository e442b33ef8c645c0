/*
 * Pins down the exact bytes, type OIDs and log texts of bound values, then how SqlWriter numbers
 * placeholders, limits their count and nests conditions. The expected bytes are written as hex so
 * that the byte order is visible.
 */
#include "database/bind_value.h"

#include <gtest/gtest.h>

#include "database/sql_writer.h"

namespace tvk::db {
namespace {

// Only for values that are not NULL, since it reads the bytes. Taking them as unsigned keeps both
// digit indexes within 0 to 15.
std::string hex(const BindValue& v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : *v.bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(BindValue, BinaryEncodingsAndTypeOids) {
  struct Case {
    BindValue value;
    Oid oid;
    const char* bytes;
    const char* debug;
  };
  // The second text is one character in two bytes; its length word must therefore say 2.
  const std::vector<std::string> two = {"ab", "\xc3\xa9"};
  // clang-format off
  const Case cases[] = {
      {BindValue::text("a%_\"é"), 25, "61255f22c3a9", "\"a%_\\\"é\""},
      {BindValue::text_array(two), 1009,
       "00000001" "00000000" "00000019" "00000002" "00000001" "00000002" "6162" "00000002" "c3a9", "[\"ab\", \"é\"]"},
      {BindValue::text_array({}), 1009, "00000001" "00000000" "00000019" "00000000" "00000001", "[]"},
      {BindValue::float8(-1.5), 701, "bff8000000000000", "-1.5"},
      {BindValue::int4(-2), 23, "fffffffe", "-2"},
      {BindValue::int8(1000), 20, "00000000000003e8", "1000"},
      {BindValue::boolean(true), 16, "01", "true"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(type_oid(c.value.type), c.oid) << c.debug;
    EXPECT_EQ(hex(c.value), c.bytes) << c.debug;
    EXPECT_EQ(c.value.debug(), c.debug);
  }
}

// NULL carries no bytes, so the type is all that tells the server what the parameter is.
TEST(BindValue, NullsKeepTheirDeclaredType) {
  auto web = BindValue::optional_text(std::nullopt);
  EXPECT_TRUE(web.is_null());
  EXPECT_EQ(type_oid(web.type), 25u);
  auto placeholder = BindValue::null(SqlType::Float8);
  EXPECT_EQ(type_oid(placeholder.type), 701u);
  EXPECT_EQ(placeholder.debug(), "None");
  EXPECT_EQ(BindValue::optional_text("w").debug(), "\"w\"");
}

TEST(SqlWriter, NumbersPlaceholdersInTextOrderAcrossAppendedFragments) {
  SqlWriter inner;
  inner.text("(B = ").bind(BindValue::int4(2)).text(")");
  SqlWriter w("SELECT ");
  // `inner` goes in twice, first as a copy and then moved. Its placeholder, $1 on its own, becomes
  // $2 and then $3, and its value is listed once for each.
  w.bind(BindValue::int4(1)).text(" WHERE ").append(inner).text(" AND ").append(std::move(inner));
  auto st = w.finish();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->sql, "SELECT $1 WHERE (B = $2) AND (B = $3)");
  ASSERT_EQ(st->params.size(), 3u);
  EXPECT_EQ(st->debug(), "Query { sql: \"SELECT $1 WHERE (B = $2) AND (B = $3)\", binds: [1, 2, 2] }");
}

TEST(SqlWriter, RefusesMoreParametersThanTheProtocolCarries) {
  SqlWriter ok;
  for (size_t i = 0; i < max_statement_parameters; ++i) ok.bind(BindValue::int4(1));
  EXPECT_TRUE(ok.finish());
  // The limit itself still passes. The writer keeps its parameters after finish(), so one more
  // bind makes 65536.
  ok.bind(BindValue::int4(1));
  auto refused = ok.finish();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The statement would bind 65536 parameters, more than the 65535 that PostgreSQL accepts");
}

TEST(SqlWriter, FoldsAndOrFromTheLeft) {
  auto part = [](SqlText t) { return SqlWriter(t); };
  std::vector<SqlWriter> three;
  three.push_back(part("a"));
  three.push_back(part("b"));
  three.push_back(part("c"));
  EXPECT_EQ(and_all(std::move(three)).finish()->sql, "((a AND b) AND c)");
  // A single part comes back without added parentheses.
  std::vector<SqlWriter> one;
  one.push_back(part("a"));
  EXPECT_EQ(or_all(std::move(one)).finish()->sql, "a");
}

}  // namespace
}  // namespace tvk::db
