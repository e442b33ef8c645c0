#include "helpers/log/trace_context.h"

#include <gtest/gtest.h>

namespace tvk::log {
namespace {

TEST(TraceParent, AcceptsValidHeadersAndKeepsOnlyTheSampledBit) {
  auto ctx = parse_traceparent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(to_hex(ctx->trace_id), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(to_hex(ctx->span_id), "00f067aa0ba902b7");
  EXPECT_EQ(ctx->flags, 1);
  EXPECT_TRUE(ctx->remote);
  // A later version may carry more parts and more flag bits.
  auto v2 = parse_traceparent("cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0b-extra");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->flags, 1);
}

TEST(TraceParent, RefusesMalformedHeaders) {
  for (const char* text : {
           "",
           "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7",       // three parts
           "ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",    // version ff
           "00-00000000000000000000000000000000-00f067aa0ba902b7-01",    // zero trace id
           "00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01",    // zero span id
           "00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01",    // upper case
           "00-4bf92f3577b34da6a3ce929d0e0e473-00f067aa0ba902b7-01",     // short trace id
           "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-x",  // extra part in version 00
           "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03",    // unknown flags in version 00
           "0-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
       }) {
    EXPECT_FALSE(parse_traceparent(text)) << text;
  }
}

TEST(TraceState, ParsesMembersOrRefusesTheWholeHeader) {
  auto state = parse_tracestate("rojo=00f067aa0ba902b7,congo=t61rcWkgMzE,tenant@vendor=x");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->size(), 3u);
  EXPECT_EQ((*state)[1].first, "congo");
  EXPECT_EQ((*state)[1].second, "t61rcWkgMzE");
  for (const char* text : {"novalue", "Upper=1", "a=b=c", "a=", "a=1,,b=2"})
    EXPECT_FALSE(parse_tracestate(text)) << text;
}

}  // namespace
}  // namespace tvk::log
