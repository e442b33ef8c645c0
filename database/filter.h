#pragma once
// The parsed borehole filter as the filter translation reads it. Mirrors the filter document
// type of core/ field for field (variants in the same order) until the translation takes that
// type directly.

#include <string>
#include <variant>
#include <vector>

namespace tvk::db {

enum class ComparisonOperator { Equal, NotEqual, Greater, GreaterOrEqual, Less, LessOrEqual };
enum class StringOperator { Contains, Equals };
enum class Classification { Stratigraphy, Lithography };

struct Filter;

struct LengthFilter {
  double value = 0;
  ComparisonOperator op = ComparisonOperator::Equal;
};
struct LayerFilter {
  std::string search;
  Classification classification = Classification::Stratigraphy;
  StringOperator op = StringOperator::Contains;
  std::string lang_id;
};
struct BoreholeFilter {
  std::string search;
  StringOperator op = StringOperator::Contains;
  std::string lang_id;
};
struct AndFilter {
  std::vector<Filter> filters;
};
struct OrFilter {
  std::vector<Filter> filters;
};

struct Filter {
  std::variant<LengthFilter, LayerFilter, BoreholeFilter, AndFilter, OrFilter> node;
};

}  // namespace tvk::db
