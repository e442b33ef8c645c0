// A reply body's bytes across its chunks, and its drain notice: when it fires, when it does not,
// and that it fires once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "server/http2/response_body.h"

namespace tvk::http2 {
namespace {

void append(ResponseBody& body, std::size_t n) {
  body.append(n, [n](char* p) { std::string(n, 'x').copy(p, n); });
}

TEST(ResponseBody, BytesComeOutInOrderWhateverTheSizesOfAppendsAndTakes) {
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;
    std::size_t take;  // capacity of each take
  } cases[] = {
      {"small appends filling several chunks", std::vector<std::size_t>(3000, 61), 16384},
      {"appends larger than a chunk between small ones", {10, 200000, 5, 65536, 65535, 3, 1 << 20}, 16384},
      {"takes smaller than an append", {70000, 7, 70000}, 1000},
      {"one take larger than everything", {1, 65536, 1}, 1 << 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseBody body([] {});
    std::string sent, received;
    std::vector<char> out(c.take);
    auto drain_some = [&](int takes) {
      for (int i = 0; i < takes; ++i) received.append(out.data(), body.take(out.data(), c.take).size);
    };
    unsigned char next = 0;
    for (std::size_t size : c.appends) {
      std::string bytes(size, '\0');
      for (char& b : bytes) b = static_cast<char>(next++ % 251);
      ASSERT_TRUE(body.append(size, [&](char* p) { bytes.copy(p, size); }));
      sent += bytes;
      drain_some(1);  // the session takes while the producer appends
    }
    EXPECT_EQ(body.buffered(), sent.size() - received.size());
    body.finish({});
    for (;;) {
      auto t = body.take(out.data(), c.take);
      received.append(out.data(), t.size);
      if (t.end) break;
      ASSERT_GT(t.size, 0u);
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(body.buffered(), 0u);
  }
}

TEST(ResponseBody, TakesWhileAnotherThreadAppendsSeeEveryByteOnceAndInOrder) {
  // The session copies outside the lock: appends meanwhile must neither move nor overwrite what it
  // copies, whether they fill the chunk being taken, start new ones or reuse a drained one.
  struct Case {
    std::size_t item, items;
  } cases[] = {{61, 4000}, {70000, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ResponseBody body([] {});
    const std::size_t total = c.item * c.items;
    std::thread producer([&] {
      for (std::size_t next = 0; next < total; next += c.item) {
        const bool appended = body.append(c.item, [&](char* p) {
          for (std::size_t i = 0; i < c.item; ++i) p[i] = static_cast<char>((next + i) % 251);
        });
        EXPECT_TRUE(appended);
      }
      body.finish({});
    });
    std::vector<char> out(16384);
    std::size_t received = 0;
    bool in_order = true;
    for (;;) {
      auto t = body.take(out.data(), out.size());
      for (std::size_t i = 0; i < t.size; ++i) in_order = in_order && out[i] == static_cast<char>((received + i) % 251);
      received += t.size;
      if (t.end) break;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, total);
  }
}

struct Drain {
  int notices = 0;
  std::function<void()> notice() {
    return [this] { ++notices; };
  }
};

TEST(ResponseBodyNotice, FiresOnceWhenTheSessionHasTakenDownToTheMark) {
  struct Case {
    const char* name;
    std::size_t mark;
    std::vector<std::size_t> takes;  // capacities, in order
    std::vector<int> notices;        // after each take
  } cases[] = {
      {"below the mark only after the second take", 40, {30, 30, 30}, {0, 1, 1}},
      {"exactly at the mark", 70, {30, 30}, {1, 1}},
      {"a mark of zero waits for the last byte", 0, {60, 39, 1, 10}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseBody body([] {});
    append(body, 100);
    Drain drain;
    ASSERT_TRUE(body.notify_when_unsent_at_most(c.mark, drain.notice()));
    char out[100];
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      body.take(out, c.takes[i]);
      EXPECT_EQ(drain.notices, c.notices[i]) << "after take " << i;
    }
  }
}

TEST(ResponseBodyNotice, RefusedWhenAlreadyDrainedOrGone) {
  ResponseBody body([] {});
  append(body, 10);
  Drain drain;
  EXPECT_FALSE(body.notify_when_unsent_at_most(10, drain.notice()));
  EXPECT_TRUE(body.notify_when_unsent_at_most(9, drain.notice()));
  body.mark_gone();
  EXPECT_EQ(drain.notices, 1);  // a gone stream lets the producer end
  EXPECT_FALSE(body.notify_when_unsent_at_most(0, drain.notice()));
  EXPECT_EQ(drain.notices, 1);
}

TEST(ResponseBodyNotice, TheNoticeMayRegisterAgainAndAppendFromInsideIt) {
  // A producer resumed by the notice writes more and asks again: the body's lock is not held.
  ResponseBody body([] {});
  append(body, 10);
  int notices = 0;
  std::function<void()> notice = [&] {
    ++notices;
    append(body, 10);
    EXPECT_TRUE(body.notify_when_unsent_at_most(5, notice));
  };
  ASSERT_TRUE(body.notify_when_unsent_at_most(5, notice));
  char out[10];
  body.take(out, 10);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(body.buffered(), 10u);
  body.take(out, 4);
  EXPECT_EQ(notices, 1);
  body.take(out, 1);
  EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace tvk::http2
