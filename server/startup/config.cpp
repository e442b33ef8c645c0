#include "server/startup/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/os_error.h"
#include "helpers/log/console.h"
#include "helpers/log/utf8.h"
#include "server/startup/toml_report.h"

namespace tvk::startup {
namespace {

// An error found while reading the tables: where, and what.
struct ReadError {
  toml::source_region where;
  std::string message;
};
using Read = std::optional<ReadError>;  // nothing: fine

TextPlace place_of(const toml::source_region& r) {
  const std::size_t line = r.begin.line ? r.begin.line : 1;
  const std::size_t column = r.begin.column ? r.begin.column : 1;
  std::size_t width = 1;
  if (r.end.line == r.begin.line && r.end.column > r.begin.column)
    width = r.end.column - r.begin.column;
  else if (r.end.line > r.begin.line)
    width = static_cast<std::size_t>(-1);  // to the end of the line
  return {line, column, width};
}

// The found value as the type errors name it.
std::string unexpected_text(const toml::node& node) {
  std::string out;
  switch (node.type()) {
    case toml::node_type::string:
      out = "string ";
      log::append_value(out, std::string(*node.as_string()));
      return out;
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      out = "floating point `";
      log::append_value(out, node.as_floating_point()->get());
      return out + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (node.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables, dates and times
  }
}

ReadError type_error(const toml::node& node, std::string_view expected) {
  return {node.source(), "invalid type: " + unexpected_text(node) + ", expected " + std::string(expected)};
}

Read read_string(const toml::node& node, std::optional<std::string>& out, std::string_view expected = "a string") {
  auto* s = node.as_string();
  if (!s) return type_error(node, expected);
  out = s->get();
  return std::nullopt;
}

Read read_path(const toml::node& node, std::optional<std::filesystem::path>& out) {
  std::optional<std::string> text;
  if (auto e = read_string(node, text, "path string")) return e;
  out = std::filesystem::path(*text);
  return std::nullopt;
}

Read read_port(const toml::node& node, std::optional<std::uint16_t>& out) {
  auto* i = node.as_integer();
  if (!i) return type_error(node, "u16");
  const auto v = i->get();
  if (v < 0 || v > 65535)
    return ReadError{node.source(), "invalid value: integer `" + std::to_string(v) + "`, expected u16"};
  out = static_cast<std::uint16_t>(v);
  return std::nullopt;
}

Read read_bool(const toml::node& node, bool& out) {
  auto* b = node.as_boolean();
  if (!b) return type_error(node, "a boolean");
  out = b->get();
  return std::nullopt;
}

Read read_locale(const toml::node& node, std::optional<LanguageId>& out) {
  std::optional<std::string> text;
  if (auto e = read_string(node, text, "a valid Unicode Language or Locale Identifier")) return e;
  auto parsed = parse_language_id(*text);
  if (!parsed) return ReadError{node.source(), std::string(language_id_error_text(parsed.error()))};
  // A language identifier has no extensions: the first one is a subtag out of place.
  if (!parsed->extensions.empty())
    return ReadError{node.source(), std::string(language_id_error_text(LanguageIdError::InvalidSubtag))};
  out = std::move(*parsed);
  return std::nullopt;
}

// One key of a record: its name, whether it is required, and how its value is read.
struct KeySpec {
  std::string_view name;
  bool required;
  std::function<Read(const toml::node&)> read;
};

// Reads a table: keys in byte-wise order (the table is sorted), unknown keys skipped, then the
// first missing required key in declared order.
Read read_table(const toml::node& node, std::string_view record, const std::vector<KeySpec>& keys) {
  auto* table = node.as_table();
  if (!table) return type_error(node, "struct " + std::string(record));
  for (const auto& [key, value] : *table) {
    for (const auto& spec : keys)
      if (spec.name == key.str())
        if (auto e = spec.read(value)) return e;
  }
  for (const auto& spec : keys)
    if (spec.required && !table->contains(spec.name))
      return ReadError{table->source(), "missing field `" + std::string(spec.name) + "`"};
  return std::nullopt;
}

Read read_config(const toml::table& root, Config& config) {
  std::optional<std::filesystem::path> cert, key;
  std::optional<std::string> url;
  auto& server = config.server;
  auto& env = config.environment;
  const std::vector<KeySpec> database_keys{{"url", true, [&](const toml::node& n) { return read_string(n, url); }}};
  const std::vector<KeySpec> server_keys{
      {"ip", false, [&](const toml::node& n) { return read_string(n, server.ip); }},
      {"port", false, [&](const toml::node& n) { return read_port(n, server.port); }},
      {"cert_path", true, [&](const toml::node& n) { return read_path(n, cert); }},
      {"key_path", true, [&](const toml::node& n) { return read_path(n, key); }},
      {"enforce_user_rights", false, [&](const toml::node& n) { return read_bool(n, server.enforce_user_rights); }},
  };
  const std::vector<KeySpec> env_keys{
      {"gdal_data", false, [&](const toml::node& n) { return read_string(n, env.gdal_data); }},
      {"grid_path", false, [&](const toml::node& n) { return read_string(n, env.grid_path); }},
      {"data_storage", false, [&](const toml::node& n) { return read_string(n, env.data_storage); }},
      {"texture_path", false, [&](const toml::node& n) { return read_string(n, env.texture_path); }},
      {"default_locale", false, [&](const toml::node& n) { return read_locale(n, env.default_locale); }},
      {"internal_gdal_path", false, [&](const toml::node& n) { return read_string(n, env.internal_gdal_path); }},
  };
  const std::vector<KeySpec> root_keys{
      {"database", true, [&](const toml::node& n) { return read_table(n, "DatabaseConfig", database_keys); }},
      {"server", true, [&](const toml::node& n) { return read_table(n, "ServerConfig", server_keys); }},
      {"environment", false, [&](const toml::node& n) { return read_table(n, "EnvConfig", env_keys); }},
  };
  if (auto e = read_table(root, "Config", root_keys)) {
    // A key missing at the root is reported at the beginning of the file.
    const auto& r = root.source();
    if (e->where.begin == r.begin && e->where.end == r.end) e->where = toml::source_region{{1, 1}, {1, 2}, nullptr};
    return e;
  }
  config.database.url = std::move(*url);
  server.cert_path = std::move(*cert);
  server.key_path = std::move(*key);
  return std::nullopt;
}

// The reader's own text for a syntax error; a second definition is a "duplicate key".
std::string syntax_message(std::string_view description) {
  constexpr std::string_view redefine = "cannot redefine existing ";
  if (auto at = description.find(redefine); at != std::string_view::npos) {
    auto open = description.find('\'', at);
    auto close = open == std::string_view::npos ? open : description.find('\'', open + 1);
    if (close != std::string_view::npos)
      return "duplicate key `" + std::string(description.substr(open + 1, close - open - 1)) + "`";
    return "duplicate key";
  }
  return std::string(description);
}

}  // namespace

Result<Config> parse_config(std::string_view text) {
  if (!is_valid_utf8(text)) return unexpected(Error::plain("stream did not contain valid UTF-8"));
  toml::table root;
  try {
    root = toml::parse(text, std::string_view{"config"});
  } catch (const toml::parse_error& e) {
    auto place = place_of(e.source());
    place.width = 1;
    return unexpected(Error::plain(toml_report(text, place, syntax_message(e.description()))));
  }
  Config config;
  if (auto e = read_config(root, config))
    return unexpected(Error::plain(toml_report(text, place_of(e->where), e->message)));
  return config;
}

Result<Config> load_config(const std::string& path) {
  auto read_failed = [](int err) { return unexpected(Error::plain(os_error_text(err))); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failed(errno);
  std::string text;
  char buf[65536];
  while (true) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return read_failed(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_config(text);
}

}  // namespace tvk::startup
