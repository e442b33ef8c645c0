#pragma once
// How the process reports an error value: "Error: " with the message, the "Caused by:" chain and
// the "Location:" of the report, and a stop with a message (exit code 101).

#include <source_location>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tvk::startup {

// The text after "Error: " (without the final line break).
std::string format_error_report(const Error& error);

// The report of a stop: thread, place and message, then a note on backtraces.
std::string format_stop_report(std::string_view message, const std::source_location& where);

}  // namespace tvk::startup
