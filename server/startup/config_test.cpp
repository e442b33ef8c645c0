/*
 * Checks what parse_config and load_config give back: the fields filled from a good text, and the
 * wording and position of the report for a bad one. The tests share two small valid tables as
 * strings and join them with further lines, so the line numbers in the expected reports follow
 * from the order of joining. Success cases stop on a failed parse before reading a field; failure
 * cases run from one table of inputs and expected reports. Two paths that cannot be read as files
 * cover the operating system's errors.
 */
#include "server/startup/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace tvk::startup {
namespace {

const std::string kDatabase = "[database]\nurl = \"postgres://localhost/tvk\"\n";
const std::string kServer = "[server]\ncert_path = \"c.pem\"\nkey_path = \"k.pem\"\n";

TEST(Config, LoadsTheTablesInAnyForm) {
  auto minimal = parse_config(kDatabase + kServer);
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->database.url, "postgres://localhost/tvk");
  EXPECT_EQ(minimal->server.cert_path, "c.pem");
  EXPECT_EQ(minimal->server.key_path, "k.pem");
  // Absent keys stay empty here rather than taking "::" and 50066; listen_address puts those in
  // later.
  EXPECT_FALSE(minimal->server.ip);
  EXPECT_FALSE(minimal->server.port);
  EXPECT_FALSE(minimal->server.enforce_user_rights);
  EXPECT_FALSE(minimal->environment.default_locale);
  EXPECT_FALSE(minimal->environment.internal_gdal_path);

  // Gives every setting once, with port at the top of its range. `Port`, `extra`, `unknown` and
  // the table `other` are not settings and must neither fail the parse nor change a value: `Port =
  // 1` leaves port at 65535, so names match by case.
  auto full = parse_config(kDatabase +
                           "[server]\nip = \"\"\nport = 65535\ncert_path = \"c\"\nkey_path = \"k\"\n"
                           "enforce_user_rights = true\nPort = 1\nextra = { nested = [1, 2] }\n"
                           "[environment]\ngdal_data = \"g\"\ngrid_path = \"gp\"\ndata_storage = \"ds\"\n"
                           "texture_path = \"tp\"\ndefault_locale = \"de-CH\"\ninternal_gdal_path = \"ig\"\n"
                           "unknown = 1979-05-27\n[other]\nx = 1\n");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->server.ip, "");  // present and empty, not "::"
  EXPECT_EQ(full->server.port, 65535);
  EXPECT_TRUE(full->server.enforce_user_rights);
  EXPECT_EQ(full->environment.gdal_data, "g");
  EXPECT_EQ(full->environment.grid_path, "gp");
  EXPECT_EQ(full->environment.data_storage, "ds");
  EXPECT_EQ(full->environment.texture_path, "tp");
  ASSERT_TRUE(full->environment.default_locale);
  EXPECT_EQ(full->environment.default_locale->to_string(), "de-CH");
  EXPECT_EQ(full->environment.internal_gdal_path, "ig");

  // The dotted keys have to come before kDatabase: after its header they would land inside the
  // database table, as database.server.port.
  auto dotted = parse_config("server.port = 7\nserver.cert_path = \"c\"\nserver.key_path = \"k\"\n" + kDatabase);
  ASSERT_TRUE(dotted) << dotted.error().message;
  EXPECT_EQ(dotted->server.port, 7);
  auto inline_tables = parse_config(
      "database = { url = \"postgres://x\" }\nserver = { cert_path = \"c\", key_path = \"k\", port = 0 }\n");
  ASSERT_TRUE(inline_tables) << inline_tables.error().message;
  // Zero is a port that was given, so the optional holds 0 and is not empty.
  EXPECT_EQ(inline_tables->server.port, 0);
  EXPECT_TRUE(parse_config(kDatabase + kServer + "[environment]\n"));
}

