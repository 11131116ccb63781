// Agreement of the split forms over random runs: in-memory against streaming,
// indexed against copying, global ids against indices.
#include <gtest/gtest.h>

#include <cmath>

#include "split_test_util.hpp"

using namespace split_test;

namespace {

// Draws random runs of points, splits the same run through two forms of the API and requires
// matching bytes. Where one form returns indices and the other records, a gather turns the indices
// into records before they are compared. The block-by-block tests keep one state and one sample
// buffer per form for the whole run and compare the states after each block. The last test also
// holds three forms against reference_split, so an error common to them would show.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Inputs of one split: n records, s of them wanted as samples, the axis and the split value, which
// may be NaN. random_run keeps s at or below n, so n - s, the size of both halves together, cannot
// wrap.
struct RandomRun {
  std::vector<uint8_t> points;
  uint32_t n, s, axis;
  double split;
};

// Coordinates from a handful of values so that exact ties (and -0.0 against
// +0.0) are common, with NaNs and infinities sprinkled in.
RandomRun random_run(std::mt19937_64& rng, uint32_t max_n) {
  RandomRun r;
  r.n = static_cast<uint32_t>(rng() % (max_n + 1));
  const uint32_t s_max = r.n < 32767 ? r.n : 32767;
  switch (rng() % 4) {
    case 0:
      r.s = 0;
      break;
    case 1:
      r.s = s_max;
      break;
    default:
      r.s = s_max ? static_cast<uint32_t>(rng() % (s_max + 1)) : 0;
  }
  r.axis = static_cast<uint32_t>(rng() % 3);
  // 0.0 is listed twice, which doubles its weight. The moduli 9 and 6 below are the lengths of
  // these two arrays and must change with them.
  const double values[] = {-2.0, -0.0, 0.0, 0.0, 1.0, 3.5, kNaN, INFINITY, -INFINITY};
  const double splits[] = {0.0, -0.0, 1.0, 3.5, kNaN, -5.0};
  r.split = splits[rng() % 6];
  std::vector<double> c(r.n);
  // About a third of the coordinates are multiples of 1/8 from 0 to 124.875. These can tie as
  // well: a draw of 28 gives 28 / 8 = 3.5, equal to one of the splits.
  for (double& v : c) v = rng() % 3 == 0 ? std::ldexp(static_cast<double>(rng() % 1000), -3) : values[rng() % 9];
  r.points = make_points(c, r.axis);
  return r;
}

}  // namespace

// Catches vop_memory drifting from the streaming split: samples, halves, or
// any of the ten state fields.
TEST(SplitAgreement, MemoryEqualsStreamingCutAnyWay) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 150; ++k) {
    const RandomRun r = random_run(rng, k % 10 == 0 ? 40000 : 600);
    const SplitResult streamed = stream_split(r.points, r.s, r.axis, r.split, random_cuts(r.n, 1 + rng() % 3000, rng));
    ASSERT_EQ(streamed.status, 0);
    // vop_memory fills st itself, with no vop_init before it, and puts both halves in one buffer,
    // lower first.
    std::vector<uint8_t> smp(r.s * kRec), hv((r.n - r.s) * kRec), st(64);
    ASSERT_EQ(vop_memory(r.points.data(), (int32_t)r.points.size(), r.n, r.s, r.axis, r.split, smp.data(),
                         (int32_t)smp.size(), hv.data(), (int32_t)hv.size(), st.data()),
              0);
    // Comparing bytes rather than doubles lets a NaN equal itself and tells -0.0 from +0.0.
    EXPECT_EQ(smp, streamed.samples) << "run " << k;
    std::vector<uint8_t> joined = streamed.lower;
    joined.insert(joined.end(), streamed.upper.begin(), streamed.upper.end());
    EXPECT_EQ(hv, joined) << "run " << k;
    EXPECT_TRUE(std::equal(st.begin(), st.end(), streamed.state.begin())) << "run " << k;
  }
}

