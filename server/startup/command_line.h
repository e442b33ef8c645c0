#pragma once
// The command line: `-c/--config FILE` (required) and `-t[=TELEMETRY]`, plus help and version.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tvk::startup {

inline constexpr std::string_view kProgramName = "TVK-Borehole-Server";
inline constexpr std::string_view kDefaultTelemetry = "otlp://localhost:4317";

struct CommandLine {
  std::string config;
  // Nothing when -t was given without a value; the default collector when -t is absent.
  std::optional<std::string> telemetry;
};

// Parsing ended the run: help or version (code 0, text for stdout) or a usage error (code 2,
// text for stderr).
struct CommandLineExit {
  int code;
  std::string out;
  std::string err;
};

// `args` are the process's arguments, the program name first.
std::variant<CommandLine, CommandLineExit> parse_command_line(const std::vector<std::string>& args,
                                                              std::string_view version, std::string_view long_version);

// The check every -t value passes: the value itself, or the reason it is refused.
std::variant<std::string, std::string> check_telemetry(std::string_view value);

}  // namespace tvk::startup
