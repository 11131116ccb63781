// Handles of the georeferencing library on many threads at once: each worker
// creates its own handles, transforms, queries and asks for EGM96
// undulations while the others do the same, and must get exactly the
// results of one thread alone; a handle used from a thread that did not
// create it is refused and stays usable by its creator. Under
// ThreadSanitizer this catches state shared between handles or contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "proj_dirs.hpp"
#include "vorda/georeference.h"

namespace {

struct Pair {
  int source, target;
  double lon0, lat0;  // a corner of the test points, in source units when geographic
};
// Geographic to projected, to geocentric, projected back to geographic, and
// a datum change.
constexpr Pair kPairs[] = {
    {4326, 32632, 7.0, 45.0}, {4326, 4978, 7.0, 45.0}, {32632, 4326, 400000.0, 5000000.0}, {4258, 4326, 7.0, 45.0}};
constexpr int kPoints = 40;

struct Outcome {
  bool ok = true;
  std::vector<double> xyz, undulations;
  std::string operation;
};

void point(const Pair& p, int i, double& x, double& y) {
  const double step = p.source == 32632 ? 1000.0 : 0.01;
  x = p.lon0 + step * (i % 7);
  y = p.lat0 + step * (i / 7);
}

Outcome use_handle(const Pair& p) {
  Outcome run;
  Transform* h = nullptr;
  char error[256];
  if (vg_create(conc::proj_data().c_str(), p.source, p.target, &h, error, sizeof error) != 1) {
    run.ok = false;
    run.operation = error;
    return run;
  }
  for (int i = 0; i < kPoints; ++i) {
    double x, y, z = 100.0;
    point(p, i, x, y);
    run.ok &= vg_transform_xyz(h, x, y, z, &x, &y, &z, error, sizeof error) == 1;
    run.xyz.insert(run.xyz.end(), {x, y, z});
    double n = 0;
    run.ok &= vg_egm96_undulation(h, 7.0 + 0.1 * i, 45.0, &n, error, sizeof error) == 1;
    run.undulations.push_back(n);
  }
  char name[256];
  double accuracy = 0;
  run.ok &= vg_operation_info(h, name, sizeof name, &accuracy) == 1;
  run.operation = name;
  int32_t kind = 0, axes = 0;
  run.ok &= vg_crs_info(h, 1, &kind, &axes, nullptr, nullptr, nullptr, 0) == 1 && kind > 0 && axes >= 2;
  vg_destroy(h);
  return run;
}

bool same(const Outcome& a, const Outcome& b) {
  // Bitwise: a handle on another thread runs the same operations on the same
  // numbers.
  return a.ok && b.ok && a.operation == b.operation && a.xyz.size() == b.xyz.size() &&
         std::memcmp(a.xyz.data(), b.xyz.data(), 8 * a.xyz.size()) == 0 &&
         std::memcmp(a.undulations.data(), b.undulations.data(), 8 * a.undulations.size()) == 0;
}

// Catches shared state between handles: concurrent workers, each with
// handles of its own, give the results of a single thread.
TEST(GeoreferenceThreads, HandlePerThreadGivesSingleThreadedResults) {
  std::vector<Outcome> reference;
  for (const Pair& p : kPairs) {
    reference.push_back(use_handle(p));
    ASSERT_TRUE(reference.back().ok) << p.source << " -> " << p.target << ": " << reference.back().operation;
  }
  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    for (int round = 0; round < 2; ++round) {
      const std::size_t i = (w + round) % std::size(kPairs);
      bad[w] += !same(use_handle(kPairs[i]), reference[i]);
    }
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
}

// Catches a missing owner test, or a refusal that harms the handle: worker
// threads are refused one after the other, while the creator's results stay
// those of an untouched handle.
TEST(GeoreferenceThreads, ForeignThreadsAreRefusedWithoutHarm) {
  Transform* h = nullptr;
  char error[256];
  ASSERT_EQ(vg_create(conc::proj_data().c_str(), 4326, 32632, &h, error, sizeof error), 1) << error;
  const std::string thread_message = "Each worker thread must own its own transform context";
  for (int w = 0; w < 3; ++w) {
    int transform_status = -1, egm_status = -1;
    std::string transform_error, egm_error;
    double x = -1, y = -1, z = -1, n = -1;
    std::thread foreign([&] {
      char text[256];
      transform_status = vg_transform_xyz(h, 9.0, 45.0, 0.0, &x, &y, &z, text, sizeof text);
      transform_error = text;
      egm_status = vg_egm96_undulation(h, 9.0, 45.0, &n, text, sizeof text);
      egm_error = text;
    });
    foreign.join();
    EXPECT_EQ(transform_status, 0);
    EXPECT_EQ(egm_status, 0);
    // The refusal reads no PROJ context, so it carries no PROJ text.
    EXPECT_EQ(transform_error, thread_message);
    EXPECT_EQ(egm_error, thread_message);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(n, -1.0);
    ASSERT_EQ(vg_transform_xyz(h, 9.0, 45.0, 0.0, &x, &y, &z, error, sizeof error), 1) << error;
    EXPECT_NEAR(x, 500000.0, 1e-3);
    EXPECT_NEAR(y, 4982950.400, 1e-3);
    ASSERT_EQ(vg_egm96_undulation(h, 9.0, 45.0, &n, error, sizeof error), 1) << error;
    EXPECT_TRUE(std::isfinite(n));
  }
  vg_destroy(h);
}

}  // namespace
