/*
 * An in-process gRPC trace collector for tests. Calls arriving on the server's threads store their
 * request and metadata, or just add to a span count, under one mutex, while the test's thread
 * waits for spans or takes copies of what arrived.
 */
#include "helpers/telemetry/testing/fake_collector.h"

namespace tvk::telemetry::testing {

FakeCollector::FakeCollector(bool keep_requests) : keep_requests_(keep_requests) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free port; `port_` holds the chosen one once BuildAndStart has
  // returned.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(this);
  server_ = builder.BuildAndStart();
}

FakeCollector::~FakeCollector() {
  // Calls still running after one second are cancelled, so destruction does not wait on them
  // indefinitely.
  if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

grpc::Status FakeCollector::Export(grpc::ServerContext* ctx,
                                   const otlp::collector::trace::v1::ExportTraceServiceRequest* request,
                                   otlp::collector::trace::v1::ExportTraceServiceResponse*) {
  std::lock_guard lock(mutex_);
  if (!keep_requests_) {
    for (const auto& rs : request->resource_spans())
      for (const auto& ss : rs.scope_spans()) counted_spans_ += static_cast<std::size_t>(ss.spans_size());
    return grpc::Status::OK;
  }
  requests_.push_back(*request);
  // Replaced on each stored request, so only the latest call's metadata remains.
  metadata_.clear();
  // gRPC's string references need not end in a null character, so the copies use explicit lengths.
  for (const auto& [k, v] : ctx->client_metadata())
    metadata_.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  cv_.notify_all();
  return grpc::Status::OK;
}

std::size_t FakeCollector::span_count() const {
  std::lock_guard lock(mutex_);
  return span_count_locked();
}

// The caller must hold `mutex_`. The sum works in both modes, since requests that were only
// counted are not in `requests_`.
std::size_t FakeCollector::span_count_locked() const {
  std::size_t n = counted_spans_;
  for (const auto& r : requests_)
    for (const auto& rs : r.resource_spans())
      for (const auto& ss : rs.scope_spans()) n += static_cast<std::size_t>(ss.spans_size());
  return n;
}

std::vector<otlp::trace::v1::Span> FakeCollector::wait_for_spans(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs with the lock held, hence the variant that does not lock. On a timeout the
  // result may hold fewer than `count` spans, and it can also hold more, so callers should check
  // its size.
  cv_.wait_for(lock, timeout, [&] { return span_count_locked() >= count; });
  std::vector<otlp::trace::v1::Span> spans;
  for (const auto& r : requests_)
    for (const auto& rs : r.resource_spans())
      for (const auto& ss : rs.scope_spans()) spans.insert(spans.end(), ss.spans().begin(), ss.spans().end());
  return spans;
}

std::vector<otlp::collector::trace::v1::ExportTraceServiceRequest> FakeCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::multimap<std::string, std::string> FakeCollector::last_metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

}  // namespace tvk::telemetry::testing
