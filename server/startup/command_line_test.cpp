#include "server/startup/command_line.h"

#include <gtest/gtest.h>

namespace tvk::startup {
namespace {

const std::string kUsage = "\n\nUsage: srv [OPTIONS] --config <FILE>\n\nFor more information, try '--help'.\n";

std::variant<CommandLine, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/srv");
  return parse_command_line(args, "3.18.1", "3.18.1\nCommit hash: 0123456789ab");
}

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    std::optional<std::string> telemetry;
  };
  const std::optional<std::string> by_default = std::string(kDefaultTelemetry);
  const Case cases[] = {
      {{"-c", "server.toml"}, "server.toml", by_default},
      {{"--config", "server.toml"}, "server.toml", by_default},
      {{"--config=server.toml"}, "server.toml", by_default},
      {{"-cserver.toml"}, "server.toml", by_default},
      {{"-c=server.toml"}, "server.toml", by_default},
      {{"-c", "-"}, "-", by_default},
      {{"-t", "-c", "a.toml"}, "a.toml", std::nullopt},
      {{"-c", "a.toml", "-t="}, "a.toml", std::string()},
      {{"-t=file://C:/traces", "-c", "a"}, "a", std::string("file://C:/traces")},
      {{"-t=otlp://collector:4317", "-c", "a"}, "a", std::string("otlp://collector:4317")},
      {{"-t=otlp://", "-c", "a"}, "a", std::string("otlp://")},
      {{"-tc", "a"}, "a", std::nullopt},
      {{"-c", "a", "--"}, "a", by_default},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_EQ(r.index(), 0u) << c.args[0] << " " << std::get<1>(r).err;
    EXPECT_EQ(std::get<0>(r).config, c.config);
    EXPECT_EQ(std::get<0>(r).telemetry, c.telemetry) << c.args[0];
  }
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
  const std::string help =
      "The TVK Borehole Server\n\nUsage: srv [OPTIONS] --config <FILE>\n\nOptions:\n"
      "  -c, --config <FILE>\n"
      "  -t[=<TELEMETRY>]     Enable opentelemetry logging [default: otlp://localhost:4317]\n"
      "  -h, --help           Print help\n"
      "  -V, --version        Print version\n";
  const std::string refusal =
      ". Either try 'otlp://localhost:4317' or specify a logging directory with `file:///path/to/logging/directory`";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"-h"}, 0, help, ""},
      {{"--help", "--bogus"}, 0, help, ""},
      {{"-V"}, 0, "TVK-Borehole-Server 3.18.1\n", ""},
      {{"--version"}, 0, "TVK-Borehole-Server 3.18.1\nCommit hash: 0123456789ab\n", ""},
      {{},
       2,
       "",
       "error: the following required arguments were not provided:\n  --config <FILE>\n\n"
       "Usage: srv --config <FILE>\n\nFor more information, try '--help'.\n"},
      {{"-c"}, 2, "", "error: a value is required for '--config <FILE>' but none was supplied" + kUsage},
      {{"-c", "-t"}, 2, "", "error: a value is required for '--config <FILE>' but none was supplied" + kUsage},
      {{"-c", "a", "-c", "b"}, 2, "", "error: the argument '--config <FILE>' cannot be used multiple times" + kUsage},
      {{"-t", "-t", "-c", "a"}, 2, "", "error: the argument '-t[=<TELEMETRY>]' cannot be used multiple times" + kUsage},
      {{"-c", "a", "extra"}, 2, "", "error: unexpected argument 'extra' found" + kUsage},
      {{"-c", "a", "-t", "otlp://collector:4317"},
       2,
       "",
       "error: unexpected argument 'otlp://collector:4317' found" + kUsage},
      {{"-c", "a", "--telemetry=otlp://collector:4317"},
       2,
       "",
       "error: unexpected argument '--telemetry' found" + kUsage},
      {{"-x"}, 2, "", "error: unexpected argument '-x' found" + kUsage},
      {{"-c", "a", "--", "-V"}, 2, "", "error: unexpected argument '-V' found" + kUsage},
      {{"-c", "a", "-t=OTLP://collector:4317"},
       2,
       "",
       "error: invalid value 'OTLP://collector:4317' for '-t[=<TELEMETRY>]': Invalid telemetry specification: "
       "OTLP://collector:4317" +
           refusal + "\n\nFor more information, try '--help'.\n"},
      {{"-t=otlp:/", "-c", "a"},
       2,
       "",
       "error: invalid value 'otlp:/' for '-t[=<TELEMETRY>]': Invalid telemetry specification: otlp:/" + refusal +
           "\n\nFor more information, try '--help'.\n"},
      {{"-c", "a\xff"}, 2, "", "error: invalid UTF-8 was detected in one or more arguments" + kUsage},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_EQ(r.index(), 1u) << (c.args.empty() ? "" : c.args[0]);
    const auto& exit = std::get<1>(r);
    EXPECT_EQ(exit.code, c.code);
    EXPECT_EQ(exit.out, c.out);
    EXPECT_EQ(exit.err, c.err);
  }
}

}  // namespace
}  // namespace tvk::startup
