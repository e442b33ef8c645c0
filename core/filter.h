#pragma once
// The borehole filter that clients send as JSON in `filter_json`: a small expression tree whose
// leaves test a borehole's total length, its layers' translated names or its own translated names.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace tvk {

// JSON names, in this order: "=", "!=", ">", ">=", "<", "<=".
enum class ComparisonOperator : std::uint8_t { Equal, NotEqual, Greater, GreaterOrEqual, Less, LessOrEqual };
// "contains": the name includes the search text; "equals": the name is the search text.
enum class StringOperator : std::uint8_t { Contains, Equals };
// "stratigraphy" or "lithography" (the layer's lithology; the JSON name is spelled so).
enum class Classification : std::uint8_t { Stratigraphy, Lithography };

// `operator` is a C++ keyword: the fields of that name are `operator_`.
struct Filter {
  struct Length {
    double value = 0.0;
    ComparisonOperator operator_ = ComparisonOperator::Equal;
    bool operator==(const Length&) const = default;
  };
  struct Layer {
    std::string search;
    Classification classification = Classification::Stratigraphy;
    StringOperator operator_ = StringOperator::Contains;
    std::string lang_id;
    bool operator==(const Layer&) const = default;
  };
  struct Borehole {
    std::string search;
    StringOperator operator_ = StringOperator::Contains;
    std::string lang_id;
    bool operator==(const Borehole&) const = default;
  };
  struct And {
    std::vector<Filter> filters;
    bool operator==(const And&) const;
  };
  struct Or {
    std::vector<Filter> filters;
    bool operator==(const Or&) const;
  };

  // The variant's index is the number that names it in nested filters (0 Length ... 4 Or).
  std::variant<Length, Layer, Borehole, And, Or> node;

  bool operator==(const Filter&) const = default;
};

inline bool Filter::And::operator==(const And& other) const { return filters == other.filters; }
inline bool Filter::Or::operator==(const Or& other) const { return filters == other.filters; }

// Reads a filter document, in the object form ({"type": "Length", "value": 5, "operator": "<"})
// or the positional form (["Length", 5, "<"]). On a refusal the error's message describes the
// first fault met; faults of the JSON text end with " at line L column C".
Result<Filter> parse_filter_json(std::string_view text);

}  // namespace tvk
