#pragma once
// The parsed borehole filter, declared as core/ declares it (same namespace, names and fields),
// so that the filter translation compiles against either; core's header replaces this one.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tvk {

enum class ComparisonOperator : std::uint8_t { Equal, NotEqual, Greater, GreaterOrEqual, Less, LessOrEqual };
enum class StringOperator : std::uint8_t { Contains, Equals };
enum class Classification : std::uint8_t { Stratigraphy, Lithography };

struct Filter {
  struct Length {
    double value = 0.0;
    ComparisonOperator operator_ = ComparisonOperator::Equal;
  };
  struct Layer {
    std::string search;
    Classification classification = Classification::Stratigraphy;
    StringOperator operator_ = StringOperator::Contains;
    std::string lang_id;
  };
  struct Borehole {
    std::string search;
    StringOperator operator_ = StringOperator::Contains;
    std::string lang_id;
  };
  struct And {
    std::vector<Filter> filters;
  };
  struct Or {
    std::vector<Filter> filters;
  };
  std::variant<Length, Layer, Borehole, And, Or> node;
};

}  // namespace tvk
