#include "core/error.h"

#include <gtest/gtest.h>

namespace tvk {
namespace {

Result<int> half(int v) {
  if (v % 2) return unexpected(Error::make("odd"));
  return v / 2;
}

TEST(Result, CarriesValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "odd");
  EXPECT_TRUE(bad.error().location.has_value());
}

TEST(Error, ContextPutsTheOldErrorFirstInTheChain) {
  auto e = Error::make("inner").context("middle").context("outer");
  EXPECT_EQ(e.message, "outer");
  EXPECT_EQ(e.causes, (std::vector<std::string>{"middle", "inner"}));
}

}  // namespace
}  // namespace tvk
