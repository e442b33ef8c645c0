/*
 * Sends spans to an OTLP collector over plain gRPC and reads the settings for that from the
 * environment. from_env builds the configuration, make_otlp_exporter turns its endpoint into a
 * gRPC target and creates the exporter, and export_batch then splits a batch into requests of
 * bounded size and sends them one after another under one shared deadline.
 */
#include "helpers/telemetry/otlp_exporter.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cctype>

#include "helpers/telemetry/env.h"
#include "helpers/telemetry/otlp_convert.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

#ifndef TVK_TELEMETRY_VERSION
#define TVK_TELEMETRY_VERSION "0"
#endif

namespace tvk::telemetry {

namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;

bool valid_port(std::string_view p) {
  // The order matters: the checks for one to five digits come first, so stoul can neither throw
  // nor overflow. "99999" passes them and fails on the range.
  return !p.empty() && p.size() <= 5 &&
         std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); }) &&
         std::stoul(std::string(p)) <= 65535;
}

// gRPC refuses metadata keys outside [0-9a-z-_.]; such headers are left out rather than
// failing every export.
bool valid_header_key(std::string_view key) {
  // Capitals are refused, so from_env lower-cases a key before it asks.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isdigit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
  });
}

class OtlpExporter final : public SpanExporter {
 public:
  OtlpExporter(const OtlpExporterConfig& config, std::string target, Resource resource)
      : config_(config), resource_(std::move(resource)) {
    grpc::ChannelArguments args;
    args.SetString(GRPC_ARG_PRIMARY_USER_AGENT_STRING, "tvk-telemetry-otlp/" TVK_TELEMETRY_VERSION);
    stub_ =
        collector::TraceService::NewStub(grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args));
  }

  Result<void> export_batch(std::span<const SpanData> batch, std::chrono::steady_clock::time_point deadline) override {
    std::size_t left_out = 0;
    // The loop head has no step: taken is at least 1 per round, as the first span either goes in
    // or is left out, so the loop ends.
    for (std::size_t done = 0; done < batch.size();) {
      // One arena per request: its thousands of small messages go in one block of memory.
      google::protobuf::Arena arena;
      // The arena owns the request: it must not be deleted, and it lives until this round ends.
      auto* request = google::protobuf::Arena::CreateMessage<collector::ExportTraceServiceRequest>(&arena);
      const FilledRequest filled = fill_export_request(*request, resource_, batch.subspan(done), kMaxOtlpRequestBytes);
      done += filled.taken;
      left_out += filled.left_out;
      // Nothing but oversized spans: the request holds only the resource and is not sent.
      if (filled.taken == filled.left_out) continue;
      auto sent = send(*request, deadline);
      // The first failed request ends the batch; the spans after it are not tried.
      if (!sent) return sent;
    }
    // Reported after everything else has been sent, so this error does not mean that the whole
    // batch is lost.
    if (left_out > 0) return unexpected(spans_too_large(left_out, kMaxOtlpRequestBytes));
    return {};
  }

 private:
  Result<void> send(const collector::ExportTraceServiceRequest& request,
                    std::chrono::steady_clock::time_point deadline) {
    grpc::ClientContext ctx;
    // gRPC takes wall-clock deadlines only.
    const auto left =
        std::min<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), config_.timeout);
    // The shorter of the remaining time and the timeout counts: with 3 s to the deadline and a
    // timeout of 10 s, the call gets 3 s. A deadline already passed gives a negative rest, and the
    // call fails at once.
    ctx.set_deadline(std::chrono::system_clock::now() + left);
    for (const auto& [key, value] : config_.headers) ctx.AddMetadata(key, value);
    collector::ExportTraceServiceResponse response;
    grpc::Status status = stub_->Export(&ctx, request, &response);
    if (!status.ok())
      return unexpected(Error::make("OTLP export failed: status " + std::to_string(status.error_code()) + ": " +
                                    status.error_message()));
    // A call can succeed while the collector refuses some of the spans. A message that comes with
    // zero rejected spans is not treated as a failure.
    if (response.has_partial_success() && response.partial_success().rejected_spans() > 0)
      return unexpected(Error::make("OTLP collector rejected " +
                                    std::to_string(response.partial_success().rejected_spans()) +
                                    " spans: " + response.partial_success().error_message()));
    return {};
  }

  OtlpExporterConfig config_;
  Resource resource_;
  std::unique_ptr<collector::TraceService::Stub> stub_;
};

}  // namespace

Result<OtlpExporterConfig> OtlpExporterConfig::from_env(std::string endpoint) {
  if (auto c = env_either("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "OTEL_EXPORTER_OTLP_COMPRESSION"))
    return unexpected(
        Error::make("unsupported compression \"" + *c + "\": the exporter sends uncompressed requests only"));
  OtlpExporterConfig c;
  c.endpoint = std::move(endpoint);
  // The cap of 2^40 ms, about 1.1e18 ns, leaves room to add the current time in a signed 64-bit
  // count of nanoseconds; an uncapped value could overflow it in send().
  if (auto t = env_unsigned("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT"))
    c.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*t, 1ULL << 40));
  else if (auto t2 = env_unsigned("OTEL_EXPORTER_OTLP_TIMEOUT"))
    c.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*t2, 1ULL << 40));
  if (auto h = env_either("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS")) {
    for (auto& [key, value] : parse_key_value_list(*h)) {
      std::string k = key;
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (valid_header_key(k)) c.headers.emplace_back(std::move(k), std::move(value));
    }
  }
  return c;
}

Result<std::string> grpc_target(const std::string& endpoint) {
  constexpr std::string_view scheme = "http://";
  if (endpoint.compare(0, scheme.size(), scheme) != 0)
    return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": expected http://host:port"));
  std::string_view rest = std::string_view(endpoint).substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": no host"));
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket. The brackets stay in the target. A close of 1 means an empty "[]".
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1)
      return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": bad IPv6 address"));
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    port = "80";
    if (!after.empty()) {
      if (after.front() != ':') return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": bad port"));
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    // A colon with nothing after it gives an empty port, which valid_port refuses; only a missing
    // colon means port 80.
    port = authority.substr(colon + 1);
    if (host.empty()) return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": no host"));
  } else {
    port = "80";
  }
  if (!valid_port(port)) return unexpected(Error::make("invalid endpoint \"" + endpoint + "\": bad port"));
  return std::string(host) + ":" + std::string(port);
}

Result<std::unique_ptr<SpanExporter>> make_otlp_exporter(const OtlpExporterConfig& config, Resource resource) {
  auto target = grpc_target(config.endpoint);
  if (!target) return unexpected(target.error());
  return std::unique_ptr<SpanExporter>(std::make_unique<OtlpExporter>(config, *target, std::move(resource)));
}

}  // namespace tvk::telemetry