// Catches an indexed form that maps positions to points wrongly, in listed
// mode with repeated and unordered indices and in sequential mode.
TEST(SplitAgreement, IndexedEqualsCopyingOnGatheredRecords) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 120; ++k) {
    const RandomRun pool = random_run(rng, 400);  // the points array
    if (pool.n == 0) continue;
    const bool sequential = rng() % 3 == 0;
    // A sequential run uses its positions as indices, so it cannot be longer than the pool. A
    // listed run may have up to 899 entries over at most 400 points; once n exceeds pool.n, some
    // index must repeat.
    const uint32_t n = sequential ? static_cast<uint32_t>(rng() % (pool.n + 1)) : static_cast<uint32_t>(rng() % 900);
    const uint32_t s = n ? static_cast<uint32_t>(rng() % (std::min<uint32_t>(n, 50) + 1)) : 0;
    std::vector<uint64_t> idx(n);
    for (uint32_t i = 0; i < n; ++i) idx[i] = sequential ? i : rng() % pool.n;  // repeats, any order
    const std::vector<uint8_t> g = records(pool.points, idx);                   // G, in run order
    std::vector<uint8_t> list(8 * n);
    for (uint32_t i = 0; i < n; ++i) put_u64(list.data() + 8 * i, idx[i]);
    const uint32_t mode = sequential ? VOPI_MODE_SEQUENTIAL : VOPI_MODE_LISTED;
    // Sequential mode takes a null list of length 0, since position i stands for point i.
    const uint8_t* lp = sequential ? nullptr : list.data();

    // In memory.
    std::vector<uint8_t> smp(s * kRec), hv(8 * (n - s)), st(64);
    ASSERT_EQ(vopi_memory(pool.points.data(), pool.points.size(), pool.n, lp, sequential ? 0 : (int32_t)list.size(), n,
                          mode, s, pool.axis, pool.split, smp.data(), (int32_t)smp.size(), hv.data(),
                          (int32_t)hv.size(), st.data()),
              0);
    std::vector<uint8_t> csmp(s * kRec), chv((n - s) * kRec), cst(64);
    ASSERT_EQ(vop_memory(g.data(), (int32_t)g.size(), n, s, pool.axis, pool.split, csmp.data(), (int32_t)csmp.size(),
                         chv.data(), (int32_t)chv.size(), cst.data()),
              0);
    EXPECT_EQ(smp, csmp) << "run " << k;
    EXPECT_EQ(st, cst) << "run " << k;
    std::vector<uint8_t> gathered((n - s) * kRec);
    // hv is itself an index list, even after a sequential run, so it is gathered in listed mode.
    ASSERT_EQ(vopi_gather(pool.points.data(), pool.points.size(), pool.n, hv.data(), (int32_t)hv.size(), n - s,
                          VOPI_MODE_LISTED, gathered.data(), (int32_t)gathered.size()),
              0);
    EXPECT_EQ(gathered, chv) << "run " << k;

    // Block by block, against vop_block on the same blocks of G.
    std::vector<uint8_t> ist(64), cst2(64), ismp(s * kRec), csmp2(s * kRec);
    // Both states start alike and live across the loop, as do the sample buffers, because each
    // block continues where the last one stopped.
    ASSERT_EQ(vop_init(ist.data(), n, s, pool.axis, pool.split), 0);
    ASSERT_EQ(vop_init(cst2.data(), n, s, pool.axis, pool.split), 0);
    uint32_t at = 0;
    for (uint32_t c : random_cuts(n, 1 + rng() % 200, rng)) {
      std::vector<uint8_t> lo(8 * c), up(8 * c), clo(kRec * c), cup(kRec * c);
      // A sequential call is given no start position, so it has to come from ist. Blocks must
      // therefore be passed in order and without gaps.
      ASSERT_EQ(vopi_block(ist.data(), pool.points.data(), pool.points.size(), pool.n,
                           sequential ? nullptr : list.data() + 8 * at, sequential ? 0 : 8 * c, c, mode, ismp.data(),
                           (int32_t)ismp.size(), lo.data(), (int32_t)lo.size(), up.data(), (int32_t)up.size()),
                0);
      // Has to be read between the two calls and from cst2: vopi_block has already advanced ist,
      // while vop_block has yet to advance cst2.
      const State before = read_state(cst2.data());
      ASSERT_EQ(vop_block(cst2.data(), g.data() + kRec * at, kRec * c, c, csmp2.data(), (int32_t)csmp2.size(),
                          clo.data(), (int32_t)clo.size(), cup.data(), (int32_t)cup.size()),
                0);
      // Stops on a mismatch, because the counts taken from cst2 below are also used as the number
      // of indices vopi_block wrote.
      ASSERT_EQ(ist, cst2) << "run " << k;
      const State after = read_state(cst2.data());
      // The counts cover the run so far, so the difference is this block's share: lower going from
      // 120 to 150 means 30 new entries in lo and clo.
      const uint32_t nl = static_cast<uint32_t>(after.lower - before.lower),
                     nu = static_cast<uint32_t>(after.upper - before.upper);
      std::vector<uint8_t> gl(kRec * nl), gu(kRec * nu);
      ASSERT_EQ(vopi_gather(pool.points.data(), pool.points.size(), pool.n, lo.data(), 8 * nl, nl, VOPI_MODE_LISTED,
                            gl.data(), (int32_t)gl.size()),
                0);
      ASSERT_EQ(vopi_gather(pool.points.data(), pool.points.size(), pool.n, up.data(), 8 * nu, nu, VOPI_MODE_LISTED,
                            gu.data(), (int32_t)gu.size()),
                0);
      EXPECT_TRUE(std::equal(gl.begin(), gl.end(), clo.begin())) << "run " << k;
      EXPECT_TRUE(std::equal(gu.begin(), gu.end(), cup.begin())) << "run " << k;
      at += c;
    }
    EXPECT_EQ(ismp, csmp2) << "run " << k;
  }
}

