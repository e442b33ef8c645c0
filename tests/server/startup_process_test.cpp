// The server program run as a real process: command lines, configuration files and start-up
// failures, each with its exit code and exact output.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/server/child_process.h"
#include "tests/support/self_signed.h"

namespace tvk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kServer = TVK_SERVER_EXE;

// A scratch directory with a certificate, its key and a configuration file.
class StartupProcess : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test's name, so tests running at the same time
  // in different processes do not share files. proj_dir_ must be set before config() is called,
  // because config() copies its current value into the file.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tvk-startup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    proj_dir_ = path("proj");
    auto cert = make_self_signed("EC");
    write_file(path("cert.pem"), cert.cert_pem);
    write_file(path("key.pem"), cert.key_pem);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A configuration whose server table holds `server_keys` besides the two TLS paths.
  std::string config(const std::string& server_keys, const std::string& url = "postgres://u:pw@localhost/tvk",
                     const std::string& cert = "", const std::string& key = "") {
    // The counter gives each call its own file, so one test can hold several configurations at
    // once: the first is server-1.toml, the next server-2.toml.
    const std::string file = path("server-" + std::to_string(++configs_) + ".toml");
    write_file(file, "[database]\nurl = \"" + url + "\"\n\n[server]\ncert_path = \"" +
                         (cert.empty() ? path("cert.pem") : cert) + "\"\nkey_path = \"" +
                         (key.empty() ? path("key.pem") : key) + "\"\n" + server_keys +
                         "\n[environment]\ninternal_gdal_path = \"" + proj_dir_ + "\"\n");
    return file;
  }

  // The program's path goes in front as argv[0]. emplace adds the TVK_LOG entry without replacing
  // one that the caller passed, so a test can still choose its own value.
  ChildResult run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), kServer);
    env.emplace("TVK_LOG", std::nullopt);
    return run_child(args, env);
  }

  fs::path dir_;
  int configs_ = 0;
  std::string proj_dir_;  // internal_gdal_path of the configurations
};

// An empty string is not a number here, so a location with a missing line or column is refused.
bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Reports made at the serving statement end with its location: "file:line:column".
bool ends_with_serving_location(const std::string& err) {
  constexpr std::string_view head = "\n\nLocation:\n    server/startup/run_server.cpp:";
  const auto at = err.rfind(head);
  if (at == std::string::npos || !err.ends_with("\n")) return false;
  std::string_view rest(err);
  // The head ends with a colon, so a final newline must lie behind it and the length cannot go
  // below zero. For a report ending in "run_server.cpp:120:9\n" this leaves "120:9", which splits
  // into "120" and "9". A third part would fail, as digits() refuses the second colon.
  rest = rest.substr(at + head.size(), rest.size() - at - head.size() - 1);
  const auto colon = rest.find(':');
  return colon != std::string_view::npos && digits(rest.substr(0, colon)) && digits(rest.substr(colon + 1));
}

