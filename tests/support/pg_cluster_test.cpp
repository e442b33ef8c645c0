#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace tvk::testing {
namespace {

TEST(PgCluster, AnswersAQueryThroughLibpq) {
  auto& cluster = shared_pg_cluster();
  PGconn* conn = PQconnectdb(cluster.url().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* res = PQexec(conn, "SELECT 40 + 2, current_setting('server_encoding')");
  ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(res, 0, 0), "42");
  EXPECT_STREQ(PQgetvalue(res, 0, 1), "UTF8");
  PQclear(res);
  PQfinish(conn);
}

}  // namespace
}  // namespace tvk::testing