// Catches a global-id form that translates ids wrongly: on a window, its
// halves are the indexed form's indices shifted by base_id.
TEST(SplitAgreement, GlobalIdsEqualIndicesOnAWindow) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int k = 0; k < 120; ++k) {
    const RandomRun pool = random_run(rng, 300);
    if (pool.n == 0) continue;
    // About half of the bases put the end of the window exactly at VOPI_MAX_POINT_COUNT, so the
    // largest possible id is one below it.
    const uint64_t base = rng() % 2 ? rng() % 1000000 : VOPI_MAX_POINT_COUNT - pool.n;
    // A strictly increasing listed run over the window.
    std::vector<uint64_t> idx;
    // Keeps about two positions in three, in rising order and without repeats, as the validator
    // demands. The list can come out empty; n and s are then 0.
    for (uint32_t j = 0; j < pool.n; ++j)
      if (rng() % 3) idx.push_back(j);
    const uint32_t n = static_cast<uint32_t>(idx.size());
    const uint32_t s = n ? static_cast<uint32_t>(rng() % (std::min<uint32_t>(n, 20) + 1)) : 0;
    std::vector<uint8_t> local(8 * n), global(8 * n);
    for (uint32_t i = 0; i < n; ++i) {
      // The same run in two notations: with base 1000, index 7 in local is id 1007 in global.
      put_u64(local.data() + 8 * i, idx[i]);
      put_u64(global.data() + 8 * i, idx[i] + base);
    }
    EXPECT_EQ(vopi2_validate(global.data(), (int32_t)global.size(), n, base + pool.n), 0);
    std::vector<uint8_t> st1(64), st2(64), smp1(s * kRec), smp2(s * kRec);
    ASSERT_EQ(vop_init(st1.data(), n, s, pool.axis, pool.split), 0);
    ASSERT_EQ(vop_init(st2.data(), n, s, pool.axis, pool.split), 0);
    uint32_t at = 0;
    for (uint32_t c : random_cuts(n, 1 + rng() % 100, rng)) {
      std::vector<uint8_t> lo1(8 * c), up1(8 * c), lo2(8 * c), up2(8 * c);
      const State before = read_state(st1.data());
      ASSERT_EQ(vopi_block(st1.data(), pool.points.data(), pool.points.size(), pool.n, local.data() + 8 * at, 8 * c, c,
                           VOPI_MODE_LISTED, smp1.data(), (int32_t)smp1.size(), lo1.data(), 8 * c, up1.data(), 8 * c),
                0);
      ASSERT_EQ(vopi2_block(st2.data(), pool.points.data(), pool.points.size(), pool.n, (int64_t)base,
                            global.data() + 8 * at, 8 * c, c, VOPI_MODE_LISTED, smp2.data(), (int32_t)smp2.size(),
                            lo2.data(), 8 * c, up2.data(), 8 * c),
                0);
      // The states must match byte for byte, so base may not leave a trace in them.
      ASSERT_EQ(st1, st2) << "run " << k;
      const State after = read_state(st1.data());
      for (uint64_t i = 0; i < after.lower - before.lower; ++i)
        EXPECT_EQ(get_u64(lo1.data() + 8 * i) + base, get_u64(lo2.data() + 8 * i)) << "run " << k;
      for (uint64_t i = 0; i < after.upper - before.upper; ++i)
        EXPECT_EQ(get_u64(up1.data() + 8 * i) + base, get_u64(up2.data() + 8 * i)) << "run " << k;
      at += c;
    }
    EXPECT_EQ(smp1, smp2) << "run " << k;
    // The gathers agree too.
    std::vector<uint8_t> g1(n * kRec), g2(n * kRec);
    ASSERT_EQ(vopi_gather(pool.points.data(), pool.points.size(), pool.n, local.data(), 8 * n, n, VOPI_MODE_LISTED,
                          g1.data(), (int32_t)g1.size()),
              0);
    // The 0 after the mode is the first id, an argument for sequential gathers that has to be 0 in
    // listed mode.
    ASSERT_EQ(vopi2_gather(pool.points.data(), pool.points.size(), pool.n, (int64_t)base, global.data(), 8 * n, n,
                           VOPI_MODE_LISTED, 0, g2.data(), (int32_t)g2.size()),
              0);
    EXPECT_EQ(g1, g2) << "run " << k;
  }
}

