#pragma once

#include <cstring>
#include <string>

namespace tvk::serving {

// An operating-system error as the server reports it: "{text} (os error {n})".
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tvk::serving
