#pragma once
// Reading the SDK's environment variables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvk::telemetry {

// The variable's value; nothing when it is not set (a variable set to the empty text is set).
std::optional<std::string> env(const char* name);
// The variable as an unsigned number; nothing when it is unset or not a number.
std::optional<std::uint64_t> env_unsigned(const char* name);
// The first of the two variables that is set.
std::optional<std::string> env_either(const char* first, const char* second);

// "key1=value1,key2=value2": keys and values trimmed, values percent-decoded; entries without "="
// or with an empty key are left out.
std::vector<std::pair<std::string, std::string>> parse_key_value_list(std::string_view text);

}  // namespace tvk::telemetry
