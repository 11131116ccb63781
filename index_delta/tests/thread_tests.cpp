// Calls on disjoint buffers from many threads at once: a hidden shared or
// static buffer would make results differ (and ThreadSanitizer report it).
#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"

using namespace testing_idd;

namespace {

// Shared state inside the codec corrupting concurrent calls.
TEST(Threads, DisjointCallsAgree) {
  constexpr int threads = 8, rounds = 40;
  const uint32_t forms[] = {0, 8, 1, 2, 4};
  std::vector<List> lists;
  std::vector<Bytes> streams;
  std::mt19937_64 rng(21);
  for (int t = 0; t < threads; ++t) {
    lists.push_back(random_list(rng, 1000 + 611 * t, forms[t % 5]));
    streams.push_back(encode(lists.back()));
  }
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        int32_t status = -1;
        if (encode(lists[t], &status) != streams[t]) ++failures[t];
        if (decode(streams[t], &status) != lists[t]) ++failures[t];
      }
    });
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