// Catches a stretch of positions that all go one way being moved wrongly as
// a whole: cut short, or run on past a tie, a NaN, a change of side, a sample
// or the end of a block, in each form that walks a contiguous run. The runs
// are scan-like: long and short stretches on either side of the split, with
// ties (-0.0 against a split of +0.0 too) and NaNs sprinkled in.
TEST(SplitAgreement, StretchesFollowTheRules) {
  std::mt19937_64 rng(16);
  for (int k = 0; k < 40; ++k) {
    const uint32_t n = 1 + static_cast<uint32_t>(rng() % 40000);
    const double split = k % 2 ? 0.0 : 500.0;
    std::vector<double> c(n);
    // The inner loop advances i. A length of at least 1 guarantees progress, and the i < n test
    // cuts the last stretch at the end of the run.
    for (uint32_t i = 0; i < n;) {
      const uint32_t len = 1 + static_cast<uint32_t>(rng() % (rng() % 2 ? 40 : 3000));
      const bool up = rng() % 2;
      for (uint32_t j = 0; j < len && i < n; ++j, ++i) {
        const uint64_t r = rng() % 500;
        // At least 1 away from the split, so these points cannot tie: with split 500, the lower
        // side lies in 400 to 499 and the upper in 501 to 600.
        const double off = 1.0 + static_cast<double>(rng() % 100);
        // Three draws in 500 interrupt a stretch, two with a tie and one with a NaN: about 18 in a
        // stretch of 3000. With a split of 0.0, one of the ties is -0.0, which compares equal to
        // it.
        c[i] = r == 0 ? split : r == 1 ? kNaN : r == 2 ? (split == 0.0 ? -0.0 : split) : up ? split + off : split - off;
      }
    }
    const uint32_t s = k % 3 == 0 ? 0 : static_cast<uint32_t>(rng() % (std::min<uint32_t>(n, 400) + 1));
    const uint32_t axis = static_cast<uint32_t>(rng() % 3);
    const auto pts = make_points(c, axis);
    // The reference sees coordinates by position and returns positions; records() turns those into
    // the bytes expected from the copying forms.
    const Reference ref = reference_split(n, s, split, [&](uint64_t i) { return c[i]; });
    SCOPED_TRACE("run " + std::to_string(k));

    const SplitResult streamed = stream_split(
        pts, s, axis, split, random_cuts(n, k % 4 == 0 ? 16384 : 1 + static_cast<uint32_t>(rng() % 5000), rng));
    ASSERT_EQ(streamed.status, 0);
    EXPECT_EQ(streamed.samples, records(pts, ref.samples));
    EXPECT_EQ(streamed.lower, records(pts, ref.lower));
    EXPECT_EQ(streamed.upper, records(pts, ref.upper));

    std::vector<uint8_t> smp(s * kRec), hv((n - s) * kRec), st(64);
    ASSERT_EQ(vop_memory(pts.data(), (int32_t)pts.size(), n, s, axis, split, smp.data(), (int32_t)smp.size(), hv.data(),
                         (int32_t)hv.size(), st.data()),
              0);
    std::vector<uint8_t> halves = records(pts, ref.lower);
    const std::vector<uint8_t> upper = records(pts, ref.upper);
    halves.insert(halves.end(), upper.begin(), upper.end());
    EXPECT_EQ(hv, halves);
    EXPECT_TRUE(std::equal(st.begin(), st.end(), streamed.state.begin()));

    std::vector<uint8_t> ismp(s * kRec), ihv(8 * (n - s)), ist(64);
    ASSERT_EQ(vopi_memory(pts.data(), pts.size(), n, nullptr, 0, n, VOPI_MODE_SEQUENTIAL, s, axis, split, ismp.data(),
                          (int32_t)ismp.size(), ihv.data(), (int32_t)ihv.size(), ist.data()),
              0);
    // In sequential mode an index is a position, so the reference positions are the expected
    // output as they stand and no gather is needed.
    std::vector<uint8_t> positions;
    for (const auto* half : {&ref.lower, &ref.upper})
      for (uint64_t p : *half) {
        uint8_t b[8];
        put_u64(b, p);
        positions.insert(positions.end(), b, b + 8);
      }
    EXPECT_EQ(ihv, positions);
    EXPECT_EQ(ismp, smp);
  }
}
