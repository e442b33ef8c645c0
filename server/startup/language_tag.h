#pragma once
// The check of a configured language identifier (language, script, region, variants, joined by
// "-" only; no extensions).

#include <string>
#include <string_view>

#include "core/error.h"

namespace tvk::server {

// The identifier as written, or the parser's message.
Result<std::string, std::string> parse_language_tag(std::string_view text);

}  // namespace tvk::server
