#pragma once
// Error reports whose cause is an operating-system error.

#include <source_location>
#include <string>
#include <system_error>

#include "core/error.h"

namespace tvk {

// The operating system's text for an error number, as "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// An error report with `message` and the operating-system error as its cause.
Error os_error(std::string message, int error_number, std::source_location loc = std::source_location::current());
Error os_error(std::string message, const std::error_code& ec,
               std::source_location loc = std::source_location::current());

// An error report with `message` and one cause text.
Error error_with_cause(std::string message, std::string cause,
                       std::source_location loc = std::source_location::current());

}  // namespace tvk
