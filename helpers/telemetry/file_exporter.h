#pragma once
// Writes each batch as one JSON trace file (the format Jaeger's user interface loads) into a
// directory; a batch of more than kMaxTraceFileBytes as several.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "helpers/telemetry/span_exporter.h"

namespace tvk::telemetry {

// The most bytes one trace file holds.
inline constexpr std::size_t kMaxTraceFileBytes = std::size_t{16} << 20;

// The document of one batch: one entry under "data" per trace id, its spans in batch order.
nlohmann::ordered_json trace_document(std::span<const SpanData> batch, const std::string& service_name);

// The text of `trace_document(...).dump()` with texts that are not UTF-8 given U+FFFD, written
// straight into strings (building the JSON tree cost the export thread more than the spans
// themselves), as documents of at most `max_bytes` each, handed to `emit` in turn; a batch that is
// larger is split between spans. A span whose document alone would be larger is left out:
// returns how many were, or the first error of `emit`.
Result<std::size_t> trace_texts(std::span<const SpanData> batch, const std::string& service_name, std::size_t max_bytes,
                                const std::function<Result<void>(const std::string&)>& emit);

// "<prefix>-<unix seconds>.json" in `directory`, or, when that file exists already (a second
// export within the same second), "<prefix>-<unix seconds>-<n>.json" with the first free n from 1:
// a batch never replaces another's file. Creates the directory and its parents when missing.
Result<std::filesystem::path> write_trace_file(const std::filesystem::path& directory, const std::string& prefix,
                                               const std::string& content);

std::unique_ptr<SpanExporter> make_file_exporter(std::filesystem::path directory, std::string file_prefix,
                                                 std::string service_name);

}  // namespace tvk::telemetry
