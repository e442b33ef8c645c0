/*
 * Drives PeerWatch through scripted looks and glances, with byte counts and times given by hand,
 * so that neither a socket nor waiting is needed. One watch carries its state through a whole
 * sequence: what a step expects depends on the steps before it, and they can't be reordered on
 * their own.
 */
#include "server/serving/peer_watch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tvk::serving {
namespace {

using namespace std::chrono_literals;
using Clock = PeerWatch::Clock;

// One look or glance at the socket, at `at` since the connection began, and what it is to find.
struct Step {
  std::string what;
  bool glance = false;
  std::uint64_t written = 0;
  std::uint64_t unacknowledged = 0;
  bool write_waits = false;
  std::chrono::milliseconds at{};
  // For a look: pending, took, holds back; for a glance: whether it found the peer took some.
  bool pending = false;
  bool took = false;
  bool holds_back = false;
  // Equals `at` when the step expects `took`, else it repeats the value of the step before.
  std::chrono::milliseconds last_took{};
};

void run(const std::vector<Step>& steps) {
  const Clock::time_point began{};
  PeerWatch watch(began);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const PeerWatch::Socket socket{s.written, s.unacknowledged, s.write_waits};
    if (s.glance) {
      // A glance answers with one bool, compared with `took`; the step's `pending` and
      // `holds_back` go unchecked.
      EXPECT_EQ(watch.glance(socket, began + s.at), s.took);
    } else {
      const PeerWatch::Seen seen = watch.look(socket, began + s.at);
      EXPECT_EQ(seen.pending, s.pending);
      EXPECT_EQ(seen.took, s.took);
      EXPECT_EQ(seen.holds_back, s.holds_back);
    }
    EXPECT_EQ(watch.last_took(), began + s.last_took);
  }
}

// What the peer acknowledged is written minus unacknowledged: 0 in the first three steps, then
// 300'000 - 150'000 = 150'000, which counts as taken. At 5'000ms it is still 300'000, as at the
// look before, but nothing was pending then, so the look reports `took`; the same numbers 200ms
// later mean holding back.
TEST(PeerWatch, APeerThatTakesNothingHoldsBackFromTheSecondLookOfAWaitOnly) {
  run({
      {"bytes just written to a peer that had taken all are not late", false, 100'000, 100'000, false, 10ms, true, true,
       false, 10ms},
      {"none of them taken since", false, 100'000, 100'000, false, 210ms, true, false, true, 10ms},
      {"a write waits as well", false, 300'000, 300'000, true, 410ms, true, false, true, 10ms},
      {"some taken: no longer", false, 300'000, 150'000, true, 610ms, true, true, false, 610ms},
      {"all taken, nothing to write", false, 300'000, 0, false, 810ms, false, true, false, 810ms},
      {"a new wait starts over", false, 400'000, 100'000, false, 5'000ms, true, true, false, 5'000ms},
      {"taken none of it", false, 400'000, 100'000, false, 5'200ms, true, false, true, 5'000ms},
  });
}

// The glance at 260ms sees 10'000 acknowledged and moves last_took, but leaves the count to
// compare with at 0, so the look at 400ms still finds bytes taken.
TEST(PeerWatch, AGlanceFindsOnlyThatThePeerTookSomeAndTheNextLookComparesWithTheLastLook) {
  run({
      {"first look", false, 50'000, 50'000, false, 0ms, true, true, false, 0ms},
      {"second: holds back", false, 50'000, 50'000, false, 200ms, true, false, true, 0ms},
      {"a glance with nothing taken", true, 50'000, 50'000, false, 250ms, false, false, false, 0ms},
      {"a glance once some are taken", true, 50'000, 40'000, false, 260ms, false, true, false, 260ms},
      {"the look after it: taken since the last look", false, 50'000, 40'000, false, 400ms, true, true, false, 400ms},
      {"then nothing more", false, 50'000, 40'000, false, 600ms, true, false, true, 400ms},
      {"all taken", false, 50'000, 0, false, 800ms, false, true, false, 800ms},
      {"a glance while nothing waited at the last look", true, 90'000, 40'000, false, 850ms, false, false, false,
       800ms},
  });
}

}  // namespace
}  // namespace tvk::serving
