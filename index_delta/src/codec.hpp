// Internal routines of the codec, shared by the exports and the white-box
// tests. Each takes buffers that its caller has already validated.
#ifndef VORDA_INDEX_DELTA_CODEC_HPP
#define VORDA_INDEX_DELTA_CODEC_HPP

#include <cstdint>

namespace vorda::idd {

// Checks the `count` (>= 1) little-endian u64 indices at `list`: every index
// at most 2^32 - 1 and above the one before it. Returns kStatusOk with
// index[0] in *first and the narrowest form code in *width, or
// kStatusBadIndex when any index fails (the outputs are then not to be
// used).
int32_t inspect(const uint8_t* list, uint32_t count, uint32_t* first, uint32_t* width);

// Writes the payload of an inspected list in form `width` to `payload`
// (payload_bytes(count, width) bytes; nothing beyond is touched). The bit
// form clears each byte as it starts it.
void write_payload(const uint8_t* list, uint32_t count, uint32_t width, uint8_t* payload);

// Total of the n payload entries of the bit (set bits in (n + 7) / 8 bytes),
// byte or word form.
uint64_t sum_gaps(const uint8_t* payload, uint32_t n, uint32_t width);

// Stores the `count` indices of a verified bit, byte, word or absolute
// stream as u64 to `out`; returns kStatusOk.
int32_t write_decoded(const uint8_t* payload, uint32_t count, uint32_t width, uint32_t first, uint8_t* out);

// The absolute form's test: returns kStatusBadIndex at the first entry that
// is not above the one before it (`first` for the first entry), else
// kStatusOk; writes nothing.
int32_t verify_absolute(const uint8_t* payload, uint32_t count, uint32_t first);

// Stores first + k for k = 0 .. count - 1 as u64 (the run form; the caller
// has checked that the last value fits in 32 bits).
void write_run(uint32_t first, uint32_t count, uint8_t* out);

}  // namespace vorda::idd

#endif
