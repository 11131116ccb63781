// Thread ownership of a handle, and handles working side by side.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "transform.hpp"
#include "vorda/georeference.h"

namespace {

const std::string msg_thread = "Each worker thread must own its own transform context";

// Catches a missing or wrong owner test, a refusal that harms the handle
// (a pipeline made on the wrong thread, outputs written), and a refusal
// that reads the owner's PROJ context for its text (a data race: the owner
// may be inside PROJ). The context holds an error when the other thread
// asks, so a refusal that appended PROJ's text would show it.
TEST(Threads, SecondThreadIsRefusedWithoutHarm) {
  vgtest::Handle handle = vgtest::make(4326, 32632);
  ASSERT_NE(handle, nullptr);
  {
    double x, y, z;
    char error[256];
    ASSERT_EQ(vg_transform_xyz(handle.get(), 99.0, 0.0, 0.0, &x, &y, &z, error, sizeof error), 0);
    ASSERT_NE(proj_context_errno(handle->ctx), 0) << error;
  }
  int transform_status = -1, egm96_status = -1;
  std::string transform_error, egm96_error;
  double x = 7.0, y = 7.0, z = 7.0, n = 7.0;
  std::thread other([&] {
    char error[256];
    transform_status = vg_transform_xyz(handle.get(), 9.0, 45.0, 0.0, &x, &y, &z, error, sizeof error);
    transform_error = error;
    egm96_status = vg_egm96_undulation(handle.get(), 9.0, 45.0, &n, error, sizeof error);
    egm96_error = error;
  });
  other.join();
  EXPECT_EQ(transform_status, 0);
  EXPECT_EQ(transform_error, msg_thread);
  EXPECT_EQ(egm96_status, 0);
  EXPECT_EQ(egm96_error, msg_thread);
  EXPECT_EQ(x, 7.0);
  EXPECT_EQ(n, 7.0);
  EXPECT_EQ(handle->egm96, nullptr);

  char error[256];
  EXPECT_EQ(vg_transform_xyz(handle.get(), 9.0, 45.0, 0.0, &x, &y, &z, error, sizeof error), 1) << error;
  EXPECT_NEAR(y, 4982950.400, 1e-3);
  EXPECT_EQ(vg_egm96_undulation(handle.get(), 9.0, 45.0, &n, error, sizeof error), 1) << error;
}

// Catches shared state between handles: each worker creates its own handle
// and gets, at the same time as the others, the results of a handle made on
// the main thread.
TEST(Threads, HandlePerThreadWorksConcurrently) {
  constexpr int workers = 4;
  constexpr int points = 200;
  auto point = [](int i) { return std::pair{6.5 + 5.0 * (i % 20) / 20.0, 1.0 + 80.0 * i / points}; };

  vgtest::Handle reference = vgtest::make(4326, 32632);
  ASSERT_NE(reference, nullptr);
  std::vector<double> expected(2 * points), expected_n(points);
  char error[256];
  for (int i = 0; i < points; ++i) {
    double z = 0.0;
    const auto [lon, lat] = point(i);
    ASSERT_EQ(vg_transform_xyz(reference.get(), lon, lat, 0.0, &expected[2 * i], &expected[2 * i + 1], &z, error,
                               sizeof error),
              1);
    ASSERT_EQ(vg_egm96_undulation(reference.get(), lon, lat, &expected_n[i], error, sizeof error), 1);
  }

  std::atomic<int> ready{0};
  std::vector<int> mismatches(workers, -1);
  std::vector<std::thread> threads;
  const std::string dir = vgtest::full_dir();
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      Transform* own = nullptr;
      char text[256];
      if (vg_create(dir.c_str(), 4326, 32632, &own, text, sizeof text) != 1) return;
      ready.fetch_add(1);
      while (ready.load() < workers) std::this_thread::yield();
      int bad = 0;
      for (int i = 0; i < points; ++i) {
        const auto [lon, lat] = point(i);
        double x, y, z, n;
        if (vg_transform_xyz(own, lon, lat, 0.0, &x, &y, &z, text, sizeof text) != 1 || x != expected[2 * i] ||
            y != expected[2 * i + 1]) {
          ++bad;
        }
        if (vg_egm96_undulation(own, lon, lat, &n, text, sizeof text) != 1 || n != expected_n[i]) {
          ++bad;
        }
      }
      vg_destroy(own);
      mismatches[w] = bad;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < workers; ++w) EXPECT_EQ(mismatches[w], 0) << "worker " << w;
}

}  // namespace
