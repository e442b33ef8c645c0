#include "server/startup/command_line.h"

#include "helpers/log/utf8.h"

namespace tvk::startup {
namespace {

constexpr std::string_view kConfigSpec = "--config <FILE>";
constexpr std::string_view kTelemetrySpec = "-t[=<TELEMETRY>]";

class Parser {
 public:
  Parser(const std::vector<std::string>& args, std::string_view version, std::string_view long_version)
      : args_(args), version_(version), long_version_(long_version) {
    if (!args.empty()) {
      bin_ = args[0];
      if (auto slash = bin_.find_last_of('/'); slash != std::string::npos) bin_ = bin_.substr(slash + 1);
    }
    if (bin_.empty()) bin_ = "tvk_borehole_server";
  }

  std::variant<CommandLine, CommandLineExit> run() {
    for (std::size_t i = 1; i < args_.size(); ++i)
      if (!is_valid_utf8(args_[i])) return usage_error("invalid UTF-8 was detected in one or more arguments");
    bool positional_only = false;
    for (i_ = 1; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      if (positional_only || arg == "-" || !arg.starts_with('-')) return unexpected(arg);
      if (arg == "--") {
        positional_only = true;
        continue;
      }
      std::optional<CommandLineExit> exit = arg.starts_with("--") ? long_option(arg) : short_cluster(arg);
      if (exit) return *exit;
    }
    if (!config_)
      return error("the following required arguments were not provided:\n  " + std::string(kConfigSpec),
                   "Usage: " + bin_ + " --config <FILE>");
    CommandLine result;
    result.config = *config_;
    result.telemetry = telemetry_given_ ? telemetry_ : std::optional<std::string>(std::string(kDefaultTelemetry));
    return result;
  }

 private:
  std::optional<CommandLineExit> long_option(const std::string& arg) {
    auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (name == "--help") return help();
    if (name == "--version")
      return CommandLineExit{0, std::string(kProgramName) + " " + std::string(long_version_) + "\n", ""};
    if (name != "--config") return unexpected(name);
    if (eq != std::string::npos) return set_config(arg.substr(eq + 1));
    return config_from_next();
  }

  std::optional<CommandLineExit> short_cluster(const std::string& arg) {
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (c == 'h') return help();
      if (c == 'V') return CommandLineExit{0, std::string(kProgramName) + " " + std::string(version_) + "\n", ""};
      if (c == 'c') {
        if (k + 1 < arg.size()) {
          auto value = arg.substr(k + 1);
          if (value.starts_with('=')) value.erase(0, 1);
          return set_config(value);
        }
        return config_from_next();
      }
      if (c == 't') {
        if (telemetry_given_)
          return error("the argument '" + std::string(kTelemetrySpec) + "' cannot be used multiple times");
        telemetry_given_ = true;
        if (k + 1 < arg.size() && arg[k + 1] == '=') {
          auto value = arg.substr(k + 2);
          auto checked = check_telemetry(value);
          if (checked.index() == 1)
            return error(
                "invalid value '" + value + "' for '" + std::string(kTelemetrySpec) + "': " + std::get<1>(checked), "");
          telemetry_ = value;
          return std::nullopt;
        }
        continue;  // -t without a value; the cluster may go on
      }
      return unexpected(std::string("-") + c);
    }
    return std::nullopt;
  }

  std::optional<CommandLineExit> config_from_next() {
    if (i_ + 1 >= args_.size() || (args_[i_ + 1].starts_with('-') && args_[i_ + 1] != "-"))
      return error("a value is required for '" + std::string(kConfigSpec) + "' but none was supplied");
    return set_config(args_[++i_]);
  }

  std::optional<CommandLineExit> set_config(std::string value) {
    if (config_) return error("the argument '" + std::string(kConfigSpec) + "' cannot be used multiple times");
    config_ = std::move(value);
    return std::nullopt;
  }

  CommandLineExit unexpected(const std::string& arg) const { return error("unexpected argument '" + arg + "' found"); }

  CommandLineExit usage_error(const std::string& message) const { return error(message); }

  // A usage error: the message, the usage line and the pointer to --help.
  CommandLineExit error(const std::string& message, std::optional<std::string> usage = std::nullopt) const {
    std::string text = "error: " + message + "\n\n";
    const std::string line = usage ? *usage : "Usage: " + bin_ + " [OPTIONS] --config <FILE>";
    if (!line.empty()) text += line + "\n\n";
    text += "For more information, try '--help'.\n";
    return CommandLineExit{2, "", text};
  }

  CommandLineExit help() const {
    std::string text = "The TVK Borehole Server\n\nUsage: " + bin_ + " [OPTIONS] --config <FILE>\n\nOptions:\n";
    text += "  -c, --config <FILE>\n";
    text += "  -t[=<TELEMETRY>]     Enable opentelemetry logging [default: " + std::string(kDefaultTelemetry) + "]\n";
    text += "  -h, --help           Print help\n";
    text += "  -V, --version        Print version\n";
    return CommandLineExit{0, text, ""};
  }

  const std::vector<std::string>& args_;
  std::string_view version_, long_version_;
  std::string bin_;
  std::size_t i_ = 1;
  std::optional<std::string> config_;
  bool telemetry_given_ = false;
  std::optional<std::string> telemetry_;
};

}  // namespace

std::variant<std::string, std::string> check_telemetry(std::string_view value) {
  if (value.empty() || value.starts_with("otlp://") || value.starts_with("file://"))
    return std::variant<std::string, std::string>(std::in_place_index<0>, value);
  return std::variant<std::string, std::string>(
      std::in_place_index<1>, "Invalid telemetry specification: " + std::string(value) + ". Either try '" +
                                  std::string(kDefaultTelemetry) +
                                  "' or specify a logging directory with `file:///path/to/logging/directory`");
}

std::variant<CommandLine, CommandLineExit> parse_command_line(const std::vector<std::string>& args,
                                                              std::string_view version, std::string_view long_version) {
  return Parser(args, version, long_version).run();
}

}  // namespace tvk::startup
