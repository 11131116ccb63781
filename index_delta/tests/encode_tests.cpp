// idd_encode: the order of its checks, the span, slot and overlap rules,
// and what a call leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "arena.hpp"
#include "support.hpp"

using namespace testing_idd;

namespace {

// The list spans 48 bytes from here, offsets 67 to 114. The 64 bytes the overlap cases put a
// stream into right before it still fit, since 67 - 64 = 3.
constexpr size_t list_at = 67;  // unaligned on purpose
constexpr size_t stream_at = 1029;
constexpr size_t slot_at = 2051;
constexpr uint32_t list_count = 6;
// Eight header bytes, then one byte for each of the five gaps between six indices, 13 in total.
constexpr uint32_t list_length = 8 + 6 - 1;  // 100, 101, 103, 106, 110, 115: byte form

// The six arguments of idd_encode in call order, kept as plain data so that a case can bend one of
// them before run() passes them on unchecked.
struct Call {
  const void* indices;
  int64_t indices_bytes;
  int32_t count;
  uint8_t* stream;
  int64_t stream_bytes;
  uint32_t* slot;
};

// An arena holding a valid byte-form list of six and room for its stream.
struct EncodeSetup {
  Arena arena;
  Call call;
  EncodeSetup() {
    const Bytes list = list_bytes({100, 101, 103, 106, 110, 115});
    std::memcpy(arena.at(list_at), list.data(), list.size());
    // Both spans are larger than or equal to what the call needs: the list exactly 48 bytes, the
    // stream 64 where 13 are used. The 51 spare bytes let the cases tell the buffer's length from
    // the stream's.
    call = {arena.at(list_at), 8 * list_count, list_count, arena.at(stream_at), 64, arena.slot_at(slot_at)};
  }
  uint8_t* list() { return arena.at(list_at); }
  // Rewrites element k in place. The index must stay below list_count, and the call must come
  // before the snapshot is taken, or the edit would count as a write by the encoder.
  void set_index(uint32_t k, uint64_t v) {
    const Bytes b = list_bytes({v});
    std::memcpy(list() + 8 * k, b.data(), 8);
  }
  int32_t run() {
    return idd_encode(call.indices, call.indices_bytes, call.count, call.stream, call.stream_bytes, call.slot);
  }
};

// One deviation from the valid call and the status it must give. In the table 1 stands for a bad
// count, span or slot, 2 for a buffer too short, 3 for overlap and 5 for a bad index, checked in
// that order.
struct Case {
  const char* name;
  std::function<void(EncodeSetup&)> change;
  int32_t status;
};

// The highest 64-bit address. A span is accepted when start plus length still fits in 64 bits, so
// it may end at this value but not one beyond it.
constexpr uint64_t top_address = UINT64_MAX;

// A check run out of order, a rule of spans, slots or overlap misread, or a
// failed call that wrote something.
TEST(Encode, ArgumentChecksInOrder) {
  const Case cases[] = {
      {"valid", [](EncodeSetup&) {}, 0},
      {"count 0", [](EncodeSetup& s) { s.call.count = 0; }, 1},
      {"count -1", [](EncodeSetup& s) { s.call.count = -1; }, 1},
      {"count minimum int", [](EncodeSetup& s) { s.call.count = INT32_MIN; }, 1},
      {"count 16385", [](EncodeSetup& s) { s.call.count = 16385; }, 1},
      {"count 0 beats a null list",
       [](EncodeSetup& s) {
         s.call.count = 0;
         s.call.indices = nullptr;
       },
       1},
      {"negative list length", [](EncodeSetup& s) { s.call.indices_bytes = -1; }, 1},
      {"null list with a length", [](EncodeSetup& s) { s.call.indices = nullptr; }, 1},
      {"list end carries out",
       [](EncodeSetup& s) {
         // The start is 2^64 - 16, so 16 bytes end at 2^64, which wraps to 0.
         s.call.indices = fake(top_address - 15);
         s.call.indices_bytes = 16;
       },
       1},
      {"list ending at the last address is a span",
       [](EncodeSetup& s) {
         // One byte less ends at 2^64 - 1 and passes the span check. Two indices need 16 bytes, so
         // the length check stops the call with 2 before the made-up address is read.
         s.call.indices = fake(top_address - 15);
         s.call.indices_bytes = 15;
         s.call.count = 2;
       },
       2},
      {"negative stream length", [](EncodeSetup& s) { s.call.stream_bytes = -1; }, 1},
      {"null stream with a length", [](EncodeSetup& s) { s.call.stream = nullptr; }, 1},
      {"stream end carries out",
       [](EncodeSetup& s) {
         s.call.stream = fake(top_address - 7);
         s.call.stream_bytes = 8;
       },
       1},
      {"stream ending at the last address is a span, bad index wins",
       [](EncodeSetup& s) {
         // The span ends at 2^64 - 1 and is accepted. Index 3 then falls from 103 to 1, which
         // gives 5 although 7 bytes are also too few, and nothing is written to the made-up
         // address.
         s.call.stream = fake(top_address - 7);
         s.call.stream_bytes = 7;
         s.set_index(3, 1);
       },
       5},
      {"null slot", [](EncodeSetup& s) { s.call.slot = nullptr; }, 1},
      {"slot 4 bytes before the end of memory", [](EncodeSetup& s) { s.call.slot = fake<uint32_t>(top_address - 3); },
       1},
      {"slot 5 bytes before the end of memory is valid",
       [](EncodeSetup& s) {
         // The four slot bytes end at 2^64 - 1, so the slot passes. The stream is cut to 12 bytes
         // to make the call fail with 2 before it would store a length there.
         s.call.slot = fake<uint32_t>(top_address - 4);
         s.call.stream_bytes = list_length - 1;
       },
       2},
      {"bad slot beats a short list",
       [](EncodeSetup& s) {
         s.call.slot = nullptr;
         s.call.indices_bytes = 7;
       },
       1},
      {"list one byte short", [](EncodeSetup& s) { s.call.indices_bytes = 8 * list_count - 1; }, 2},
      {"list longer than needed", [](EncodeSetup& s) { s.call.indices_bytes = 8 * list_count + 9; }, 0},
      {"short list beats overlap",
       [](EncodeSetup& s) {
         // 47 bytes cannot hold six indices, and the stream also begins inside the list. Status 2
         // shows that the list's length is tested before overlap.
         s.call.indices_bytes = 8 * list_count - 1;
         s.call.stream = s.list() + 8;
       },
       2},
      {"overlap beats a bad index",
       [](EncodeSetup& s) {
         // Index 2 drops to 0 after 101, while the stream begins on the last element. Overlap is
         // decided from the addresses alone, so it comes before the elements are looked at.
         s.set_index(2, 0);
         s.call.stream = s.list() + 40;
       },
       3},
      {"bad index beats a short stream",
       [](EncodeSetup& s) {
         // The stream length depends on the form, and the form on the gaps, so the whole list has
         // to be valid before 3 bytes can be called too short.
         s.set_index(5, 1);
         s.call.stream_bytes = 3;
       },
       5},
      {"stream one byte short", [](EncodeSetup& s) { s.call.stream_bytes = list_length - 1; }, 2},
      {"stream exactly long enough", [](EncodeSetup& s) { s.call.stream_bytes = list_length; }, 0},
      {"null empty stream, valid list",
       [](EncodeSetup& s) {
         // Null with length 0 passes as an empty span; the call fails only later, because 13 bytes
         // do not fit into none.
         s.call.stream = nullptr;
         s.call.stream_bytes = 0;
       },
       2},
      {"null empty stream, bad list",
       [](EncodeSetup& s) {
         s.call.stream = nullptr;
         s.call.stream_bytes = 0;
         s.set_index(0, uint64_t{1} << 32);
       },
       5},
      // Overlap: the full buffer lengths count, and empty ranges too.
      {"stream starts on the list's last byte", [](EncodeSetup& s) { s.call.stream = s.list() + 47; }, 3},
      {"stream ends on the list's first byte",
       [](EncodeSetup& s) {
         // The stream covers list - 63 up to and including list + 0, so a single byte is shared.
         s.call.stream = s.list() - 63;
         s.call.stream_bytes = 64;
       },
       3},
      {"stream ends right before the list",
       [](EncodeSetup& s) {
         s.call.stream = s.list() - 64;
         s.call.stream_bytes = 64;
       },
       0},
      {"stream starts right after the list", [](EncodeSetup& s) { s.call.stream = s.list() + 48; }, 0},
      {"list buffer's excess reaches the stream",
       [](EncodeSetup& s) { s.call.indices_bytes = static_cast<int64_t>(stream_at - list_at) + 1; }, 3},
      {"empty stream strictly inside the list",
       [](EncodeSetup& s) {
         // Ranges overlap when each starts before the other ends. For the empty range at 20 both
         // 20 < 48 and 0 < 20 hold, so it counts as overlap.
         s.call.stream = s.list() + 20;
         s.call.stream_bytes = 0;
       },
       3},
      {"empty stream at the list's start",
       [](EncodeSetup& s) {
         // Here 0 < 0 fails, so there is no overlap and the call goes on to the stream length
         // check, which gives 2. The empty stream at the list's end behaves alike, as 48 < 48
         // fails.
         s.call.stream = s.list();
         s.call.stream_bytes = 0;
       },
       2},
      {"empty stream at the list's end",
       [](EncodeSetup& s) {
         s.call.stream = s.list() + 48;
         s.call.stream_bytes = 0;
       },
       2},
      {"slot 4 bytes before the list's end",
       [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.list() + 44); }, 3},
      {"slot 3 bytes before the list's start",
       [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.list() - 3); }, 3},
      {"slot right before the list", [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.list() - 4); },
       0},
      {"slot right after the list", [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.list() + 48); },
       0},
      {"slot in the stream buffer's unused excess",
       [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.call.stream + 60); }, 3},
      {"slot right after the stream buffer",
       [](EncodeSetup& s) { s.call.slot = reinterpret_cast<uint32_t*>(s.call.stream + 64); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSetup s;
    c.change(s);
    // Taken after the change, so edits made by the case itself are part of the state to be kept.
    const Bytes before = s.arena.snapshot();
    const int32_t status = s.run();
    EXPECT_EQ(status, c.status);
    const Bytes after = s.arena.snapshot();
    if (status != 0) {
      EXPECT_EQ(before, after) << "a failed call wrote";
      continue;
    }
    // Only the stream's L bytes and the slot may change; the list never.
    uint32_t written = 0;
    // The slot is unaligned, so its value is copied out instead of read through the pointer.
    std::memcpy(&written, s.call.slot, 4);
    EXPECT_EQ(written, list_length);
    // For the unchanged call the exempt bytes are 1029 to 1041 and 2051 to 2054. All others must
    // match, including the spare stream bytes from 1042 on.
    const size_t st = s.arena.offset_of(s.call.stream), sl = s.arena.offset_of(s.call.slot);
    for (size_t i = 0; i < Arena::size; ++i)
      if ((i < st || i >= st + written) && (i < sl || i >= sl + 4)) {
        ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
      }
    // Count 6 in two bytes, a 1, width 1, the first index 100 in four bytes, then each gap less
    // one: gaps 1, 2, 3, 4, 5 are stored as 0 to 4.
    const Bytes expect = {6, 0, 1, 1, 100, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(Bytes(after.begin() + st, after.begin() + st + written), expect);
  }
}

// A bad index missed where a four-gap group or the tail holds it, or a
// failure that still writes.
TEST(Encode, BadIndexAnywhere) {
  struct Fault {
    const char* name;
    std::function<uint64_t(const List&, uint32_t)> value;
    // False for faults computed from the element before, which does not exist at position 0.
    bool at_first;
  };
  const Fault faults[] = {
      {"2^32", [](const List&, uint32_t) { return uint64_t{1} << 32; }, true},
      {"2^64 - 1", [](const List&, uint32_t) { return UINT64_MAX; }, true},
      {"above 2^32 and rising", [](const List& l, uint32_t k) { return l[k] + (uint64_t{1} << 32); }, true},
      {"equal to the one before", [](const List& l, uint32_t k) { return l[k - 1]; }, false},
      {"below the one before", [](const List& l, uint32_t k) { return l[k - 1] - 1; }, false},
  };
  // Fourteen indices: gaps 1 to 12 fall into three groups, gap 13 is the
  // tail; three indices take the one-at-a-time path throughout.
  for (const uint32_t count : {3u, 14u})
    for (const Fault& f : faults) {
      for (uint32_t k = f.at_first ? 0 : 1; k < count; ++k) {
        SCOPED_TRACE(testing::Message() << f.name << " at " << k << " of " << count);
        List list(count);
        // Steps of three keep the list valid apart from position k. An equal or lower value there
        // still leaves the next element rising, so one pair alone reveals the fault.
        for (uint32_t i = 0; i < count; ++i) list[i] = 50 + 3 * i;
        list[k] = f.value(list, k);
        EncodeSetup s;
        const Bytes b = list_bytes(list);
        // This list lives outside the arena, so the snapshot cannot vouch for it and it is
        // compared separately below.
        s.call.indices = b.data();
        s.call.indices_bytes = static_cast<int64_t>(b.size());
        s.call.count = count;
        const Bytes before = s.arena.snapshot();
        EXPECT_EQ(s.run(), IDD_STATUS_BAD_INDEX);
        EXPECT_EQ(s.arena.snapshot(), before);
        EXPECT_EQ(b, list_bytes(list)) << "the list was modified";
      }
    }
  // A list rising straight through 2^32 in steps of one: every gap is
  // small, so only the elements themselves show the fault, also when the
  // first one above the top is the last of a four-gap group.
  for (const uint32_t count : {2u, 5u, 9u, 13u, 14u}) {
    // Counts 5, 9 and 13 give 4, 8 and 12 gaps with no tail; 2 and 14 leave one gap over.
    for (uint32_t k = 1; k < count; ++k) {
      SCOPED_TRACE(testing::Message() << "2^32 first at " << k << " of " << count);
      List list(count);
      // Element k is exactly top + 1, or 2^32. With k = 4 the list starts at 2^32 - 4 and its
      // first four elements are still valid.
      for (uint32_t i = 0; i < count; ++i) list[i] = top + 1 - k + i;
      int32_t status = -1;
      encode(list, &status);
      EXPECT_EQ(status, IDD_STATUS_BAD_INDEX);
    }
  }
  // The largest index is fine anywhere it rises to.
  int32_t status = -1;
  encode({top - 1, top}, &status);
  EXPECT_EQ(status, IDD_STATUS_OK);
}

// Bytes left in the output buffer leaking into the stream, in the bit form
// above all, where each payload byte is built from parts.
TEST(Encode, OldOutputContentsNeverMatter) {
  // The fixed seed gives the same lists on each run.
  std::mt19937_64 rng(7);
  for (uint32_t width : {0u, 8u, 1u, 2u, 4u}) {
    for (uint32_t count = 1; count <= 40; ++count) {
      SCOPED_TRACE(testing::Message() << "width " << width << " count " << count);
      const Bytes list = list_bytes(random_list(rng, count, width));
      Bytes streams[2];
      // The two fills differ in every bit, so any old bit kept in the stream makes the two results
      // unequal.
      const uint8_t fills[2] = {0x00, 0xFF};
      for (int i = 0; i < 2; ++i) {
        // The longest form takes 8 + 4 * (count - 1) bytes, so at least four bytes stay unused and
        // can be checked for stray writes.
        Bytes out(8 + 4 * count, fills[i]);
        uint32_t written = 0;
        ASSERT_EQ(idd_encode(list.data(), static_cast<int64_t>(list.size()), static_cast<int32_t>(count), out.data(),
                             static_cast<int64_t>(out.size()), &written),
                  IDD_STATUS_OK);
        for (size_t j = written; j < out.size(); ++j) {
          ASSERT_EQ(out[j], fills[i]);
        }
        out.resize(written);
        streams[i] = out;
      }
      EXPECT_EQ(streams[0], streams[1]);
      // A single index has no gaps and takes the run form whatever width was asked for.
      if (count > 1) {
        EXPECT_EQ(streams[0][3], width);
      }
    }
  }
}

}  // namespace
