// idd_decode: the order of its checks, every refusal, and the streams it
// accepts although the encoder never writes them.
#include <gtest/gtest.h>

#include <functional>

#include "arena.hpp"
#include "support.hpp"

using namespace testing_idd;

namespace {

// Builds streams byte by byte, valid or deliberately malformed, and checks what idd_decode makes
// of them. Small builders join header and payload; decode_checked then makes the call on guarded
// buffers and returns status and list, so the stream tests also check which memory was touched.
// The last test instead alters a valid call inside an Arena, where stream, output and slot can
// touch or overlap, and compares the whole block before and after. Expected statuses are mostly
// plain numbers, 0 for success.
Bytes header(uint32_t count, uint8_t version, uint8_t width, uint32_t first) {
  return {static_cast<uint8_t>(count),
          static_cast<uint8_t>(count >> 8),
          version,
          width,
          static_cast<uint8_t>(first),
          static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(first >> 16),
          static_cast<uint8_t>(first >> 24)};
}

// The version is fixed at 1, and the payload is not checked against count or width, so a caller
// can build a length that does not match.
Bytes stream_of(uint32_t count, uint8_t width, uint32_t first, const Bytes& payload) {
  Bytes s = header(count, 1, width, first);
  s.reserve(s.size() + payload.size());
  for (const uint8_t b : payload) s.push_back(b);
  return s;
}

Bytes le32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

struct Outcome {
  int32_t status;
  List list;
};

// Decodes from a guarded copy of the stream into a guarded output of
// `out_bytes` bytes, checking what a call may and may not touch.
Outcome decode_checked(const Bytes& stream, size_t out_bytes, size_t offset = 3) {
  Guarded in(stream.size(), offset);
  if (!stream.empty()) std::memcpy(in.data(), stream.data(), stream.size());
  // The default offset 3 for the stream gives (3 * 5) % 16 = 15 for the output. The 0x77 fill
  // later shows which bytes were left alone.
  Guarded out(out_bytes, (offset * 5) % 16, 0x77);
  // No count up to 16384 can equal this value, so finding it afterwards means the slot was not
  // written.
  uint32_t count = 0xDEADBEEF;
  const int32_t status = idd_decode(stream.empty() ? nullptr : in.data(), static_cast<int64_t>(stream.size()),
                                    out_bytes ? out.data() : nullptr, static_cast<int64_t>(out_bytes), &count);
  EXPECT_EQ(in.contents(), stream) << "the stream was modified";
  EXPECT_TRUE(in.guards_intact());
  EXPECT_TRUE(out.guards_intact()) << "wrote outside the output buffer";
  if (status != IDD_STATUS_OK) {
    EXPECT_EQ(count, 0xDEADBEEFu) << "a failed call set the slot";
    EXPECT_EQ(out.contents(), Bytes(out_bytes, 0x77)) << "a failed call wrote output";
    return {status, {}};
  }
  EXPECT_LE(8 * size_t{count}, out_bytes);
  for (size_t i = 8 * size_t{count}; i < out_bytes; ++i)
    EXPECT_EQ(out.data()[i], 0x77) << "excess byte " << i << " changed";
  return {status, bytes_list(out.data(), count)};
}

struct StreamCase {
  const char* name;
  Bytes stream;
  int32_t status;
  // Room for the largest count, so a case that gives no size of its own cannot be refused for a
  // short output.
  size_t out_bytes = 8 * 16384;
};

void run_cases(const std::vector<StreamCase>& cases) {
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_checked(c.stream, c.out_bytes).status, c.status);
  }
}

Bytes appended(Bytes s) {
  s.push_back(0);
  return s;
}
Bytes cut(Bytes s) {
  s.pop_back();
  return s;
}

