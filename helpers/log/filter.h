#pragma once
// The log filter: comma-separated directives, each `level`, `target` or `target=level`.
// A target matches itself and the targets below it (whole `::` segments); the directive with
// the longest matching target wins, a bare level covers every other target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/log/log.h"

namespace tvk::log {

class Filter {
 public:
  // A filter that enables `level` and above everywhere.
  static Filter at_least(Level level);
  // Nothing when the text is not a valid filter. A text without directives enables ERROR.
  static std::optional<Filter> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty for a bare level
    std::size_t segments;        // number of `::` segments of target
    std::optional<Level> level;  // nothing: off
  };
  std::vector<Directive> directives_;  // most specific first
  std::optional<Level> default_level_;
  std::optional<Level> most_verbose_;  // fast rejection
};

}  // namespace tvk::log