TEST_F(StartupProcess, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err_start;
  };
  // The telemetry value belongs to -t only when joined by "=". After a space it counts as a
  // separate argument, which is the third case, while the fourth is a joined value that the
  // program rejects.
  const Case cases[] = {
      {{},
       2,
       "",
       "error: the following required arguments were not provided:\n  --config <FILE>\n\nUsage: tvk_borehole_server "
       "--config <FILE>\n"},
      {{"-V"}, 0, "TVK-Borehole-Server 3.18.1\n", ""},
      {{"-c", "x", "-t", "otlp://h:4317"}, 2, "", "error: unexpected argument 'otlp://h:4317' found\n"},
      {{"-c", "x", "-t=collector:4317"}, 2, "", "error: invalid value 'collector:4317' for '-t[=<TELEMETRY>]': "},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    // Every string starts with the empty string, so a case that expects no error output needs this
    // exact comparison.
    if (c.err_start.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  auto version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  constexpr std::string_view version_head = "TVK-Borehole-Server 3.18.1\nCommit hash: ";
  ASSERT_TRUE(version.out.starts_with(version_head)) << version.out;
  const std::string id = version.out.substr(version_head.size());
  // The id is twelve lower-case hexadecimal digits and a newline: 13 characters, with the first
  // one that is no such digit at index 12.
  EXPECT_EQ(id.size(), 13u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 12u) << id;
  EXPECT_TRUE(id.ends_with("\n"));
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(
      help.out.starts_with("The TVK Borehole Server\n\nUsage: tvk_borehole_server [OPTIONS] --config <FILE>\n"));
}

TEST_F(StartupProcess, ConfigurationAndAddressFailuresExitWithOne) {
  struct Case {
    std::string config;
    std::string err;
  };
  const Case cases[] = {
      {path("missing.toml"), "No such file or directory (os error 2)\n"},
      {config("ip = \"::\"\nport = 65536\n"),
       "TOML parse error at line 8, column 8\n  |\n8 | port = 65536\n  |        ^^^^^\n"
       "invalid value: integer `65536`, expected u16\n\n"},
      {config("", "mysql://root:hunter2@db/tvk"), "No matching database config found for mysql://root:****@db/tvk\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"-c", c.config, "-t"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // An unresolvable host: the resolver's text and number.
  auto unresolvable = run({"-c", config("ip = \"no-such-host.invalid\"\n"), "-t"});
  EXPECT_EQ(unresolvable.exit_code, 1);
  // The resolver's wording and number are not fixed here. The test asks only for the " (os error "
  // part, a closing bracket at the end and a single line.
  const auto number_at = unresolvable.err.rfind(" (os error ");
  ASSERT_NE(number_at, std::string::npos) << unresolvable.err;
  EXPECT_TRUE(unresolvable.err.ends_with(")\n")) << unresolvable.err;
  // The first newline is also the last character, so the report is exactly one line.
  EXPECT_EQ(unresolvable.err.find('\n'), unresolvable.err.size() - 1) << unresolvable.err;
  // PROJ data that cannot be prepared (its directory is a file): the message alone.
  proj_dir_ = path("cert.pem");
  // config() reads proj_dir_ when it writes the file, so the member has to be changed before this
  // call and not after it.
  auto proj = run({"-c", config(""), "-t"});
  EXPECT_EQ(proj.exit_code, 1);
  EXPECT_NE(proj.err.find(proj_dir_), std::string::npos) << proj.err;
  EXPECT_EQ(proj.err.find('\n'), proj.err.size() - 1) << proj.err;
  proj_dir_ = path("proj");
  // "-t=" is reported without a line break; start-up goes on.
  auto incompatible = run({"-c", path("missing.toml"), "-t="});
  EXPECT_EQ(incompatible.exit_code, 1);
  // The whole text is compared. The notice about "-t=" and the later failure to open the
  // configuration share one line, which shows that the program went on after the notice.
  EXPECT_EQ(incompatible.err, "Incompatible opentelemetry setup: No such file or directory (os error 2)\n");
}

// Without ICU's locale data every share would be written with the root's symbols: the server
// refuses to start, as on a failing database URL.
TEST_F(StartupProcess, NoLocaleDataExitsWithOne) {
  // Options already set for a sanitizer are kept and the new one is added behind a colon: "a=1"
  // becomes "a=1:verify_asan_link_order=0". Without the variable the text starts with the colon.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The preloaded library comes before a sanitizer's runtime.
  auto r = run(
      {"-c", config("ip = \"::1\"\nport = 0\n"), "-t"},
      {{"LD_PRELOAD", TVK_NO_ICU_DATA}, {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ICU has no locale data: it lists no locale (U_MISSING_RESOURCE_ERROR)\n");
}

TEST_F(StartupProcess, StopsWithAMessageExitWith101) {
  // An empty cert or key makes config() use the fixture's valid file, so each case has a single
  // reason to fail.
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string cert, key, message;
  };
  // The messages begin with a newline, so a match also proves that the text starts on a line of
  // its own.
  const Case cases[] = {
      {{}, path("nope.pem"), "", "\nFailed to read cert file " + path("nope.pem") + "\n"},
      {{}, "", path("nope.pem"), "\nFailed to read key file " + path("nope.pem") + "\n"},
      {{{"TVK_WORKER_THREADS", "0"}}, "", "", "\n\"TVK_WORKER_THREADS\" cannot be set to 0\n"},
      {{{"TVK_WORKER_THREADS", "-1"}},
       "",
       "",
       "\n\"TVK_WORKER_THREADS\" must be an unsigned integer, error: invalid digit found in string, value: -1\n"},
      {{{"TVK_REPLY_MEMORY_LIMIT", "1T"}},
       "",
       "",
       "\n\"TVK_REPLY_MEMORY_LIMIT\" must be a number of bytes, optionally followed by K, M or G, value: 1T\n"},
  };
  for (const auto& c : cases) {
    auto r = run({"-c", config("port = 1\n", "postgres://localhost/tvk", c.cert, c.key), "-t"}, c.env);
    EXPECT_EQ(r.exit_code, 101);
    // Exit code 101 and this opening are the form of a Rust panic. What follows the bracket is
    // left open, and the message is searched for anywhere in the output.
    EXPECT_TRUE(r.err.starts_with("thread 'main' (")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(StartupProcess, TransportErrorsAreReportedWithCauseAndLocation) {
  // A port held by another socket.
  const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind. getsockname then reads it back,
  // and ntohs turns it into the number for the configuration.
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  const int port = ntohs(sa.sin6_port);

  // A valid certificate made with another key. Paired with the fixture's key.pem it parses but
  // does not match, unlike garbage.pem, whose body is not base64.
  auto other = make_self_signed("EC");
  write_file(path("other.pem"), other.cert_pem);
  write_file(path("garbage.pem"), "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string server_keys, cert, key, cause;
  };
  // The second case gives a certificate as the key file: readable PEM, but with no private key in
  // it. The first relies on the holder socket, which must stay open until the loop is done.
  const Case cases[] = {
      {"ip = \"::1\"\nport = " + std::to_string(port) + "\n", "", "", "Address already in use (os error 98)"},
      {"ip = \"127.0.0.1\"\nport = 1\n", "", path("cert.pem"),
       "Error parsing TLS private key - no RSA or PKCS8-encoded keys found."},
      {"ip = \"127.0.0.1\"\nport = 1\n", path("garbage.pem"), "", "Error parsing TLS certificate."},
      {"ip = \"127.0.0.1\"\nport = 1\n", path("other.pem"), "", "keys may not be consistent: KeyMismatch"},
  };
  for (const auto& c : cases) {
    auto r = run({"-c", config(c.server_keys, "postgres://localhost/tvk", c.cert, c.key), "-t"});
    EXPECT_EQ(r.exit_code, 1);
    // The cause is followed directly by the blank line and the Location heading, so it is compared
    // in full. The next check takes over from that heading and accepts whatever line and column
    // numbers follow it.
    EXPECT_TRUE(r.err.starts_with("Error: transport error\n\nCaused by:\n    " + c.cause + "\n\nLocation:\n")) << r.err;
    EXPECT_TRUE(ends_with_serving_location(r.err)) << r.err;
  }
  ::close(holder);
}

}  // namespace
}  // namespace tvk::testing
