#include "server/http2/connection_window.h"

#include <thread>

#include <gtest/gtest.h>

namespace tvk::http2 {
namespace {

using namespace std::chrono_literals;

// DATA goes out on the connection (the window takes it) while its socket takes nothing: the peer
// is still since it last took bytes from its socket; with the window used up, since the last DATA.
TEST(ConnectionWindow, APeerIsStillSinceItLastTookFromWhatHoldsItsStreamsBack) {
  ConnectionWindow window;
  EXPECT_FALSE(window.holds_back());
  window.note_socket(/*waits=*/false, /*taken=*/true);
  const auto socket_took = window.socket_last_taken();
  std::this_thread::sleep_for(2ms);
  window.note_taken();
  window.note_socket(/*waits=*/true, /*taken=*/false);
  ASSERT_NE(window.last_taken(), socket_took);
  EXPECT_TRUE(window.holds_back());
  EXPECT_EQ(window.still_since(), socket_took);

  window.set_used_up(true);
  EXPECT_EQ(window.still_since(), window.last_taken());
  window.note_socket(/*waits=*/false, /*taken=*/true);
  EXPECT_TRUE(window.holds_back());  // the window alone holds the streams back now
  window.set_used_up(false);
  EXPECT_FALSE(window.holds_back());
}

}  // namespace
}  // namespace tvk::http2
