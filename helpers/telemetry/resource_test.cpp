/*
 * Checks that the service name passed in code beats the environment, and how a key=value list is
 * trimmed, decoded and filtered.
 */
#include "helpers/telemetry/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/telemetry/env.h"
#include "helpers/telemetry/testing/scoped_env.h"

namespace tvk::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Expects a string value: std::get throws if the attribute holds another type.
std::string attribute(const Resource& r, const std::string& key) {
  for (const auto& a : r.attributes)
    if (a.key == key) return std::get<std::string>(a.value);
  return "(missing)";
}

TEST(Resource, ServiceNameWinsOverBothVariables) {
  testing::ScopedEnv env;
  env.set("OTEL_SERVICE_NAME", "other")
      .set("OTEL_RESOURCE_ATTRIBUTES", "service.name=third,deployment.environment=test%20lab");
  const Resource r = make_resource("TVK-BOREHOLE-SERVER");
  EXPECT_EQ(attribute(r, "service.name"), "TVK-BOREHOLE-SERVER");
  EXPECT_EQ(attribute(r, "deployment.environment"), "test lab");
  EXPECT_EQ(attribute(r, "telemetry.sdk.language"), "cpp");
  // The lookup above stops at the first match, so a duplicate key would only show up in this
  // count.
  int names = 0;
  for (const auto& a : r.attributes) names += a.key == "service.name";
  EXPECT_EQ(names, 1);
}

TEST(KeyValueList, TrimsDecodesAndSkipsBrokenEntries) {
  // "broken" has no "=" and "=x" has no key, so both vanish, while "%zz" is no valid escape and
  // stays as written.
  EXPECT_THAT(parse_key_value_list(" a = 1 ,broken,=x,b=x%3Dy%2C,c=%zz,d="),
              ElementsAre(Pair("a", "1"), Pair("b", "x=y,"), Pair("c", "%zz"), Pair("d", "")));
  EXPECT_TRUE(parse_key_value_list("").empty());
}

}  // namespace
}  // namespace tvk::telemetry