TEST(Config, ErrorReports) {
  // Exact compares the whole report. Prefix pins only the position and the quoted line; Suffix
  // pins the last line and the opening words, leaving the position free.
  enum Match { Exact, Prefix, Suffix };
  struct Case {
    std::string text;
    std::string report;
    Match match = Exact;
  };
  const Case cases[] = {
      {"", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `database`\n"},
      {"# only a comment\n",
       "TOML parse error at line 1, column 1\n  |\n1 | # only a comment\n  | ^\nmissing field `database`\n"},
      {kDatabase, "TOML parse error at line 1, column 1\n  |\n1 | [database]\n  | ^\nmissing field `server`\n"},
      {kDatabase + "[server]\ncert_path = \"c\"\n",
       "TOML parse error at line 3, column 1\n  |\n3 | [server]\n  | ^^^^^^^^\nmissing field `key_path`\n"},
      {"[database]\n" + kServer,
       "TOML parse error at line 1, column 1\n  |\n1 | [database]\n  | ^^^^^^^^^^\nmissing field `url`\n"},
      {kDatabase + "[server]\ncert_path = \"c\"\nkey_path = \"k\"\nip = \"::\"\nport = 65536\n",
       "TOML parse error at line 7, column 8\n  |\n7 | port = 65536\n  |        ^^^^^\n"
       "invalid value: integer `65536`, expected u16\n"},
      {kDatabase + kServer + "port = -1\n",
       "TOML parse error at line 6, column 8\n  |\n6 | port = -1\n  |        ^^\ninvalid value: integer `-1`, expected "
       "u16\n"},
      {kDatabase + kServer + "port = \"50066\"\n",
       "TOML parse error at line 6, column 8\n  |\n6 | port = \"50066\"\n  |        ^^^^^^^\n"
       "invalid type: string \"50066\", expected u16\n"},
      {kDatabase + kServer + "port = 5.0\n",
       "TOML parse error at line 6, column 8\n  |\n6 | port = 5.0\n  |        ^^^\n"
       "invalid type: floating point `5.0`, expected u16\n"},
      {kDatabase + kServer + "enforce_user_rights = \"true\"\n",
       "TOML parse error at line 6, column 23\n  |\n6 | enforce_user_rights = \"true\"\n  |                       "
       "^^^^^^\n"
       "invalid type: string \"true\", expected a boolean\n"},
      {kDatabase + "[server]\ncert_path = 5\nkey_path = \"k\"\n",
       "TOML parse error at line 4, column 13\n  |\n4 | cert_path = 5\n  |             ^\n"
       "invalid type: integer `5`, expected path string\n"},
      {"server = 5\n" + kDatabase,
       "TOML parse error at line 1, column 10\n  |\n1 | server = 5\n  |          ^\n"
       "invalid type: integer `5`, expected struct ServerConfig\n"},
      {kDatabase + "[[server]]\ncert_path = \"c\"\n",
       "TOML parse error at line 3, column 1\n  |\n3 | [[server]]\n  | ^^^^^^^^^^\ninvalid type: sequence, expected "
       "struct ServerConfig\n"},
      {"database = [1]\n" + kServer,
       "TOML parse error at line 1, column 12\n  |\n1 | database = [1]\n  |            ^^^\n"
       "invalid type: sequence, expected struct DatabaseConfig\n"},
      {kDatabase + kServer + "ip = true\n",
       "TOML parse error at line 6, column 6\n  |\n6 | ip = true\n  |      ^^^^\ninvalid type: boolean `true`, "
       "expected a string\n"},
      // Keys are read in byte-wise order: ip before port, whatever the file order.
      {kDatabase + kServer + "port = 70000\nip = 1\n",
       "TOML parse error at line 7, column 6\n  |\n7 | ip = 1\n  |      ^\ninvalid type: integer `1`, expected a "
       "string\n"},
      // Tables too: database before environment before server.
      {kDatabase + kServer + "port = 70000\n[environment]\ngrid_path = 1\n",
       "TOML parse error at line 8, column 13\n  |\n8 | grid_path = 1\n  |             ^\n"
       "invalid type: integer `1`, expected a string\n"},
      {kDatabase + kServer + "[environment]\ndefault_locale = \"de_CH\"\n",
       "TOML parse error at line 7, column 18\n  |\n7 | default_locale = \"de_CH\"\n  |                  ^^^^^^^\n"
       "The given language subtag is invalid\n"},
      {kDatabase + kServer + "[environment]\ndefault_locale = \"de-u-nu-latn\"\n",
       "TOML parse error at line 7, column 18\n  |\n7 | default_locale = \"de-u-nu-latn\"\n  |                  "
       "^^^^^^^^^^^^^^\n"
       "Invalid subtag\n"},
      {kDatabase + kServer + "[environment]\ndefault_locale = 1\n",
       "TOML parse error at line 7, column 18\n  |\n7 | default_locale = 1\n  |                  ^\n"
       "invalid type: integer `1`, expected a valid Unicode Language or Locale Identifier\n"},
      // Columns count characters, not bytes.
      {kDatabase + kServer + "[environment]\ntexture_path = \"ä\"\ngdal_data = 1\n",
       "TOML parse error at line 8, column 13\n  |\n8 | gdal_data = 1\n  |             ^\n"
       "invalid type: integer `1`, expected a string\n"},
      {kDatabase + "[server]\nip = \"ä\", port = 1\n",
       "TOML parse error at line 4, column 9\n  |\n4 | ip = \"ä\", port = 1\n  |         ^\n", Prefix},
      {kDatabase + kServer + "port = 1\nport = 2\n", "duplicate key `port`\n", Suffix},
      {kDatabase + kServer + "[server]\n", "duplicate key `server`\n", Suffix},
      {"a = \"\xe4x\"\n", "stream did not contain valid UTF-8"},
  };
  // The text itself is the failure message, so a broken case can be told from its neighbours.
  // ASSERT_FALSE ends the test at the first text that parses, as there is then no error to read.
  for (const auto& c : cases) {
    auto r = parse_config(c.text);
    ASSERT_FALSE(r) << c.text;
    const auto& report = r.error().message;
    switch (c.match) {
      case Exact: EXPECT_EQ(report, c.report) << c.text; break;
      case Prefix: EXPECT_TRUE(report.starts_with(c.report)) << report; break;  // the reader words syntax errors
      case Suffix:
        EXPECT_TRUE(report.starts_with("TOML parse error at line ")) << report;
        EXPECT_TRUE(report.ends_with(c.report)) << report;
        break;
    }
  }
}

// The expected numbers are Linux's: ENOENT is 2 and EISDIR is 21.
TEST(Config, FileErrorsCarryTheOperatingSystemText) {
  auto missing = load_config("/nonexistent/server.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // A directory can be opened for reading on Linux; it is the read that fails, with EISDIR.
  auto directory = load_config("/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tvk::startup