// A malformed header or length accepted, or its refusal reported with the
// wrong status or out of order.
TEST(Decode, HeaderAndLengthRefusals) {
  const Bytes bit10 = stream_of(10, 8, 0, {0x01, 0x01});
  const Bytes byte3 = stream_of(3, 1, 100, {0x02, 0x06});
  const Bytes word3 = stream_of(3, 2, 7, {0x2B, 0x01, 0x00, 0x00});
  const Bytes abs3 = stream_of(3, 4, 0, le32s({70000, 70001}));
  // Where a row breaks two rules, the status tells which check came first: the row with a set
  // trailing bit would also end past 2^32 - 1, which alone gives 5, so 4 shows that trailing bits
  // are examined before the range. With count 1 the payload is 0 bytes in any known form, so those
  // rows have a matching length and only the width can refuse them.
  std::vector<StreamCase> cases = {
      {"empty stream", {}, 2},
      {"7 bytes of FF", Bytes(7, 0xFF), 2},
      {"7 bytes of a valid header", cut(header(3, 1, 0, 10)), 2},
      {"version 0", header(3, 0, 0, 10), 4},
      {"version 2", header(3, 2, 0, 10), 4},
      {"version 2 and count 0", header(0, 2, 0, 10), 4},
      {"count 0", header(0, 1, 0, 10), 4},
      {"count 16385", header(16385, 1, 0, 10), 4},
      {"count 1, width 8, length that would match", header(1, 1, 8, 10), 4},
      {"count 1, width 1", header(1, 1, 1, 10), 4},
      {"count 1, width 4", header(1, 1, 4, 10), 4},
      {"run form with a payload byte", appended(header(3, 1, 0, 10)), 4},
      {"wrong length beats a short output", appended(byte3), 4, 8 * 3 - 1},
      {"output one byte short", byte3, 2, 8 * 3 - 1},
      {"output exactly long enough", byte3, 0, 8 * 3},
      {"short output beats a set trailing bit", stream_of(10, 8, 0, {0x00, 0x02}), 2, 8 * 10 - 1},
      {"set trailing bit beats the range check", stream_of(10, 8, 0xFFFFFFF0u, {0xFF, 0x03}), 4},
      {"short output beats the range check", header(4, 1, 0, 0xFFFFFFFDu), 2, 8 * 4 - 1},
  };
  for (uint8_t width : {3, 5, 6, 7, 9, 16, 255})
    cases.push_back({"unknown width", stream_of(3, width, 0, Bytes(8, 0)), 4});
  for (const Bytes& s : {bit10, byte3, word3, abs3}) {
    cases.push_back({"valid", s, 0});
    cases.push_back({"one byte appended", appended(s), 4});
    cases.push_back({"last byte cut", cut(s), 4});
  }
  run_cases(cases);
}

// A bit above the last gap let through, or a full last byte examined.
TEST(Decode, TrailingBitsOfTheBitForm) {
  // Ten indices: nine gaps, so only bit 0 of the second byte is a gap.
  for (int b = 0; b < 256; ++b) {
    const Outcome o = decode_checked(stream_of(10, 8, 0, {0x00, static_cast<uint8_t>(b)}), 80);
    EXPECT_EQ(o.status, b <= 1 ? 0 : 4) << "second byte " << b;
  }
  // Nine indices: eight gaps fill the only byte, whatever its value.
  for (int b = 0; b < 256; ++b) {
    const Outcome o = decode_checked(stream_of(9, 8, 0, {static_cast<uint8_t>(b)}), 72);
    ASSERT_EQ(o.status, 0) << "byte " << b;
    // Each gap is 1 plus its bit, so the last index is 8 plus the number of set bits: 0xFF gives
    // 16.
    EXPECT_EQ(o.list.back(), 8u + static_cast<unsigned>(__builtin_popcount(b)));
  }
  // Many bytes: the check looks only at the last one, at any count.
  for (uint32_t count = 2; count <= 41; ++count) {
    const uint32_t n = count - 1;
    Bytes payload((n + 7) / 8, 0xFF);
    // Keeps just the bits that belong to gaps: count 12 has 11 gaps, so the second byte is 0x07,
    // and the refused variant below makes it 0x0F.
    if (n % 8) payload.back() = static_cast<uint8_t>((1u << (n % 8)) - 1);
    EXPECT_EQ(decode_checked(stream_of(count, 8, 0, payload), 8 * count).status, 0) << count;
    if (n % 8 == 0) continue;
    payload.back() = static_cast<uint8_t>(payload.back() | (1u << (n % 8)));
    EXPECT_EQ(decode_checked(stream_of(count, 8, 0, payload), 8 * count).status, 4) << count;
  }
}

