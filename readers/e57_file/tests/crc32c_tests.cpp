// CRC-32C: the table form against the published check value, and the SSE4.2
// form against the table form over every length and start offset that can
// trip an 8-byte loop, and over whole pages.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crc32c.hpp"

namespace {

TEST(Crc32c, CheckValues) {
  const char* nine = "123456789";
  EXPECT_EQ(vef::crc32c_portable(reinterpret_cast<const uint8_t*>(nine), 9), 0xE3069283u);
  EXPECT_EQ(vef::crc32c(reinterpret_cast<const uint8_t*>(nine), 9), 0xE3069283u);
  EXPECT_EQ(vef::crc32c_portable(nullptr, 0), 0u);
  std::vector<uint8_t> zeros(32, 0);
  EXPECT_EQ(vef::crc32c_portable(zeros.data(), zeros.size()), 0x8A9136AAu);  // RFC 3720 B.4
}

TEST(Crc32c, Sse42MatchesPortable) {
  if (!vef::crc32c_sse42_available()) GTEST_SKIP() << "no SSE4.2 on this processor";
  std::mt19937 rng(32);
  std::vector<uint8_t> bytes(1024 + 16);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (size_t start = 0; start < 16; ++start)
    for (size_t n = 0; n <= 64; ++n) {
      // The range sits against a guard copy's end, where a read too far shows.
      std::vector<uint8_t> exact(bytes.begin() + static_cast<long>(start),
                                 bytes.begin() + static_cast<long>(start + n));
      ASSERT_EQ(vef::crc32c_sse42(exact.data(), n), vef::crc32c_portable(exact.data(), n)) << start << " " << n;
    }
  EXPECT_EQ(vef::crc32c_sse42(bytes.data(), 1020), vef::crc32c_portable(bytes.data(), 1020));
}

}  // namespace
