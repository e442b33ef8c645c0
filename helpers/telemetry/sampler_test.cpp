/*
 * Tests the sampler through its environment variables, from reading them to the decision for a
 * root span and for children of sampled and unsampled parents. Trace ids are built so that the
 * number compared with the ratio is known exactly, which lets the cases sit right on the boundary.
 */
#include "helpers/telemetry/sampler.h"

#include <gtest/gtest.h>

#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using testing::ScopedEnv;

// Both ids get one non-zero byte to make the context valid; otherwise a parent-based sampler would
// ignore the parent and use its root rule.
SpanContext parent_with(std::uint8_t flags) {
  SpanContext p;
  p.trace_id[0] = 1;
  p.span_id[0] = 1;
  p.trace_flags = flags;
  return p;
}

// A trace id whose lower 8 bytes, shifted right by one, are `value`.
TraceId trace_with_low(std::uint64_t value) {
  TraceId id{};
  // A non-zero upper half keeps the id valid even when `value` is 0, and must not affect the
  // decision.
  id[0] = 0xab;
  // The shift loses the top bit, so `value` has to be below 2^63. The lowest bit stays 0 and is
  // dropped again by the sampler.
  std::uint64_t raw = value << 1;
  for (int i = 15; i >= 8; --i, raw >>= 8) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(raw);
  return id;
}

TEST(Sampler, DecisionsByVariable) {
  const SpanContext sampled_parent = parent_with(kSampledFlag);
  const SpanContext unsampled_parent = parent_with(0);
  const TraceId id = trace_with_low(1);
  struct Case {
    const char* sampler;  // nullptr: unset
    bool root, under_sampled, under_unsampled;
  };
  const Case cases[] = {
      {nullptr, true, true, false},
      {"parentbased_always_on", true, true, false},
      {"parentbased_always_off", false, true, false},
      {"always_on", true, true, true},
      {"always_off", false, false, false},
      {"no_such_sampler", true, true, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.sampler)
      env.set("OTEL_TRACES_SAMPLER", c.sampler);
    else
      env.unset("OTEL_TRACES_SAMPLER");
    // The variables are read here, once; the decisions below use only the stored result.
    const Sampler s = Sampler::from_env();
    SCOPED_TRACE(c.sampler ? c.sampler : "(unset)");
    EXPECT_EQ(s.should_sample(nullptr, id), c.root);
    EXPECT_EQ(s.should_sample(&sampled_parent, id), c.under_sampled);
    EXPECT_EQ(s.should_sample(&unsampled_parent, id), c.under_unsampled);
  }
}

TEST(Sampler, TraceIdRatioComparesTheLowerHalfOfTheTraceId) {
  const std::uint64_t half = 1ULL << 62;  // ratio 0.5 of 2^63
  struct Case {
    const char* arg;  // nullptr: unset
    std::uint64_t low;
    bool sampled;
  };
  // The comparison is strict: with "0.5" the bound is 2^62, so 2^62 - 1 is sampled and 2^62 is
  // not.
  const Case cases[] = {
      {"0.5", half - 1, true},
      {"0.5", half, false},
      {"0", 0, false},
      {"1", (1ULL << 63) - 1, true},
      {nullptr, (1ULL << 63) - 1, true},  // no ratio: 1
      {"not a number", (1ULL << 63) - 1, true},
      {"7", (1ULL << 63) - 1, true},  // clamped to 1
      {"-1", 0, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("OTEL_TRACES_SAMPLER", "traceidratio");
    if (c.arg)
      env.set("OTEL_TRACES_SAMPLER_ARG", c.arg);
    else
      env.unset("OTEL_TRACES_SAMPLER_ARG");
    SCOPED_TRACE(std::string(c.arg ? c.arg : "(unset)") + " low=" + std::to_string(c.low));
    EXPECT_EQ(Sampler::from_env().should_sample(nullptr, trace_with_low(c.low)), c.sampled);
  }
}

TEST(Sampler, ParentBasedRatioFollowsTheParentAndSamplesRootsByRatio) {
  ScopedEnv env;
  env.set("OTEL_TRACES_SAMPLER", "parentbased_traceidratio").set("OTEL_TRACES_SAMPLER_ARG", "0");
  const Sampler s = Sampler::from_env();
  const SpanContext sampled_parent = parent_with(kSampledFlag);
  // Even the smallest number, 0, is not below a bound of 0, so the next line's true can come only
  // from the parent's flag.
  EXPECT_FALSE(s.should_sample(nullptr, trace_with_low(0)));
  EXPECT_TRUE(s.should_sample(&sampled_parent, trace_with_low(0)));
}

}  // namespace
}  // namespace tvk::telemetry
