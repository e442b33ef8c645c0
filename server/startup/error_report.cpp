/*
 * Builds the text for an error value and the text for a stop. An error is laid out as message,
 * then causes, then location, and the last two are left out when the error has none. Both
 * functions only build and return a string; printing it is left to the caller.
 */
#include "server/startup/error_report.h"

#include <unistd.h>

namespace tvk::startup {
namespace {

// Continuation lines of a numbered cause are indented by six spaces; empty lines stay empty.
void append_indented(std::string& out, std::string_view text, std::string_view continuation) {
  bool first = true;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The break goes before each line but the first, so a text ending in a line break keeps it.
    if (!first) {
      out.push_back('\n');
      if (!line.empty()) out += continuation;
    }
    out += line;
    first = false;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = error.message;
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    const bool numbered = error.causes.size() > 1;
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      out.push_back('\n');
      if (numbered) {
        std::string number = std::to_string(i);
        // Right-aligns the number in four columns; with ": " that makes the six columns by which
        // continuation lines are indented, as in "   0: " and "  10: ".
        out += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + ": ";
        append_indented(out, error.causes[i], "      ");
      } else {
        out += "    ";
        append_indented(out, error.causes[i], "    ");
      }
    }
  }
  if (error.location) {
    out += "\n\nLocation:\n    ";
    out += error.location->file_name();
    out += ":" + std::to_string(error.location->line()) + ":" + std::to_string(error.location->column());
  }
  return out;
}

std::string format_stop_report(std::string_view message, const std::source_location& where) {
  return "thread 'main' (" + std::to_string(::gettid()) + ") stopped at " + where.file_name() + ":" +
         std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" + std::string(message) +
         "\nnote: no backtrace is recorded; run the server under a debugger to get one\n";
}

}  // namespace tvk::startup
