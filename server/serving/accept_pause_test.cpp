/*
 * Checks the sequence of waits that repeated accept failures produce, and which errno values count
 * as a shortage at all.
 */
#include "server/serving/accept_pause.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tvk::serving {
namespace {

using std::chrono::milliseconds;

TEST(AcceptPause, DoublesFromFiveMillisecondsToASecondAndStartsOverAfterASuccess) {
  AcceptPause pause;
  std::vector<long> pauses;
  // Doubling 640 would give 1280, so the ninth pause is cut to 1000 and the tenth stays there.
  for (int i = 0; i < 10; ++i) pauses.push_back(pause.after_failure().count());
  EXPECT_EQ(pauses, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  pause.after_success();
  EXPECT_EQ(pause.after_failure(), milliseconds(5));
}

TEST(AcceptPause, OnlyAShortageOfFilesOrMemoryPausesTheLoop) {
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) EXPECT_TRUE(is_resource_shortage(e)) << e;
  // These errors must let the loop accept again without a pause.
  for (int e : {ECONNABORTED, EAGAIN, EINTR, EPERM}) EXPECT_FALSE(is_resource_shortage(e)) << e;
}

}  // namespace
}  // namespace tvk::serving
