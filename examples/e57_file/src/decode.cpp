/*
 * Turns one scan's compressed-vector section into fixed 40-byte records. The constructor checks
 * the section header and points each field's stream at the first packet. read() then works in
 * steps: it tops up streams that lack a whole value, decodes or skips the same number of records
 * in each field, and assembles rows from the resulting columns. Bytes reach a stream through
 * refill(), which takes them from packets parsed and cached by packet(). done_ persists between
 * calls, so successive reads continue where the last one stopped.
 */
#include "decode.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "failure.hpp"

namespace vef {
namespace {

// The decoder depends on this too: it copies floats and eight-byte integer windows straight from
// the stream into host variables.
static_assert(std::endian::native == std::endian::little, "records are written as little-endian structs");

constexpr uint64_t kSectionHeader = 32;
constexpr uint8_t kSectionId = 1;
constexpr uint8_t kIndexPacket = 0, kDataPacket = 1, kEmptyPacket = 2;
constexpr size_t kDataHeader = 6;  // type, flags, length - 1, bytestream count

// The output record: the E57Record layout, 40 bytes, no padding.
struct Record {
  double x, y, z, intensity;
  uint8_t red, green, blue, colour_invalid, intensity_invalid, point_invalid, reserved[2];
};
static_assert(sizeof(Record) == VEF_RECORD_SIZE);

// Gives 0 for an integer field of width 0, which stores no bits, so a caller that divides by the
// result must deal with that case first.
unsigned value_bits(const Field& f) {
  return f.kind == Kind::float32 ? 32 : f.kind == Kind::float64 ? 64 : f.width;
}

// Maps v to 0..255, rounding to nearest or, with cut, down. With low 0 and factor 255, 0.5 gives
// 127.5, so 128 rounded and 127 cut. invalid is set but never cleared, which lets three colour
// channels share one flag.
uint8_t to_byte(double v, const Scan::Scale& s, uint8_t& invalid) {
  // Only NaN differs from itself. It must be caught here, because it would pass both range tests
  // below and reach a cast that is undefined for it.
  if (v != v) {
    invalid = 1;
    return 0;
  }
  const double t = std::floor((v - s.low) * s.factor + (s.cut ? 0.0 : 0.5));
  return t <= 0 ? 0 : t >= 255 ? 255 : static_cast<uint8_t>(t);
}

}  // namespace

ScanDecoder::ScanDecoder(PagedFile& file, const Scan& scan, int index) : file_(file), scan_(scan), index_(index) {
  // A scan with no records and no section (offset 0) is read as empty; any
  // section that is named must hold.
  if (scan.info.record_count == 0 && scan.file_offset == 0) return;
  // Offsets stored in the file are physical and count the page checksums; section_, end_ and the
  // packet offsets are logical and leave them out.
  if (!to_logical(scan.file_offset, section_))
    bad(VEF_STATUS_BAD_SECTION, "the section offset points into a page checksum", scan.file_offset);
  uint8_t h[kSectionHeader];
  file_.read(section_, sizeof h, h, "a compressed-vector section header");
  if (h[0] != kSectionId) bad(VEF_STATUS_BAD_SECTION, format("section id %u, not 1", h[0]).c_str(), scan.file_offset);
  const uint64_t length = load_le64(h + 8), data_physical = load_le64(h + 16);
  if (length < kSectionHeader)
    bad(VEF_STATUS_BAD_SECTION, format("section length %llu, shorter than its header",
                                       static_cast<unsigned long long>(length)).c_str(), scan.file_offset);
  // Compared by subtraction because section_ + length could wrap around for a huge length.
  if (length > file_.logical_size() - section_)
    bad(VEF_STATUS_TRUNCATED, format("section length %llu runs past the end of the file",
                                     static_cast<unsigned long long>(length)).c_str(), scan.file_offset);
  end_ = section_ + length;
  uint64_t data = 0;
  // An offset equal to end_ passes: the section then holds no packets, and the first refill()
  // reports that there is no data.
  if (!to_logical(data_physical, data) || data < section_ + kSectionHeader || data > end_)
    bad(VEF_STATUS_BAD_SECTION, format("first packet offset %llu lies outside the section",
                                       static_cast<unsigned long long>(data_physical)).c_str(), scan.file_offset);
  streams_.resize(scan.fields.size());
  for (Stream& s : streams_) {
    // Room for the tail of less than one value that refill() carries over, one packet's piece, and
    // the zeroed bytes after it.
    s.buf.assign(kMaxPacket + kSlack + kSlack, 0);
    s.next_packet = data;
  }
  columns_.assign(kStep * kRoles, 0.0);
}

// Callers go straight on to use the value they have just checked, so this relies on fail() not
// returning.
void ScanDecoder::bad(int32_t status, const char* what, uint64_t where) {
  fail(status, "%s: scan %d: %s (compressed-vector section at byte %llu)", file_.name().c_str(), index_, what,
       static_cast<unsigned long long>(where));
}

void ScanDecoder::short_stream(size_t field, uint64_t record) {
  fail(VEF_STATUS_BAD_SECTION,
       "%s: scan %d: the data of field %s ends after %llu of %llu records (compressed-vector section at byte %llu)",
       file_.name().c_str(), index_, scan_.fields[field].name.c_str(), static_cast<unsigned long long>(record),
       static_cast<unsigned long long>(scan_.info.record_count), static_cast<unsigned long long>(scan_.file_offset));
}

// Returns the parsed packet at a logical offset, which must lie below end_ or the subtractions
// here wrap. The reference is good only until the next call, which may reuse the slot.
const ScanDecoder::Packet& ScanDecoder::packet(uint64_t offset) {
  for (Packet& p : cache_)
    if (p.offset == offset) {
      p.used = ++stamp_;
      return p;
    }
  // The least recently used entry goes once every field could hold one.
  Packet* slot;
  if (cache_.size() < streams_.size() + 1) {
    slot = &cache_.emplace_back();
  } else {
    slot = &cache_[0];
    for (Packet& p : cache_)
      if (p.used < slot->used) slot = &p;
  }
  Packet& p = *slot;
  p.offset = offset;
  p.used = ++stamp_;
  // A reused slot still has the previous packet's start and length tables, so refill() tests this
  // flag before it looks at them.
  p.data = false;
  const uint64_t where = to_physical(offset);
  if (end_ - offset < 4) bad(VEF_STATUS_BAD_SECTION, "a packet header runs past the section's end", where);
  uint8_t h[4];
  file_.read(offset, sizeof h, h, "a data packet");
  // The length is stored less one, so 1023 means 1024 bytes. It can't be zero, so next always lies
  // beyond offset and a walk over the packets ends.
  const uint64_t length = static_cast<uint64_t>(load_le16(h + 2)) + 1;
  if (length > end_ - offset)
    bad(VEF_STATUS_BAD_SECTION, format("a packet of %llu bytes runs past the section's end",
                                       static_cast<unsigned long long>(length)).c_str(), where);
  if (length % 4 != 0)
    bad(VEF_STATUS_BAD_SECTION, format("a packet length of %llu bytes is not a multiple of 4",
                                       static_cast<unsigned long long>(length)).c_str(), where);
  p.next = offset + length;
  // These hold no field data, but next is already set, so refill() can step over them.
  if (h[0] == kIndexPacket || h[0] == kEmptyPacket) return p;
  if (h[0] != kDataPacket) bad(VEF_STATUS_BAD_SECTION, format("packet type %u", h[0]).c_str(), where);
  const size_t fields = streams_.size();
  if (length < kDataHeader + 2 * fields)
    bad(VEF_STATUS_BAD_SECTION, "a data packet too short for its bytestream lengths", where);
  p.bytes.resize(static_cast<size_t>(length));
  file_.read(offset, p.bytes.size(), p.bytes.data(), "a data packet");
  const size_t count = load_le16(p.bytes.data() + 4);
  if (count != fields)
    bad(VEF_STATUS_BAD_SECTION, format("a data packet with %zu bytestreams; the prototype has %zu fields", count,
                                       fields).c_str(), where);
  p.start.resize(fields);
  p.length.resize(fields);
  // The pieces lie back to back after the length table, in field order. Three fields with lengths
  // 10, 20 and 5 start at 12, 22 and 42 and end at 47, which fits a packet of 48; the spare byte
  // is accepted as padding.
  uint64_t at = kDataHeader + 2 * fields;
  for (size_t i = 0; i < fields; ++i) {
    p.start[i] = static_cast<uint32_t>(at);
    p.length[i] = load_le16(p.bytes.data() + kDataHeader + 2 * i);
    at += p.length[i];
  }
  if (at > length)
    bad(VEF_STATUS_BAD_SECTION, format("a data packet whose bytestreams hold %llu bytes, more than its %llu",
                                       static_cast<unsigned long long>(at), static_cast<unsigned long long>(length))
                                    .c_str(), where);
  p.data = true;
  return p;
}

// Moves the unread bytes of the stream to the front and appends its piece of
// the next packet that has one; false when the section has no more.
bool ScanDecoder::refill(size_t field) {
  Stream& s = streams_[field];
  // Whole consumed bytes are dropped and the position inside the current byte is kept: bit 85
  // drops 10 bytes and leaves bit 5. A value split between two packets is thus joined up again.
  const size_t from = static_cast<size_t>(s.bit >> 3);
  std::memmove(s.buf.data(), s.buf.data() + from, s.end - from);
  s.end -= from;
  s.bit &= 7;
  while (s.next_packet < end_) {
    const Packet& p = packet(s.next_packet);
    s.next_packet = p.next;
    if (!p.data || p.length[field] == 0) continue;
    std::memcpy(s.buf.data() + s.end, p.bytes.data() + p.start[field], p.length[field]);
    s.end += p.length[field];
    // decode() loads eight bytes, sometimes a ninth, from a value's first byte, so loads near the
    // end run into this slack; the mask removes the extra bits.
    std::memset(s.buf.data() + s.end, 0, kSlack);
    return true;
  }
  return false;
}

void ScanDecoder::decode(size_t field, double* out, size_t n) {
  const Field& f = scan_.fields[field];
  Stream& s = streams_[field];
  // No bits are stored for such a field: each value is the minimum. Returning here also keeps the
  // zero width out of the division below.
  if (f.kind == Kind::integer && f.width == 0) {
    const double v = f.scaled ? static_cast<double>(f.minimum) * f.scale + f.offset : static_cast<double>(f.minimum);
    for (size_t i = 0; i < n; ++i) out[i] = v;
    return;
  }
  const unsigned w = value_bits(f);
  size_t done = 0;
  while (done < n) {
    // Counts whole values only. With 10 bytes held, bit at 5 and 12-bit values, 75 bits give 6
    // values, and the 3 left over wait for refill().
    size_t k = static_cast<size_t>((s.end * 8 - s.bit) / w);
    if (k == 0) {
      if (!refill(field)) short_stream(field, done_ + done);
      continue;
    }
    if (k > n - done) k = n - done;
    const uint8_t* p = s.buf.data();
    double* o = out + done;
    if (f.kind == Kind::float64) {
      // No shift is needed: a float stream starts at bit 0 and advances by 32 or 64, so it stays
      // on a byte boundary.
      const uint8_t* q = p + (s.bit >> 3);
      for (size_t i = 0; i < k; ++i) std::memcpy(o + i, q + 8 * i, 8);
    } else if (f.kind == Kind::float32) {
      const uint8_t* q = p + (s.bit >> 3);
      for (size_t i = 0; i < k; ++i) {
        float v;
        std::memcpy(&v, q + 4 * i, 4);
        o[i] = v;
      }
    } else {
      // Shifting a 64-bit one by 64 is undefined, so full width gets its own mask.
      const uint64_t mask = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
      const uint64_t minimum = static_cast<uint64_t>(f.minimum);
      uint64_t bit = s.bit, over = 0;
      for (size_t i = 0; i < k; ++i, bit += w) {
        const size_t byte = static_cast<size_t>(bit >> 3);
        const unsigned shift = static_cast<unsigned>(bit & 7);
        uint64_t raw;
        std::memcpy(&raw, p + byte, 8);
        raw >>= shift;
        // A wide value that starts inside a byte can span nine. With shift 5 and width 62, the
        // first load gives 59 bits and the ninth byte the last 3. shift can't be 0 here, so the
        // left shift stays below 64.
        if (shift + w > 64) raw |= static_cast<uint64_t>(p[byte + 8]) << (64 - shift);
        raw &= mask;
        // Violations are gathered and tested once after the loop, so the message can name only the
        // first record of the run, hence "near".
        over |= raw > f.range;
        // The sum is made unsigned, where wrapping is defined, then read as signed: minimum -100
        // and raw 350 give 250.
        o[i] = static_cast<double>(static_cast<int64_t>(minimum + raw));
      }
      if (over)
        fail(VEF_STATUS_BAD_SECTION,
             "%s: scan %d: field %s holds a value above its maximum near record %llu (compressed-vector section at "
             "byte %llu)",
             file_.name().c_str(), index_, f.name.c_str(), static_cast<unsigned long long>(done_ + done),
             static_cast<unsigned long long>(scan_.file_offset));
      if (f.scaled)
        for (size_t i = 0; i < k; ++i) o[i] = o[i] * f.scale + f.offset;
    }
    s.bit += static_cast<uint64_t>(k) * w;
    done += k;
  }
}

// Advances by bits, not whole values, and doesn't check the skipped values against the field's
// range.
void ScanDecoder::skip(size_t field, size_t n) {
  const Field& f = scan_.fields[field];
  Stream& s = streams_[field];
  const unsigned w = value_bits(f);
  uint64_t bits = static_cast<uint64_t>(n) * w;
  while (bits > 0) {
    const uint64_t have = s.end * 8 - s.bit;
    if (have == 0) {
      if (!refill(field)) short_stream(field, done_ + (static_cast<uint64_t>(n) * w - bits) / w);
      continue;
    }
    const uint64_t take = have < bits ? have : bits;
    s.bit += take;
    bits -= take;
  }
}

// Returns the number of records written to out, which needs room for capacity records of 40 bytes.
// The result is below capacity only when the scan is exhausted, and 0 after that.
size_t ScanDecoder::read(uint8_t* out, size_t capacity) {
  size_t written = 0;
  while (written < capacity && done_ < scan_.info.record_count) {
    uint64_t left = scan_.info.record_count - done_;
    size_t n = capacity - written < kStep ? capacity - written : kStep;
    if (left < n) n = static_cast<size_t>(left);
    // A step takes only the values every stream holds already, refilling the
    // streams that hold none: so the streams move from packet to packet
    // together, and the packet cache (one per field) serves them all.
    for (size_t i = 0; i < scan_.fields.size(); ++i) {
      const unsigned w = value_bits(scan_.fields[i]);
      if (w == 0) continue;
      Stream& s = streams_[i];
      // Loops because one packet's piece may be shorter than a single value.
      while (s.end * 8 - s.bit < w)
        if (!refill(i)) short_stream(i, done_);
      const uint64_t have = (s.end * 8 - s.bit) / w;
      // Streams holding 500 and 320 whole values make a step of 320. Each holds at least one by
      // now, so n never drops to 0 and the outer loop advances.
      if (have < n) n = static_cast<size_t>(have);
    }

    const double* col[kRoles] = {};
    for (size_t i = 0; i < scan_.fields.size(); ++i) {
      const Role r = scan_.fields[i].role;
      if (r == Role::other) {
        // Unused fields must move on by the same n, or their streams would fall out of step with
        // the others.
        skip(i, n);
      } else {
        double* c = columns_.data() + kStep * static_cast<size_t>(r);
        decode(i, c, n);
        col[static_cast<int>(r)] = c;
      }
    }
    auto column = [&](Role r) { return col[static_cast<int>(r)]; };
    const double *cx = column(Role::x), *cy = column(Role::y), *cz = column(Role::z);
    const double *range = column(Role::range), *az = column(Role::azimuth), *el = column(Role::elevation);
    // The flag that matches the coordinates in use wins; the other kind serves only when that one
    // is absent.
    const double* own_state = scan_.spherical ? column(Role::spherical_invalid) : column(Role::cartesian_invalid);
    const double* state = own_state ? own_state
                                    : scan_.spherical ? column(Role::cartesian_invalid) : column(Role::spherical_invalid);
    const double *intensity = column(Role::intensity), *intensity_bad = column(Role::intensity_invalid);
    const double *red = column(Role::red), *green = column(Role::green), *blue = column(Role::blue);
    const double* colour_bad = column(Role::colour_invalid);
    const bool colour = red && green && blue;
    const double* m = scan_.rotation;
    const double* t = scan_.translation;

    for (size_t i = 0; i < n; ++i) {
      Record r{};
      double x, y, z;
      if (scan_.spherical) {
        // Angles are in radians, with elevation measured from the xy plane and azimuth from the x
        // axis.
        const double c = std::cos(el[i]);
        x = range[i] * c * std::cos(az[i]);
        y = range[i] * c * std::sin(az[i]);
        z = range[i] * std::sin(el[i]);
      } else {
        x = cx[i];
        y = cy[i];
        z = cz[i];
      }
      if (scan_.transform) {
        r.x = m[0] * x + m[1] * y + m[2] * z + t[0];
        r.y = m[3] * x + m[4] * y + m[5] * z + t[1];
        r.z = m[6] * x + m[7] * y + m[8] * z + t[2];
      } else {
        r.x = x;
        r.y = y;
        r.z = z;
      }
      // A flagged point still gets its coordinates written, so the reader of the record has to
      // test the flag.
      r.point_invalid = state && state[i] != 0;
      if (intensity && !(intensity_bad && intensity_bad[i] != 0)) {
        r.intensity = to_byte(intensity[i], scan_.intensity_scale, r.intensity_invalid);
      } else {
        r.intensity_invalid = 1;
      }
      if (colour && !(colour_bad && colour_bad[i] != 0)) {
        r.red = to_byte(red[i], scan_.colour_scale[0], r.colour_invalid);
        r.green = to_byte(green[i], scan_.colour_scale[1], r.colour_invalid);
        r.blue = to_byte(blue[i], scan_.colour_scale[2], r.colour_invalid);
        // One NaN channel blanks all three, so a record never carries a partial colour.
        if (r.colour_invalid) r.red = r.green = r.blue = 0;
      } else {
        r.colour_invalid = 1;
      }
      std::memcpy(out + (written + i) * sizeof(Record), &r, sizeof r);
    }
    written += n;
    done_ += n;
  }
  return written;
}

}  // namespace vef
