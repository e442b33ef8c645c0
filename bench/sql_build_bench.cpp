// How long building a statement takes before it is sent: the filter translation and the
// rendering of the borehole list with rights, for filters of growing size.
#include <benchmark/benchmark.h>

#include "database/conditions.h"
#include "database/filter_translation.h"
#include "database/statements.h"

namespace {

using namespace tvk;
using namespace tvk::db;

// An Or of `n` members cycling through the leaf kinds, with an And nested every fourth member.
Filter mixed_filter(int n) {
  std::vector<Filter> members;
  for (int i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0: members.push_back(Filter{Filter::Length{double(i), ComparisonOperator::GreaterOrEqual}}); break;
      case 1: members.push_back(Filter{Filter::Borehole{"name", StringOperator::Contains, "en-GB"}}); break;
      case 2:
        members.push_back(Filter{Filter::Layer{"sand", Classification::Lithography, StringOperator::Equals, "de-CH"}});
        break;
      default: {
        std::vector<Filter> inner;
        inner.push_back(Filter{Filter::Length{1, ComparisonOperator::Less}});
        inner.push_back(Filter{Filter::Layer{"x", Classification::Stratigraphy, StringOperator::Contains, "fr"}});
        members.push_back(Filter{Filter::And{std::move(inner)}});
      }
    }
  }
  return Filter{Filter::Or{std::move(members)}};
}

void BM_FilteredBoreholeStatement(benchmark::State& state) {
  const Filter filter = mixed_filter(static_cast<int>(state.range(0)));
  const LanguageId de = *parse_language_id("de");
  const UserRights rights{"alice", {"g1", "g2", "g3"}, "web"};
  size_t bytes = 0;
  for (auto _ : state) {
    auto condition = filter_to_expression(filter, de);
    auto statement = boreholes_statement(rights_predicate(true, rights), std::move(*condition)).finish();
    bytes = statement->sql.size();
    benchmark::DoNotOptimize(statement);
  }
  state.counters["sql_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FilteredBoreholeStatement)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);

void BM_LayerStatement(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < state.range(0); ++i) ids.push_back("BH-" + std::to_string(i));
  for (auto _ : state) {
    auto statement = layers_statement(layers_of_boreholes_condition(ids)).finish();
    benchmark::DoNotOptimize(statement);
  }
}
BENCHMARK(BM_LayerStatement)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
