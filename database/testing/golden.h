#pragma once
// Test support: a finished statement as comparable text, its parameters as "type:value".

#include <string>
#include <vector>

#include "database/sql_writer.h"

namespace tvk::db::testing {

inline std::vector<std::string> params_of(const Statement& st) {
  std::vector<std::string> out;
  for (const auto& p : st.params) out.push_back(std::string(type_name(p.type)) + ":" + p.debug());
  return out;
}

// Repeats `item` n times (parameter lists with many equal entries).
inline std::vector<std::string> times(size_t n, const std::string& item) { return std::vector<std::string>(n, item); }

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tvk::db::testing
