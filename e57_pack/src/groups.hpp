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