// The last index allowed past 2^32 - 1 (or refused at exactly 2^32 - 1),
// in each form and with sums long enough for the vector paths.
TEST(Decode, RangeCheckAtTheTop) {
  struct Case {
    const char* name;
    uint32_t count;
    uint8_t width;
    Bytes payload;
    uint64_t rise;  // (count - 1) + the sum of the entries
  };
  const uint32_t big = 16384, n = big - 1;
  // A gap is its entry plus 1, so two bytes of FF rise by 2 + 510 = 512. The bit row for 16384
  // indices lists only the 2047 full bytes, which hold 16376 gaps; the loop adds the rest.
  const Case cases[] = {
      {"run of 3", 3, 0, {}, 2},
      {"run of 16384", big, 0, {}, n},
      {"bit, 9", 9, 8, {0xFF}, 8 + 8},
      {"bit, 16384 all set", big, 8, Bytes(n / 8, 0xFF), uint64_t{n} + n / 8 * 8},
      {"byte, 3", 3, 1, {0xFF, 0xFF}, 2 + 510},
      {"byte, 16384 all FF", big, 1, Bytes(n, 0xFF), uint64_t{n} * 256},
      {"word, 3", 3, 2, {0xFF, 0xFF, 0x34, 0x12}, 2 + 0xFFFF + 0x1234},
      {"word, 16384 all FFFF", big, 2, Bytes(2 * n, 0xFF), uint64_t{n} * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit form of 16384: 16383 gaps leave bit 7 of the last byte above them.
    Bytes payload = c.payload;
    uint64_t rise = c.rise;
    // 0x7F holds the last 7 gaps, each with its bit set. Their plain steps are already counted in
    // n, so only the 7 bits are added, for a rise of 16383 + 16383 = 32766.
    if (c.width == 8 && c.count == big) {
      payload.push_back(0x7F);
      rise += 7;
    }
    // Puts the last index at exactly 2^32 - 1, which must pass; raising the first index by one
    // pushes the last to 2^32 and must give 5. The byte row of 3 indices starts at 4294966783.
    const uint32_t first = static_cast<uint32_t>(top - rise);
    const Outcome ok = decode_checked(stream_of(c.count, c.width, first, payload), 8 * c.count);
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(ok.list.size(), c.count);
    EXPECT_EQ(ok.list.front(), first);
    EXPECT_EQ(ok.list.back(), top);
    EXPECT_EQ(decode_checked(stream_of(c.count, c.width, first + 1, payload), 8 * c.count).status, 5);
  }
  EXPECT_EQ(decode_checked(header(4, 1, 0, 0xFFFFFFFDu), 32).status, 5);
  EXPECT_EQ(decode_checked(header(3, 1, 0, 0xFFFFFFFDu), 24).list, (List{top - 2, top - 1, top}));
}

// Absolute-form entries that fail to rise accepted, wherever they sit.
TEST(Decode, AbsoluteEntriesMustRise) {
  EXPECT_EQ(decode_checked(stream_of(3, 4, 70000, le32s({70000, 70001})), 24).status, 5);
  // Read as signed numbers this would rise from -1 to 0, so the comparison has to be unsigned.
  EXPECT_EQ(decode_checked(stream_of(2, 4, top, le32s({0})), 16).status, 5);
  EXPECT_EQ(decode_checked(stream_of(2, 4, top - 1, le32s({0xFFFFFFFFu})), 16).list, (List{top - 1, top}));
  // Fourteen indices: entries 1 to 12 in three groups, entry 13 alone.
  const uint32_t count = 14;
  // The position matters because the first entry of a group is compared with the last of the group
  // before: entries 5 and 9 cross such a border, entry 1 is compared with the header's first
  // index, and entry 13 is left over after the groups.
  for (uint32_t bad = 1; bad < count; ++bad) {
    for (const uint32_t drop : {0u, 1u, 1000u}) {  // equal, one below, far below
      SCOPED_TRACE(testing::Message() << "entry " << bad << " drop " << drop);
      std::vector<uint32_t> entries(count);
      for (uint32_t k = 0; k < count; ++k) entries[k] = 5000 + 10 * k;
      // Only this step is wrong. With bad = 5 and drop = 1000 the entries run 5040, 4040, 5060, so
      // the list rises again after the fault and a look at the last entry alone would miss it.
      entries[bad] = entries[bad - 1] - drop;
      Bytes payload;
      for (uint32_t k = 1; k < count; ++k) {
        for (const uint8_t b : le32s({entries[k]})) payload.push_back(b);
      }
      EXPECT_EQ(decode_checked(stream_of(count, 4, entries[0], payload), 8 * count).status, 5);
    }
  }
}

// A stream in a wider form than needed refused, or decoded wrongly.
TEST(Decode, WiderFormsThanNeeded) {
  struct Case {
    const char* name;
    Bytes stream;
    List list;
  };
  // In the word row the entries 0, 5 and 1 mean gaps 1, 6 and 2, hence 10, 11, 17, 19. The encoder
  // would take the byte form here, as 5 needs more than a bit but fits a byte.
  const Case cases[] = {
      {"word form, byte-sized gaps", stream_of(4, 2, 10, {0x00, 0x00, 0x05, 0x00, 0x01, 0x00}), {10, 11, 17, 19}},
      {"absolute form, consecutive", stream_of(3, 4, 10, le32s({11, 12})), {10, 11, 12}},
      {"bit form, every bit 0", stream_of(6, 8, 20, {0x00}), {20, 21, 22, 23, 24, 25}},
      {"byte form, gaps of 1 and 2", stream_of(3, 1, 0, {0x00, 0x01}), {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = decode_checked(c.stream, 8 * c.list.size() + 5);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.list, c.list);
    const Bytes again = encode(o.list);
    // The encoder picks the narrowest form, so its stream must differ from the wide one and still
    // decode to the same list.
    EXPECT_NE(again, c.stream);
    int32_t status = -1;
    EXPECT_EQ(decode(again, &status), c.list);
  }
}

struct Call {
  const uint8_t* stream;
  int64_t stream_bytes;
  void* indices;
  int64_t indices_bytes;
  uint32_t* slot;
};

// The stream starts far enough in for a 64-byte output to end right before it, at offsets 3 to 66.
// All three offsets are odd and the Arena's base is 16-byte aligned, so these positions are
// unaligned.
constexpr size_t stream_at = 67, out_at = 1029, slot_at = 2051;

// Spans, slot and overlap checked out of order or misread, or a failed call
// that wrote into its output or slot.
TEST(Decode, ArgumentChecksInOrder) {
  const Bytes valid = stream_of(3, 1, 100, {0x02, 0x06});  // 10 bytes
  constexpr uint64_t top_address = UINT64_MAX;
  struct Case {
    const char* name;
    std::function<void(Call&)> change;
    int32_t status;
  };
  const Case cases[] = {
      {"valid", [](Call&) {}, 0},
      {"negative stream length", [](Call& c) { c.stream_bytes = -1; }, 1},
      {"null stream with a length", [](Call& c) { c.stream = nullptr; }, 1},
      {"stream end carries out",
       [](Call& c) {
         // A span's end must not pass 2^64 - 1: from this address 9 bytes remain, and 10 are asked
         // for.
         c.stream = fake(top_address - 9);
         c.stream_bytes = 10;
       },
       1},
      {"negative output length", [](Call& c) { c.indices_bytes = -8; }, 1},
      {"null output with a length", [](Call& c) { c.indices = nullptr; }, 1},
      {"output end carries out",
       [](Call& c) {
         c.indices = fake(top_address - 15);
         c.indices_bytes = 16;
       },
       1},
      {"output ending at the last address is a span, short stream wins",
       [](Call& c) {
         c.indices = fake(top_address - 15);
         // Exactly 15 bytes remain from that address, so the span is valid and the refusal comes
         // from the stream, which is shorter than the 8-byte header.
         c.indices_bytes = 15;
         c.stream_bytes = 7;
       },
       2},
      {"null slot", [](Call& c) { c.slot = nullptr; }, 1},
      {"slot 4 bytes before the end of memory", [](Call& c) { c.slot = fake<uint32_t>(top_address - 3); }, 1},
      {"slot 5 bytes before the end of memory is valid",
       [](Call& c) {
         c.slot = fake<uint32_t>(top_address - 4);
         // One byte short of the 24 needed, so the call is refused before it could write to the
         // made-up slot.
         c.indices_bytes = 23;
       },
       2},
      {"bad slot beats overlap",
       [](Call& c) {
         c.slot = nullptr;
         c.indices = const_cast<uint8_t*>(c.stream);
       },
       1},
      {"overlap beats a 7-byte stream",
       [](Call& c) {
         c.stream_bytes = 7;
         c.indices = const_cast<uint8_t*>(c.stream) + 6;
       },
       3},
      {"null empty stream",
       [](Call& c) {
         c.stream = nullptr;
         c.stream_bytes = 0;
       },
       2},
      {"output starts on the stream's last byte", [](Call& c) { c.indices = const_cast<uint8_t*>(c.stream) + 9; }, 3},
      {"output starts right after the stream", [](Call& c) { c.indices = const_cast<uint8_t*>(c.stream) + 10; }, 0},
      {"output ends right before the stream", [](Call& c) { c.indices = const_cast<uint8_t*>(c.stream) - 64; }, 0},
      {"empty output strictly inside the stream",
       [](Call& c) {
         // An empty range strictly inside another still overlaps it: 68 < 67 + 10 and 67 < 68 + 0.
         c.indices = const_cast<uint8_t*>(c.stream) + 1;
         c.indices_bytes = 0;
       },
       3},
      {"empty output at the stream's start",
       [](Call& c) {
         // At the stream's start the second comparison, 67 < 67 + 0, fails, so nothing overlaps
         // and the empty output is merely too small.
         c.indices = const_cast<uint8_t*>(c.stream);
         c.indices_bytes = 0;
       },
       2},
      {"empty output at the stream's end",
       [](Call& c) {
         c.indices = const_cast<uint8_t*>(c.stream) + 10;
         c.indices_bytes = 0;
       },
       2},
      {"empty stream strictly inside the output",
       [](Call& c) {
         c.stream = static_cast<uint8_t*>(c.indices) + 8;
         c.stream_bytes = 0;
       },
       3},
      {"slot 4 bytes before the stream's end",
       [](Call& c) { c.slot = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(c.stream) + 6); }, 3},
      {"slot right after the stream",
       [](Call& c) { c.slot = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(c.stream) + 10); }, 0},
      {"slot in the output buffer's unused excess",
       [](Call& c) { c.slot = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(c.indices) + 60); }, 3},
      {"slot right after the output buffer",
       [](Call& c) { c.slot = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(c.indices) + 64); }, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Arena arena;
    std::memcpy(arena.at(stream_at), valid.data(), valid.size());
    Call c{arena.at(stream_at), 10, arena.at(out_at), 64, arena.slot_at(slot_at)};
    t.change(c);
    const Bytes before = arena.snapshot();
    const int32_t status = idd_decode(c.stream, c.stream_bytes, c.indices, c.indices_bytes, c.slot);
    EXPECT_EQ(status, t.status);
    const Bytes after = arena.snapshot();
    if (status != 0) {
      EXPECT_EQ(before, after) << "a failed call wrote";
      continue;
    }
    uint32_t count = 0;
    std::memcpy(&count, c.slot, 4);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes_list(static_cast<uint8_t*>(c.indices), 3), (List{100, 103, 110}));
    const size_t out = arena.offset_of(c.indices), sl = arena.offset_of(c.slot);
    // Just the 24 bytes of three indices and the 4 of the slot may differ; this also covers the
    // stream and the output's 40 spare bytes.
    for (size_t i = 0; i < Arena::size; ++i)
      if ((i < out || i >= out + 24) && (i < sl || i >= sl + 4)) {
        ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
      }
  }
}

}  // namespace
