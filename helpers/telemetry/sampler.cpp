/*
 * Picks a sampler from the environment and applies it to each new span. A valid parent settles the
 * matter for parent-based samplers; otherwise the root rule decides, by constant or by comparing
 * part of the trace id with a ratio.
 */
#include "helpers/telemetry/sampler.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "helpers/telemetry/env.h"

namespace tvk::telemetry {

namespace {

double ratio_from_env() {
  auto arg = env("OTEL_TRACES_SAMPLER_ARG");
  if (!arg) return 1.0;
  double r = 1.0;
  auto [end, ec] = std::from_chars(arg->data(), arg->data() + arg->size(), r);
  // Trailing text such as "0.5x" counts as unreadable. NaN needs its own test because std::clamp
  // would let it through.
  if (ec != std::errc() || end != arg->data() + arg->size() || std::isnan(r)) return 1.0;
  return std::clamp(r, 0.0, 1.0);
}

}  // namespace

Sampler Sampler::from_env() {
  Sampler s;
  auto name = env("OTEL_TRACES_SAMPLER");
  if (!name) return s;
  using K = Kind;
  if (*name == "always_on")
    s = {K::AlwaysOn, 1.0, false};
  else if (*name == "always_off")
    s = {K::AlwaysOff, 1.0, false};
  else if (*name == "traceidratio")
    s = {K::TraceIdRatio, ratio_from_env(), false};
  else if (*name == "parentbased_always_on")
    s = {K::AlwaysOn, 1.0, true};
  else if (*name == "parentbased_always_off")
    s = {K::AlwaysOff, 1.0, true};
  else if (*name == "parentbased_traceidratio")
    s = {K::TraceIdRatio, ratio_from_env(), true};
  return s;
}

bool Sampler::should_sample(const SpanContext* parent, const TraceId& trace_id) const {
  // A parent with an invalid context is treated like no parent, so the root rule applies.
  if (parent_based && parent != nullptr && parent->is_valid()) return parent->sampled();
  switch (root) {
    case Kind::AlwaysOn: return true;
    case Kind::AlwaysOff: return false;
    case Kind::TraceIdRatio: {
      // The lower 8 bytes of the id as a number in [0, 2^63): sampled when below ratio * 2^63,
      // so that every process decides the same for one trace.
      std::uint64_t low = 0;
      for (std::size_t i = 8; i < 16; ++i) low = low << 8 | trace_id[i];
      low >>= 1;
      // For ratio 0.5 the bound is 2^62; for ratio 0 it is 0, which no id is below.
      const auto bound = static_cast<std::uint64_t>(ratio * 9223372036854775808.0);
      return ratio >= 1.0 || low < bound;
    }
  }
  return true;
}

}  // namespace tvk::telemetry
