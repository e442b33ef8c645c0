/*
 * Turns the option's value into a running tracer. The prefix selects the exporter, which is handed
 * to a batch processor, which in turn is handed to the tracer along with the sampler and span
 * limits from the environment. Each step that fails ends the set-up with its error, while a value
 * without a known prefix yields a null tracer.
 */
#include "helpers/telemetry/setup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "helpers/telemetry/file_exporter.h"
#include "helpers/telemetry/otlp_exporter.h"

namespace tvk::telemetry {

namespace {

constexpr std::string_view kOtlp = "otlp://";
constexpr std::string_view kFile = "file://";

Result<void> write_err(std::FILE* err, std::string_view text) {
  // Flushing here makes a buffered write that fails show up as an error now instead of being lost
  // later.
  if (std::fwrite(text.data(), 1, text.size(), err) != text.size() || std::fflush(err) != 0)
    return unexpected(Error::make(std::string("failed printing to stderr: ") + std::strerror(errno)));
  return {};
}

// Replaces every occurrence, not just a leading one. The search resumes behind the inserted text,
// so that text is never scanned again; `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

Result<std::unique_ptr<SpanExporter>> otlp_exporter(const std::string& value, const std::string& service_name) {
  auto config = OtlpExporterConfig::from_env(replace_all(value, kOtlp, "http://"));
  auto exporter = config ? make_otlp_exporter(*config, make_resource(service_name))
                         : Result<std::unique_ptr<SpanExporter>>(unexpected(config.error()));
  if (!exporter) return unexpected(Error::make("Can build exporter: " + exporter.error().message));
  return exporter;
}

}  // namespace

Result<std::shared_ptr<Tracer>> setup_tracer(const std::optional<std::string>& value, const std::string& service_name,
                                             std::FILE* err) {
  if (!value) return std::shared_ptr<Tracer>();
  const std::string_view v = *value;
  // The match is case-sensitive, and substr clamps its length, so a value shorter than the prefix
  // simply differs.
  const bool otlp = v.substr(0, kOtlp.size()) == kOtlp;
  const bool file = v.substr(0, kFile.size()) == kFile;
  if (!otlp && !file) {
    auto written = write_err(err, "Incompatible opentelemetry setup: " + *value);
    if (!written) return unexpected(written.error());
    return std::shared_ptr<Tracer>();
  }

  std::unique_ptr<SpanExporter> exporter;
  if (otlp) {
    // Written before the exporter is built, so the line appears even when building fails.
    auto written = write_err(err, "SETUP OTLP\n");
    if (!written) return unexpected(written.error());
    auto built = otlp_exporter(*value, service_name);
    if (!built) return unexpected(built.error());
    exporter = std::move(*built);
  } else {
    std::string prefix = service_name;
    // Only the file prefix is lowered; the exporter gets the service name unchanged as well.
    // Taking unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    exporter = make_file_exporter(std::string(v.substr(kFile.size())), std::move(prefix), service_name);
  }

  auto processor = BatchSpanProcessor::start(std::move(exporter), BatchConfig::from_env());
  if (!processor) return unexpected(processor.error());
  return std::make_shared<Tracer>(InstrumentationScope{service_name, ""}, Sampler::from_env(), SpanLimits::from_env(),
                                  std::move(*processor));
}

}  // namespace tvk::telemetry
