// The AVX-512 kernel of voep_pack: eight records at a time while each is a
// plain point (the pair rule of pairs_sse2.hpp holds for it) or a skipped
// one, with the rules' results by construction: a group holding anything
// else is left untouched for the pair path and the rules.
#pragma once

#include "kernel.hpp"
#include "pairs_sse2.hpp"

#if VORDA_E57_SSE2 && VORDA_E57_X86

namespace vorda::e57::avx512 {

inline constexpr std::uint32_t kGroup = 8;

struct Groups {
  std::uint32_t records = 0;  // consumed, a multiple of eight
  std::int32_t packed = 0;
  std::int32_t skipped = 0;
};

// Packs up to `groups` groups of eight records from r into p and widens the
// box, stopping before the first group that holds a record neither plain
// nor skipped. Reads 320 bytes a group and writes 29 per point packed; the
// caller leaves room for eight points a group.
Groups pack_groups(const std::uint8_t* r, std::uint32_t groups, std::uint8_t* p, Box& box, const sse2::PairRule& rule);

}  // namespace vorda::e57::avx512

#endif
