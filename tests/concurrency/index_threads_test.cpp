// Many threads run the index delta codec and the index packer at once, each
// on its own lists and buffers; each must get the single-threaded streams
// and bytes. Under ThreadSanitizer this catches any shared scratch space or
// cached table in either library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "parallel.hpp"
#include "vorda/index32.h"
#include "vorda/index_delta.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A strictly increasing list of `count` indices whose largest gap is about
// `largest`, so that the form varies from list to list.
Bytes make_list(std::uint32_t count, std::uint32_t largest, std::uint64_t seed) {
  Bytes out(8 * count);
  conc::Rng rng{seed};
  std::uint64_t v = rng.next() % 1000;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(out.data() + 8 * i, &v, 8);
    v += 1 + rng.next() % largest;
  }
  return out;
}

Bytes encode(const Bytes& list) {
  const auto count = static_cast<int32_t>(list.size() / 8);
  Bytes stream(8 + 4 * (count - 1));
  uint32_t length = 0;
  EXPECT_EQ(idd_encode(list.data(), static_cast<int64_t>(list.size()), count, stream.data(),
                       static_cast<int64_t>(stream.size()), &length),
            0);
  stream.resize(length);
  return stream;
}

// Catches shared state in the codec: concurrent encodes and decodes of lists
// in every form give the streams and lists of one thread alone.
TEST(IndexDeltaThreads, EncodeAndDecodeOnOwnBuffers) {
  const std::uint32_t largest[] = {1, 2, 200, 60000, 200000};
  std::vector<Bytes> lists, streams;
  for (int i = 0; i < 10; ++i) {
    lists.push_back(make_list(16384 - 37 * i, largest[i % 5], 100 + i));
    streams.push_back(encode(lists.back()));
  }
  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    for (int round = 0; round < 4; ++round) {
      const std::size_t i = (w + 3 * round) % lists.size();
      bad[w] += encode(lists[i]) != streams[i];
      Bytes out(lists[i].size());
      uint32_t written = 0;
      bad[w] += idd_decode(streams[i].data(), static_cast<int64_t>(streams[i].size()), out.data(),
                           static_cast<int64_t>(out.size()), &written) != 0;
      bad[w] += out != lists[i] || written != lists[i].size() / 8;
    }
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
}

// Catches shared state in the packer: every thread packs and unpacks its own
// buffer in place, with both exports of each direction.
TEST(Index32Threads, PackAndUnpackInPlaceOnOwnBuffers) {
  constexpr std::uint64_t count = 50001;
  std::vector<int> bad(conc::kThreads, 0);
  conc::on_threads(conc::kThreads, [&](int w) {
    Bytes expanded(8 * count);
    conc::Rng rng{static_cast<std::uint64_t>(w) + 1};
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t v = rng.next() & 0xFFFFFFFFu;
      std::memcpy(expanded.data() + 8 * i, &v, 8);
    }
    for (int round = 0; round < 4; ++round) {
      Bytes buffer = expanded;
      const bool sse2 = (w + round) % 2 == 0;
      bad[w] +=
          (sse2 ? id32_pack_sse2 : id32_pack_scalar)(buffer.data(), static_cast<int64_t>(buffer.size()), count) != 0;
      for (std::uint64_t i = 0; i < count; i += 997)
        bad[w] += std::memcmp(buffer.data() + 4 * i, expanded.data() + 8 * i, 4) != 0;
      bad[w] += (sse2 ? id32_unpack_scalar : id32_unpack_sse2)(buffer.data(), static_cast<int64_t>(buffer.size()),
                                                               count) != 0;
      bad[w] += buffer != expanded;
    }
  });
  for (int w = 0; w < conc::kThreads; ++w) EXPECT_EQ(bad[w], 0) << "thread " << w;
}

}  // namespace
