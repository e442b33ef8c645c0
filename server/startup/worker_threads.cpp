/*
 * Turns the variable's text into a worker count or an error text. The checks run in order,
 * encoding, digits and size, then zero, and the first problem found decides the message.
 */
#include "server/startup/worker_threads.h"

#include <limits>

#include "helpers/log/utf8.h"
#include "helpers/runtime/processor_count.h"

namespace tvk::startup {

Result<std::size_t, std::string> worker_count(const std::optional<std::string>& value) {
  const std::string name = kWorkerThreadsVariable;
  if (!value) return runtime::logical_processor_count();
  if (!is_valid_utf8(*value)) return unexpected("\"" + name + "\" must be valid unicode");
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::string problem;
  std::size_t n = 0;
  // A lone "+" also leaves no digits but is not an empty value, so it gets the other text.
  if (digits.empty())
    problem = value->empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
  for (char c : digits) {
    if (c < '0' || c > '9') {
      problem = "invalid digit found in string";
      break;
    }
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before the multiplication so that n cannot wrap: n * 10 + d fits exactly when n is at
    // most (max - d) / 10.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) {
      problem = "number too large to fit in target type";
      break;
    }
    n = n * 10 + d;
  }
  if (!problem.empty())
    return unexpected("\"" + name + "\" must be an unsigned integer, error: " + problem + ", value: " + *value);
  if (n == 0) return unexpected("\"" + name + "\" cannot be set to 0");
  return n;
}

}  // namespace tvk::startup
