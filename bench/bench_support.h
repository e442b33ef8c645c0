#pragma once
// What the benchmarks over a test cluster share: files, failures, medians, and a statement sent
// through libpq with the binary parameters the server would bind.

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/bind_value.h"
#include "database/sql_writer.h"

namespace tvk::bench {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sends the statement with binary parameters and binary results; the caller clears the result.
inline PGresult* exec_binary(PGconn* conn, const db::SqlWriter& statement) {
  auto sql = statement.finish();
  if (!sql) fail(sql.error().message);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : sql->params) {
    types.push_back(db::type_oid(p.type));
    values.push_back(p.bytes ? p.bytes->data() : nullptr);
    lengths.push_back(p.bytes ? static_cast<int>(p.bytes->size()) : 0);
    formats.push_back(1);
  }
  PGresult* r = PQexecParams(conn, sql->sql.c_str(), static_cast<int>(types.size()), types.data(), values.data(),
                             lengths.data(), formats.data(), 1);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) fail(PQresultErrorMessage(r));
  return r;
}

}  // namespace tvk::bench
