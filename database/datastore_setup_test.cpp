/*
 * Checks create from the outside: which URLs it accepts, which reuse check and pool size follow,
 * and what a refusal says. The results are read back through the pool's settings and status, so no
 * database server is needed.
 */
#include "database/datastore_setup.h"

#include <gtest/gtest.h>

#include "helpers/runtime/processor_count.h"

namespace tvk::db {
namespace {

TEST(Create, ChecksTheUrlAndChoosesTheReuseCheck) {
  const auto de = *parse_language_id("de");
  struct Case {
    const char* url;
    std::optional<ReuseCheck> check;  // nullopt: refused
  };
  const Case cases[] = {
      {"postgresql://db.example.org/boreholes", ReuseCheck::TestStatement},
      {"postgres://user@localhost:5433/boreholes", ReuseCheck::StateOnly},
      {"postgres://localhost_fan:pw@db.example.org/x", ReuseCheck::StateOnly},
      {"postgres://u:p@db.example.org/localhost", ReuseCheck::StateOnly},
      {"postgres://127.0.0.1/x", ReuseCheck::TestStatement},
      {"Postgres://localhost/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto made = create(c.url, std::nullopt, std::nullopt, de, true, 8);
    ASSERT_EQ(made.has_value(), c.check.has_value()) << c.url;
    if (!made) {
      // The refused URLs in this table carry no password, so masking leaves them unchanged and the
      // raw URL can be compared.
      EXPECT_EQ(made.error().message, std::string("No matching database config found for ") + c.url);
      continue;
    }
    const auto& pool = *(*made)->pool;
    EXPECT_EQ(pool.settings().reuse_check, *c.check) << c.url;
    // Twice the 8 processors passed to create.
    EXPECT_EQ(pool.status().max_connections, 16u);
    EXPECT_EQ(pool.status().connections, 0u);  // nothing is opened at start-up
    EXPECT_TRUE((*made)->enforce_user_rights);
    EXPECT_EQ((*made)->default_locale.language, "de");
    EXPECT_FALSE((*made)->data_storage);
  }
}

TEST(Create, MasksThePasswordInTheRefusal) {
  auto refused = create("mysql://reader:s3cret@db:3306/x", std::nullopt, std::nullopt, *parse_language_id("de"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No matching database config found for mysql://reader:****@db:3306/x");
  EXPECT_EQ(mask_password("postgres://u@h/x"), "postgres://u@h/x");
  // The password runs from the first colon after the user to the @ before the host, so p:q is
  // masked whole and the @ in the query stays.
  EXPECT_EQ(mask_password("postgres://u:p:q@h/x?a=b@c"), "postgres://u:****@h/x?a=b@c");
  EXPECT_EQ(mask_password("host=x password=y"), "host=x password=****");
}

TEST(Create, PoolSizeFollowsTheProcessorsTheProcessMayUse) {
  EXPECT_GE(runtime::logical_processor_count(), 1u);
  auto made = create("postgres://h/x", "data", "textures", *parse_language_id("en"), false);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->pool->status().max_connections, 2u * runtime::logical_processor_count());
  EXPECT_EQ((*made)->data_storage, "data");
  EXPECT_EQ((*made)->texture_path, "textures");
}

}  // namespace
}  // namespace tvk::db
