#include "server/dispatch/call_turns.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tvk::dispatch {
namespace {

// Streams of one connection whose work notes when it starts.
struct Calls {
  explicit Calls(TurnLimits limits) : turns(limits) {}
  CallTurns turns;
  std::vector<std::unique_ptr<CallTurns::Place>> places;
  std::vector<int> started;

  // A new stream, its work ready at once; -1 when refused.
  int whole() {
    auto place = std::make_unique<CallTurns::Place>();
    if (!turns.open(*place)) return -1;
    const int id = static_cast<int>(places.size());
    places.push_back(std::move(place));
    ready(id);
    return id;
  }
  // The stream's work (again) ready.
  void ready(int id) {
    turns.queue(*places[id], [this, id] { started.push_back(id); });
  }
};

TEST(CallTurns, WorkStartsInItsOrderAsTurnsFreeAndNeverBeforeTheEndOfTheInput) {
  Calls c({2, 10});
  for (int i = 0; i < 5; ++i) c.whole();
  EXPECT_TRUE(c.started.empty());  // a reset later in the same input would still reach them first
  c.turns.start_ready();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1}));
  EXPECT_EQ(c.turns.running(), 2u);
  EXPECT_EQ(c.turns.queued(), 3u);
  c.turns.start_ready();  // no turn is free
  EXPECT_EQ(c.started.size(), 2u);
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2}));
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2, 3, 4}));
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.turns.running(), 0u);
  EXPECT_EQ(c.turns.queued(), 0u);
}

TEST(CallTurns, EveryOpenStreamCountsUntilItClosesWhateverItsWorkDoes) {
  Calls c({1, 4});
  CallTurns::Place reading;
  ASSERT_TRUE(c.turns.open(reading));  // its request still arriving
  const int runs = c.whole();
  const int replies = c.whole();
  const int waits = c.whole();
  c.turns.start_ready();
  c.turns.release();  // `runs` returned; its reply still goes out, then `replies` started
  EXPECT_EQ(c.started, (std::vector<int>{runs, replies}));
  EXPECT_EQ(c.whole(), -1);  // reading, the reply going out, the running one and the waiting one

  c.turns.withdraw(*c.places[waits]);  // answered while it waited (a deadline): still open
  EXPECT_FALSE(c.places[waits]->queued());
  EXPECT_TRUE(c.places[waits]->open());
  EXPECT_EQ(c.whole(), -1);

  c.turns.close(*c.places[runs]);
  c.turns.close(*c.places[runs]);  // twice: the reset, then the stream's close
  EXPECT_EQ(c.turns.open_streams(), 3u);
  const int next = c.whole();  // its place is free again
  EXPECT_EQ(next, 3);
  c.turns.close(reading);
  c.turns.close(*c.places[replies]);  // closed while it runs: its turn stays held until its release
  EXPECT_EQ(c.turns.running(), 1u);
  c.turns.start_ready();
  EXPECT_EQ(c.started.size(), 2u);
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{runs, replies, next}));  // `waits` was withdrawn
  c.turns.release();
  EXPECT_EQ(c.turns.running(), 0u);
}

TEST(CallTurns, AContinuationWaitsForATurnBehindWhatWasReadyBeforeIt) {
  Calls c({1, 10});
  const int paced = c.whole();
  const int other = c.whole();
  c.turns.start_ready();
  c.turns.release();  // the handler paused its reply and returned: `other` runs
  c.ready(paced);     // the reply drained while `other` runs
  EXPECT_EQ(c.started, (std::vector<int>{paced, other}));
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{paced, other, paced}));
  c.turns.close(*c.places[paced]);
  c.turns.release();
  EXPECT_EQ(c.turns.running(), 0u);
}

TEST(CallTurns, WhileTheClientHoldsBackNothingStartsAndWhatHoldsATurnKeepsIt) {
  Calls c({2, 10});
  for (int i = 0; i < 4; ++i) c.whole();
  c.turns.start_ready();
  c.turns.hold(true);
  c.turns.release();  // a turn frees while the client takes nothing: it stays free
  c.whole();
  c.turns.start_ready();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1}));
  EXPECT_EQ(c.turns.running(), 1u);
  c.turns.hold(true);  // heard again, changes nothing
  EXPECT_EQ(c.started.size(), 2u);
  // The client takes something: the waiting work starts in its order, as far as turns are free.
  c.turns.hold(false);
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2}));
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CallTurns, AStreamClosedWhileItWaitsNeverStarts) {
  Calls c({1, 4});
  for (int i = 0; i < 3; ++i) c.whole();
  c.turns.close(*c.places[1]);
  EXPECT_FALSE(c.places[1]->queued());
  c.turns.start_ready();
  c.turns.release();
  c.turns.release();
  EXPECT_EQ(c.started, (std::vector<int>{0, 2}));
  EXPECT_EQ(c.turns.running(), 0u);  // the closed one took no turn
  EXPECT_EQ(c.turns.queued(), 0u);
}

TEST(TurnLimits, BesideItsTurnsAConnectionMayOpenEightTimesAsManyStreamsAndNeverFewerThan256) {
  struct Case {
    std::size_t turns;
    std::size_t max_streams;
  };
  const Case cases[] = {
      // Few turns: the floor decides.
      {1, 1 + 256},
      {4, 4 + 256},
      {16, 16 + 256},
      {32, 32 + 256},  // where eight times the turns reaches the floor
      // More: eight times the turns decide.
      {33, 33 + 264},
      {64, 64 + 512},
      {100, 100 + 800},
  };
  for (const auto& c : cases) {
    const TurnLimits limits = turn_limits_for(c.turns);
    EXPECT_EQ(limits.turns, c.turns);
    EXPECT_EQ(limits.max_streams, c.max_streams) << c.turns << " turns";
  }
}

}  // namespace
}  // namespace tvk::dispatch
