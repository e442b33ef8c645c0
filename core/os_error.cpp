/*
 * Builds error reports that carry the underlying failure as a cause beneath the caller's message;
 * both os_error forms end in error_with_cause and pass the caller's source location along.
 */
#include "core/os_error.h"

#include <cstring>

namespace tvk {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Error error_with_cause(std::string message, std::string cause, std::source_location loc) {
  Error e = Error::make(std::move(message), loc);
  e.causes.push_back(std::move(cause));
  return e;
}

Error os_error(std::string message, int error_number, std::source_location loc) {
  return error_with_cause(std::move(message), os_error_text(error_number), loc);
}

Error os_error(std::string message, const std::error_code& ec, std::source_location loc) {
  // Other categories number their errors in their own way, so strerror would describe the wrong
  // failure.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error(std::move(message), ec.value(), loc);
  return error_with_cause(std::move(message), ec.message(), loc);
}

}  // namespace tvk
