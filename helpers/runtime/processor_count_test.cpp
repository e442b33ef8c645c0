/*
 * Checks only the lower bound, since the count depends on the machine.
 */
#include "helpers/runtime/processor_count.h"

#include <gtest/gtest.h>

namespace tvk::runtime {
namespace {

TEST(ProcessorCount, IsAtLeastOne) { EXPECT_GE(logical_processor_count(), 1u); }

}  // namespace
}  // namespace tvk::runtime
