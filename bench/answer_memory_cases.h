#pragma once
// The cases of the answer-memory bench: calls whose answer a client can make large, the database
// each runs over, and how those databases are made.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/pg_cluster.h"

namespace tvk::bench {

struct Call {
  std::string method;
  std::string request;  // encoded
};

struct Case {
  std::string name;      // the call and its size
  std::string database;  // one of those make_case_database makes
  Call measured;
  Call warm_up;  // a small call of the same method over the same kind of data
  int at_once = 1;
  bool own_connections = false;           // the calls at once each on a connection of its own
  std::string half{};                     // the case of half this size: the ratio of their times is shown
  std::chrono::milliseconds deadline{0};  // the run's deadline unless set
  bool settles = false;                   // the resident set is read again some seconds after the calls
};

std::vector<Case> answer_memory_cases();

// The database `name` of the cases, on the cluster.
void make_case_database(const testing::PgCluster& pg, const std::string& name);

// The LAS text of 50,000 depth steps that the databases "logs" and "wide" keep, and its curve.
const std::string& common_las_text();
extern const char* const kCommonCurve;

}  // namespace tvk::bench
