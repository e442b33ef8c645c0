#pragma once
// An OTLP trace collector on loopback for tests: keeps every export request it receives.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace tvk::telemetry::testing {

namespace otlp = opentelemetry::proto;

class FakeCollector final : public otlp::collector::trace::v1::TraceService::Service {
 public:
  // Listens on 127.0.0.1, a free port. Without `keep_requests` it only counts the spans (for
  // benchmarks, where copying every request would cost more than the server's export).
  explicit FakeCollector(bool keep_requests = true);
  ~FakeCollector() override;

  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until at least `count` spans arrived (or the timeout passed); returns them all.
  std::vector<otlp::trace::v1::Span> wait_for_spans(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<otlp::collector::trace::v1::ExportTraceServiceRequest> requests() const;
  std::size_t span_count() const;
  // The metadata of the last request.
  std::multimap<std::string, std::string> last_metadata() const;

  grpc::Status Export(grpc::ServerContext* ctx, const otlp::collector::trace::v1::ExportTraceServiceRequest* request,
                      otlp::collector::trace::v1::ExportTraceServiceResponse* response) override;

 private:
  std::size_t span_count_locked() const;

  const bool keep_requests_;
  std::size_t counted_spans_ = 0;  // with keep_requests_ false
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<otlp::collector::trace::v1::ExportTraceServiceRequest> requests_;
  std::multimap<std::string, std::string> metadata_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace tvk::telemetry::testing
