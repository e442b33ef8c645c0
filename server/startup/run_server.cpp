#include "server/startup/run_server.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "database/datastore_setup.h"
#include "helpers/gdal/setup_gdal.h"
#include "helpers/log/setup.h"
#include "helpers/runtime/memory_budget.h"
#include "helpers/telemetry/log_bridge.h"
#include "server/db_datastore/db_datastore.h"
#include "server/db_datastore/number_locale.h"
#include "server/db_datastore/share_format.h"
#include "server/dispatch/borehole_service.h"
#include "server/dispatch/grpc_dispatch.h"
#include "server/dispatch/stream_memory.h"
#include "server/handlers/borehole_service_impl.h"
#include "server/serving/request_observer.h"
#include "server/serving/serve.h"
#include "server/startup/command_line.h"
#include "server/startup/config.h"
#include "server/startup/error_report.h"
#include "server/startup/listen_address.h"
#include "server/startup/version.h"

namespace tvk::startup {
namespace {

// The service name of the exported spans.
constexpr const char* kServiceName = "TVK-BOREHOLE-SERVER";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Steps 4 to 7 end the process right after their text, releasing nothing.
[[noreturn]] void exit_now(std::string_view text, int code) {
  std::fflush(stdout);
  write_all(STDERR_FILENO, text);
  write_all(STDERR_FILENO, "\n");
  ::_exit(code);
}

// A stop with a message: the report goes out now; the caller then returns 101, releasing the
// values that exist in reverse order of their creation.
int stop(std::string_view message, std::source_location where = std::source_location::current()) {
  std::fflush(stdout);
  write_all(STDERR_FILENO, format_stop_report(message, where));
  return 101;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

int run_server(const std::vector<std::string>& args, std::size_t workers, std::size_t reply_memory_limit,
               runtime::BlockingPool& pool) {
  // Step 2: the command line.
  const std::string version_text = long_version();
  auto parsed = parse_command_line(args, kVersion, version_text);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
    std::fflush(stdout);
    write_all(STDERR_FILENO, exit->err);
    return exit->code;
  }
  const CommandLine command_line = std::get<CommandLine>(std::move(parsed));

  // Step 3: telemetry and the log subscriber.
  auto telemetry = telemetry::setup_telemetry(command_line.telemetry, kServiceName);
  if (!telemetry) return stop(telemetry.error().message);
  if (auto installed = log::install_log_subscriber(*telemetry); !installed)
    return stop("Failed to setup tracing: " + installed.error().message);

  // Step 4: the configuration file.
  auto loaded = load_config(command_line.config);
  if (!loaded) exit_now(loaded.error().message, 1);
  const Config config = std::move(*loaded);

  // Step 5: the PROJ data directory and GDAL. A failure is reported by its message alone.
  const EnvConfig& env = config.environment;
  // Owns a temporary data directory (none when internal_gdal_path is set); deleted when it goes.
  const auto proj_data = gdal::setup_gdal(env.grid_path, env.gdal_data, env.internal_gdal_path, build_id());
  if (!proj_data) exit_now(proj_data.error().message, 1);

  // Step 6: the listen address.
  auto address = listen_address(config.server);
  if (!address) exit_now(address.error().message, 1);

  // Step 7: the connection pool and the datastore; no connection is opened here.
  auto datastore = db::create(config.database.url, env.data_storage, env.texture_path,
                              env.default_locale ? *env.default_locale : *parse_language_id("de"),
                              config.server.enforce_user_rights);
  if (!datastore) exit_now(datastore.error().message, 1);
  // Without ICU's locale data every share would silently be written with the root's symbols.
  if (auto locale_data = datastore::check_locale_data(); !locale_data) exit_now(locale_data.error().message, 1);
  datastore::use_root_as_default_locale();

  // Step 8: the TLS files, read whole and not yet examined.
  auto cert = read_whole_file(config.server.cert_path);
  if (!cert) return stop("Failed to read cert file " + config.server.cert_path.string());
  auto key = read_whole_file(config.server.key_path);
  if (!key) return stop("Failed to read key file " + config.server.key_path.string());

  // Step 9: serving the one service behind the request-tracing layer, over the datastore. A
  // connection's calls take at most as many blocking threads at a time as the database has
  // connections for them.
  const auto turns = dispatch::turn_limits_for((*datastore)->pool->status().max_connections);
  // What calls build before their first reply (files, archives) may take the process up to where
  // the streams' resets begin; the rest of the bound is left for sending them.
  runtime::MemoryBudget build_budget(dispatch::reset_threshold(reply_memory_limit));
  auto handlers = std::make_shared<const tvk::handlers::BoreholeServiceImpl>(
      std::make_shared<const tvk::datastore::DbDatastore>(std::move(*datastore), build_budget), build_budget);
  dispatch::StreamLimits limits;
  limits.memory_limit = reply_memory_limit;
  dispatch::GrpcDispatch service(handlers, pool, std::make_shared<serving::RequestObserver>(), limits, turns);
  // Every failure is reported from this one place.
  auto served = serving::serve(*address, *cert, *key, service, workers);
  if (!served) {
    const Error report = served.error().context("transport error");
    std::fflush(stdout);
    write_all(STDERR_FILENO, "Error: " + format_error_report(report) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tvk::startup
