// The group kernels of voep_pack, with the rules' results by construction: a
// group holding a record they do not take is left untouched for the pair
// path and the rules. AVX-512: eight records at a time while each is a plain
// point (the pair rule of pairs_sse2.hpp holds for it) or a skipped one.
// AVX2: four at a time while each is a plain point.
#pragma once

#include "kernel.hpp"
#include "pairs_sse2.hpp"

#if VORDA_E57_SSE2 && VORDA_E57_X86

namespace vorda::e57 {

// The AVX-512 kernel keeps the box lane by lane across all its groups and
// folds the lanes once at the end, which loses the order of equal values.
// Of equal doubles only 0.0 and -0.0 differ in their bits, and where a
// minimum or maximum is zero the rules keep the later zero: the last one
// among the points the groups wrote, looked up backwards from their end.
inline double last_zero(const std::uint8_t* points, std::int32_t count, std::size_t axis) {
  for (std::int32_t i = count - 1; i >= 0; --i) {
    const double c = load_le_double(points + static_cast<std::size_t>(i) * out::kSize + out::kX + 8 * axis);
    if (c == 0.0) return c;
  }
  return 0.0;  // not reached: a zero minimum or maximum came from a point
}

// Folds the groups' box (x, y, z, and a lane that is ignored) into the box
// of the records before them; the groups come later, so they win a tie.
inline void fold_box(Box& box, double lo[4], double hi[4], const std::uint8_t* points, std::int32_t count) {
  for (std::size_t a = 0; a < 3; ++a) {
    if (lo[a] == 0.0) lo[a] = last_zero(points, count, a);
    if (hi[a] == 0.0) hi[a] = last_zero(points, count, a);
  }
  box.min_xy = _mm_min_pd(box.min_xy, _mm_loadu_pd(lo));
  box.max_xy = _mm_max_pd(box.max_xy, _mm_loadu_pd(hi));
  box.min_z = _mm_min_sd(box.min_z, _mm_load_sd(lo + 2));
  box.max_z = _mm_max_sd(box.max_z, _mm_load_sd(hi + 2));
}

struct Groups {
  std::uint32_t records = 0;  // consumed, a multiple of the group
  std::int32_t packed = 0;
  std::int32_t skipped = 0;
};

// Packs up to `groups` groups of eight records from r into p and widens the
// box, stopping before the first group that holds a record neither plain
// nor skipped. Reads 320 bytes a group and writes 29 per point packed; the
// caller leaves room for eight points a group.
namespace avx512 {
inline constexpr std::uint32_t kGroup = 8;
Groups pack_groups(const std::uint8_t* r, std::uint32_t groups, std::uint8_t* p, Box& box, const sse2::PairRule& rule);
}  // namespace avx512

// The same for groups of four plain points (skipped is always 0).
namespace avx2 {
inline constexpr std::uint32_t kGroup = 4;
Groups pack_groups(const std::uint8_t* r, std::uint32_t groups, std::uint8_t* p, Box& box, const sse2::PairRule& rule);
}  // namespace avx2

}  // namespace vorda::e57

#endif
