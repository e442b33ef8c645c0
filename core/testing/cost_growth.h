#pragma once
// Test support: how the cost of a step grows with its input, measured in one run as the ratio of
// the calling thread's CPU time at n, 2n and 4n. Ratios near 2 show a linear cost, 4 a quadratic
// one; no absolute time is judged. The thread's CPU time leaves out the time it waits for a
// processor, but a loaded machine still slows what it counts (shared caches, page faults of fresh
// memory), so a ratio strays by several tenths there, and in a busy spell by more: the line below
// leaves room for the first, a measurement taken again for the second. A step holds the line on
// a loaded machine only when its inputs are made outside the timed part.

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tvk::testing {

inline double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time of one `run(n)`, its calls repeated for at least 20 ms.
template <class Run>
double cpu_seconds_per_call(Run& run, std::size_t n) {
  int calls = 0;
  const double start = thread_cpu_seconds();
  double spent = 0;
  do {
    run(n);
    ++calls;
    spent = thread_cpu_seconds() - start;
  } while (spent < 0.02);
  return spent / calls;
}

// The CPU time of one `run(prepare(n))`, the input made outside the timed part, its calls
// repeated until they took at least 20 ms.
template <class Prepare, class Run>
double cpu_seconds_per_prepared_call(Prepare& prepare, Run& run, std::size_t n) {
  int calls = 0;
  double spent = 0;
  do {
    auto input = prepare(n);
    const double start = thread_cpu_seconds();
    run(std::move(input));
    spent += thread_cpu_seconds() - start;
    ++calls;
  } while (spent < 0.02);
  return spent / calls;
}

// The best of five rounds of `measure`; the rounds of the sizes measured together alternate, so
// that a busy moment of the machine weighs on each of them alike.
template <class Measure>
std::vector<double> best_of_rounds(Measure measure, std::size_t kinds) {
  std::vector<double> best(kinds, 0);
  for (int round = 0; round < 5; ++round) {
    for (std::size_t k = 0; k < kinds; ++k) {
      const double t = measure(k);
      if (round == 0 || t < best[k]) best[k] = t;
    }
  }
  return best;
}

// The most a doubling may cost: n log n with room for the noise of a loaded machine, well below
// the 4 of a quadratic step.
inline constexpr double kMostPerDoubling = 3.0;

// The ratios that `measure` gives, measured again, twice at most, while one of them reaches
// kMostPerDoubling; each is the lowest measured. A busy spell of a loaded machine seldom comes
// back for the same size, while a step that costs more than the line reaches it each time.
template <class Measure>
std::vector<double> lowest_ratios(Measure measure) {
  std::vector<double> lowest = measure();
  for (int again = 0; again < 2; ++again) {
    bool high = false;
    for (double r : lowest) high = high || r >= kMostPerDoubling;
    if (!high) break;
    const std::vector<double> next = measure();
    for (std::size_t k = 0; k < lowest.size(); ++k) lowest[k] = std::min(lowest[k], next[k]);
  }
  return lowest;
}

// The ratios t(2n)/t(n) and t(4n)/t(2n) of `run`, which is given the size.
template <class Run>
std::vector<double> doubling_ratios(Run run, std::size_t n) {
  return lowest_ratios([&] {
    const auto t = best_of_rounds([&](std::size_t k) { return cpu_seconds_per_call(run, n << k); }, 3);
    return std::vector<double>{t[1] / t[0], t[2] / t[1]};
  });
}

// The ratios t(2n)/t(n) and t(4n)/t(2n) of `run`, which is given the input `prepare` made for the
// size outside the timed part.
template <class Prepare, class Run>
std::vector<double> prepared_doubling_ratios(Prepare prepare, Run run, std::size_t n) {
  return lowest_ratios([&] {
    const auto t =
        best_of_rounds([&](std::size_t k) { return cpu_seconds_per_prepared_call(prepare, run, n << k); }, 3);
    return std::vector<double>{t[1] / t[0], t[2] / t[1]};
  });
}

// The most a doubling may cost a step whose cost does not grow with its input: room for the noise
// of a shared machine, well below the 2 of a linear step.
inline constexpr double kMostPerDoublingOfAFlatCost = 1.5;

inline std::string ratios_text(const std::vector<double>& ratios) {
  std::string text;
  for (double r : ratios) text += (text.empty() ? "" : " ") + std::to_string(r);
  return text;
}

}  // namespace tvk::testing
