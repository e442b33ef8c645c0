#pragma once
// The server's version and the identifier of the build it came from.

#include <string>
#include <string_view>

namespace tvk::startup {

inline constexpr std::string_view kVersion = "3.18.1";

// The first 12 characters of the git commit the program was built from (12 zeros outside git).
std::string_view build_id();

// "3.18.1", a line break, "Commit hash: " and the build identifier.
std::string long_version();

}  // namespace tvk::startup
