#include "decode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "failure.hpp"

namespace vef {
namespace {

static_assert(std::endian::native == std::endian::little, "records are written as little-endian structs");

constexpr uint64_t kSectionHeader = 32;
constexpr uint8_t kSectionId = 1;
constexpr uint8_t kIndexPacket = 0, kDataPacket = 1, kEmptyPacket = 2;
constexpr size_t kDataHeader = 6;  // type, flags, length - 1, bytestream count

// The output record: the E57Record layout, 40 bytes, no padding (written
// field by field through put_record; the struct pins the offsets).
struct Record {
  double x, y, z, intensity;
  uint8_t red, green, blue, colour_invalid, intensity_invalid, point_invalid, reserved[2];
};
static_assert(sizeof(Record) == VEF_RECORD_SIZE);

// Bits of one value; 0 for a constant field and for a String field, whose
// values have lengths of their own.
unsigned value_bits(const Field& f) { return f.kind == Kind::float32 ? 32 : f.kind == Kind::float64 ? 64 : f.width; }

// Values to bytes 0..255: floor((v - low) * factor (+ 0.5 when rounding)),
// clamped. Below 1 (a NaN too) the byte is 0, and between 1 and 255
// truncation is floor, so no std::floor is needed (it has no SSE2
// instruction). A value that is not a number also sets its flag in
// `invalid`. The SSE2 loop does two values a step with the same operations
// in the same order; the scalar loop is the definition and does the rest.
void to_bytes(const double* v, size_t n, const Scan::Scale& s, uint8_t* out, uint8_t* invalid) {
  const double low = s.low, factor = s.factor, half = s.cut ? 0.0 : 0.5;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d vlow = _mm_set1_pd(low), vfactor = _mm_set1_pd(factor), vhalf = _mm_set1_pd(half);
  const __m128d one = _mm_set1_pd(1.0), top = _mm_set1_pd(255.0);
  for (; i + 2 <= n; i += 2) {
    const __m128d x = _mm_loadu_pd(v + i);
    __m128d t = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, vlow), vfactor), vhalf);
    t = _mm_and_pd(t, _mm_cmpge_pd(t, one));  // t >= 1 ? t : 0 (a NaN fails the test)
    t = _mm_min_pd(t, top);                   // t < 255 ? t : 255
    const int32_t pair = _mm_cvtsi128_si32(_mm_cvttpd_epi32(t));
    const int32_t second = _mm_cvtsi128_si32(_mm_shuffle_epi32(_mm_cvttpd_epi32(t), 1));
    out[i] = static_cast<uint8_t>(pair);
    out[i + 1] = static_cast<uint8_t>(second);
    const int nan = _mm_movemask_pd(_mm_cmpunord_pd(x, x));
    invalid[i] |= static_cast<uint8_t>(nan & 1);
    invalid[i + 1] |= static_cast<uint8_t>(nan >> 1);
  }
#endif
  for (; i < n; ++i) {
    double t = (v[i] - low) * factor + half;
    t = t >= 1 ? t : 0.0;
    t = t < 255 ? t : 255.0;
    out[i] = static_cast<uint8_t>(static_cast<int32_t>(t));
    invalid[i] |= v[i] != v[i];
  }
}

// k Integer or ScaledInteger values from the stream at bit `bit` (q is the
// byte holding it) as numbers: value = raw + minimum, scaled = value * scale
// + offset. False when a raw value exceeds maximum - minimum.
//
// Byte-aligned widths of a field whose values fit 32 bits (32-bit scaled
// coordinates, 8- and 16-bit colours) take loops the compiler turns into
// vector code: the sum is exact in 32 bits once raw <= range, and a 32-bit
// integer converts to double in SSE2. All other widths go bit by bit through
// 64-bit loads.
template <typename Load>
bool narrow_values(const Field& f, const uint8_t* q, double* o, size_t k, unsigned bytes, Load load) {
  const uint32_t low = static_cast<uint32_t>(f.minimum), range = static_cast<uint32_t>(f.range);
  uint32_t over = 0;
  if (f.scaled) {
    const double scale = f.scale, offset = f.offset;
    for (size_t i = 0; i < k; ++i) {
      const uint32_t raw = load(q + bytes * i);
      over |= raw > range;
      o[i] = static_cast<double>(static_cast<int32_t>(low + raw)) * scale + offset;
    }
  } else {
    for (size_t i = 0; i < k; ++i) {
      const uint32_t raw = load(q + bytes * i);
      over |= raw > range;
      o[i] = static_cast<double>(static_cast<int32_t>(low + raw));
    }
  }
  return over == 0;
}

bool integer_values(const Field& f, uint64_t bit, const uint8_t* q, double* o, size_t k) {
  const unsigned w = f.width;
  const bool narrow = f.minimum >= INT32_MIN && f.maximum <= INT32_MAX;
  if (narrow && (bit & 7) == 0) {
    if (w == 32) return narrow_values(f, q, o, k, 4, [](const uint8_t* p) { return load_le32(p); });
    if (w == 16) return narrow_values(f, q, o, k, 2, [](const uint8_t* p) { return uint32_t{load_le16(p)}; });
    if (w == 8) return narrow_values(f, q, o, k, 1, [](const uint8_t* p) { return uint32_t{*p}; });
  }
  // value = raw + minimum in 64-bit wrapping arithmetic: the sum lies in
  // [minimum, maximum] once raw <= range.
  const uint64_t minimum = static_cast<uint64_t>(f.minimum);
  const uint64_t mask = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
  const uint8_t* p = q - (bit >> 3);
  const uint64_t range = f.range;
  uint64_t over = 0;
  if (w <= 57) {
    // One 64-bit load holds the whole value, whatever its bit offset.
    for (size_t i = 0; i < k; ++i, bit += w) {
      const uint64_t raw = (load_le64(p + (bit >> 3)) >> (bit & 7)) & mask;
      over |= raw > range;
      o[i] = static_cast<double>(static_cast<int64_t>(minimum + raw));
    }
  } else {
    for (size_t i = 0; i < k; ++i, bit += w) {
      const size_t byte = static_cast<size_t>(bit >> 3);
      const unsigned shift = static_cast<unsigned>(bit & 7);
      uint64_t raw = load_le64(p + byte) >> shift;
      if (shift + w > 64) raw |= static_cast<uint64_t>(p[byte + 8]) << (64 - shift);
      raw &= mask;
      over |= raw > range;
      o[i] = static_cast<double>(static_cast<int64_t>(minimum + raw));
    }
  }
  if (f.scaled)
    for (size_t i = 0; i < k; ++i) o[i] = o[i] * f.scale + f.offset;
  return over == 0;
}

}  // namespace

ScanDecoder::ScanDecoder(PagedFile& file, const Scan& scan, int index) : file_(file), scan_(scan), index_(index) {
  // A scan with no records and no section (offset 0) is read as empty; a
  // section that is named must be one.
  if (scan.info.record_count == 0 && scan.file_offset == 0) return;
  if (!to_logical(scan.file_offset, section_))
    bad(VEF_STATUS_BAD_SECTION, "the section offset points into a page checksum", scan.file_offset);
  uint8_t h[kSectionHeader];
  file_.read(section_, sizeof h, h, "a compressed-vector section header");
  if (h[0] != kSectionId) bad(VEF_STATUS_BAD_SECTION, format("section id %u, not 1", h[0]).c_str(), scan.file_offset);
  const uint64_t length = load_le64(h + 8), data_physical = load_le64(h + 16);
  if (length < kSectionHeader)
    bad(VEF_STATUS_BAD_SECTION,
        format("section length %llu, shorter than its header", static_cast<unsigned long long>(length)).c_str(),
        scan.file_offset);
  if (length > file_.logical_size() - section_)
    bad(VEF_STATUS_TRUNCATED,
        format("section length %llu runs past the end of the file", static_cast<unsigned long long>(length)).c_str(),
        scan.file_offset);
  end_ = section_ + length;
  // No records, no data to find: writers give such a section no packets and
  // a first packet offset of 0.
  if (scan.info.record_count == 0) return;
  uint64_t data = 0;
  if (!to_logical(data_physical, data) || data < section_ + kSectionHeader || data > end_)
    bad(VEF_STATUS_BAD_SECTION,
        format("first packet offset %llu lies outside the section", static_cast<unsigned long long>(data_physical))
            .c_str(),
        scan.file_offset);
  // Every record takes its fields' bits from the section, so a recordCount
  // the section cannot hold is refused before any decoding; a record of no
  // bits at all (every field constant) counts as one bit, which keeps a
  // tiny file from claiming an endless run of points. A string takes at
  // least its one-byte length.
  uint64_t bits = 0;
  for (const Field& f : scan.fields) bits += f.kind == Kind::string ? 8 : value_bits(f);
  const uint64_t room = (end_ - data) * 8 / (bits ? bits : 1);
  if (scan.info.record_count > room)
    bad(VEF_STATUS_BAD_SECTION,
        format("recordCount %llu is more than the section's %llu bytes can hold",
               static_cast<unsigned long long>(scan.info.record_count), static_cast<unsigned long long>(end_ - data))
            .c_str(),
        scan.file_offset);
  streams_.resize(scan.fields.size());
  next_packet_ = data;
  columns_.assign(kColumn * kRoles, 0.0);
  coordinates_.assign(3 * kColumn, 0.0);
  bytes_.assign((7 + kRoles) * kColumn, 0);
  tables_.resize(scan.fields.size());
  shifts_.assign(scan.fields.size(), -1);
  for (size_t i = 0; i < scan.fields.size(); ++i) build_table(i);
  fused_ = !scan.spherical && !scan.transform;
  for (size_t i = 0; i < scan.fields.size(); ++i) {
    const Field& f = scan.fields[i];
    const bool coordinate = f.role == Role::x || f.role == Role::y || f.role == Role::z;
    if (f.role != Role::other && !coordinate) fused_ = false;
    if (coordinate && !(f.kind == Kind::integer && f.width == 32 && f.minimum >= INT32_MIN && f.maximum <= INT32_MAX))
      fused_ = false;
  }
  kernel_ = best_kernel();
  one_pass_ = kernel_ != Kernel::scalar && scanner_layout();
}

namespace {

// Where a byte field of the scanner layout goes in the record.
int byte_role(Role r) {
  switch (r) {
    case Role::cartesian_invalid:
    case Role::spherical_invalid:
      return kState;
    case Role::intensity:
      return kIntensity;
    case Role::intensity_invalid:
      return kIntensityInvalid;
    case Role::red:
      return kRed;
    case Role::green:
      return kGreen;
    case Role::blue:
      return kBlue;
    case Role::colour_invalid:
      return kColourInvalid;
    default:
      return -1;
  }
}

}  // namespace

// The layouts whose records one_pass_records builds as finish would: no
// pose, cartesian 32-bit integer coordinates, every other field with a
// meaning a table field of its own place, and each of them used by finish
// (so the one pass checks the ranges the column path checks): one state,
// the colour flag with all three colours, the intensity flag with the
// intensity.
bool ScanDecoder::scanner_layout() const {
  const Scan& sc = scan_;
  if (sc.spherical || sc.transform) return false;
  int seen[kByteRoles] = {};
  for (size_t i = 0; i < sc.fields.size(); ++i) {
    const Field& f = sc.fields[i];
    if (f.role == Role::other) continue;
    if (f.role == Role::x || f.role == Role::y || f.role == Role::z) {
      if (!(f.kind == Kind::integer && f.width == 32 && f.minimum >= INT32_MIN && f.maximum <= INT32_MAX)) return false;
      continue;
    }
    const int k = byte_role(f.role);
    if (k < 0 || tables_[i].empty() || ++seen[k] > 1) return false;
  }
  for (Role r : {Role::x, Role::y, Role::z})
    if (sc.role_field[static_cast<int>(r)] < 0) return false;
  const bool colour = seen[kRed] && seen[kGreen] && seen[kBlue];
  if (!colour && (seen[kRed] || seen[kGreen] || seen[kBlue] || seen[kColourInvalid])) return false;
  if (!seen[kIntensity] && seen[kIntensityInvalid]) return false;
  return true;
}

// One step of the scanner layout straight from the streams to the records
// (records.hpp), n a multiple of 8. False, with nothing consumed, when a
// value is out of range; the column path then decodes the step and names
// the fault.
bool ScanDecoder::one_pass_records(uint8_t* rec, size_t n) {
  const Scan& sc = scan_;
  RecordStep step;
  for (size_t i = 0; i < sc.fields.size(); ++i) {
    const Field& f = sc.fields[i];
    const Stream& s = streams_[i];
    if (f.role == Role::x || f.role == Role::y || f.role == Role::z) {
      if (s.bit & 7) return false;
      AxisStream& a = step.axis[static_cast<int>(f.role) - static_cast<int>(Role::x)];
      a.q = s.buf.data() + (s.bit >> 3);
      a.low = static_cast<uint32_t>(f.minimum);
      a.range = static_cast<uint32_t>(f.range);
      a.scale = f.scaled ? f.scale : 1.0;
      a.offset = f.scaled ? f.offset : 0.0;
    } else if (f.role != Role::other) {
      ByteStream& b = step.bytes[byte_role(f.role)];
      b.p = s.buf.data();
      b.bit = s.bit;
      b.width = f.width;
      b.range = static_cast<uint32_t>(f.range);
      b.table = tables_[i].data();
      b.shift = shifts_[i];
    }
  }
  step.intensity = step.bytes[kIntensity].p != nullptr;
  step.colour = step.bytes[kRed].p != nullptr;
  if (!records_avx2(step, rec, n)) return false;
  for (size_t i = 0; i < sc.fields.size(); ++i) {
    const Field& f = sc.fields[i];
    if (f.role == Role::other)
      skip(i, n);
    else
      streams_[i].bit += static_cast<uint64_t>(n) * f.width;
  }
  return true;
}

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

bool ScanDecoder::next_packet() {
  while (next_packet_ < end_) {
    const uint64_t offset = next_packet_, where = to_physical(offset);
    if (end_ - offset < 4) bad(VEF_STATUS_BAD_SECTION, "a packet header runs past the section's end", where);
    uint8_t h[4];
    file_.read(offset, sizeof h, h, "a data packet");
    const uint64_t length = static_cast<uint64_t>(load_le16(h + 2)) + 1;
    if (length > end_ - offset)
      bad(VEF_STATUS_BAD_SECTION,
          format("a packet of %llu bytes runs past the section's end", static_cast<unsigned long long>(length)).c_str(),
          where);
    if (length % 4 != 0)
      bad(VEF_STATUS_BAD_SECTION,
          format("a packet length of %llu bytes is not a multiple of 4", static_cast<unsigned long long>(length))
              .c_str(),
          where);
    next_packet_ = offset + length;
    if (h[0] == kIndexPacket || h[0] == kEmptyPacket) continue;
    if (h[0] != kDataPacket) bad(VEF_STATUS_BAD_SECTION, format("packet type %u", h[0]).c_str(), where);
    const size_t fields = streams_.size();
    if (length < kDataHeader + 2 * fields)
      bad(VEF_STATUS_BAD_SECTION, "a data packet too short for its bytestream lengths", where);
    header_.resize(kDataHeader + 2 * fields);
    file_.read(offset, header_.size(), header_.data(), "a data packet");
    const size_t count = load_le16(header_.data() + 4);
    if (count != fields)
      bad(VEF_STATUS_BAD_SECTION,
          format("a data packet with %llu bytestreams; the prototype has %llu fields",
                 static_cast<unsigned long long>(count), static_cast<unsigned long long>(fields))
              .c_str(),
          where);
    uint64_t at = kDataHeader + 2 * fields;
    for (size_t i = 0; i < fields; ++i) at += load_le16(header_.data() + kDataHeader + 2 * i);
    if (at > length)
      bad(VEF_STATUS_BAD_SECTION,
          format("a data packet whose bytestreams hold %llu bytes, more than its %llu",
                 static_cast<unsigned long long>(at), static_cast<unsigned long long>(length))
              .c_str(),
          where);
    at = offset + kDataHeader + 2 * fields;
    for (size_t i = 0; i < fields; ++i) {
      const uint32_t piece = load_le16(header_.data() + kDataHeader + 2 * i);
      if (piece == 0) continue;
      if (queued_ >= kMaxQueued)
        bad(VEF_STATUS_BAD_SECTION,
            format("the bytestreams run too far out of step (more than %llu pieces waiting)",
                   static_cast<unsigned long long>(kMaxQueued))
                .c_str(),
            where);
      streams_[i].pieces.push_back({at, piece});
      ++queued_;
      at += piece;
    }
    return true;
  }
  return false;
}

// Moves the unread bytes of the stream to the front and appends its next
// piece; false when the section has no more.
bool ScanDecoder::refill(size_t field) {
  Stream& s = streams_[field];
  const size_t from = static_cast<size_t>(s.bit >> 3);
  if (s.end > from) std::memmove(s.buf.data(), s.buf.data() + from, s.end - from);
  s.end -= from;
  s.bit &= 7;
  while (s.pieces.empty())
    if (!next_packet()) return false;
  const Piece p = s.pieces.front();
  s.pieces.pop_front();
  --queued_;
  // Grown to the largest piece seen: a field of a few bits a record never
  // needs a whole packet's buffer.
  if (s.buf.size() < s.end + p.length + kSlack) s.buf.resize(s.end + p.length + kSlack);
  file_.read(p.offset, p.length, s.buf.data() + s.end, "a data packet");
  s.end += p.length;
  std::memset(s.buf.data() + s.end, 0, kSlack);
  return true;
}

void ScanDecoder::decode(size_t field, double* out, size_t n) {
  const Field& f = scan_.fields[field];
  Stream& s = streams_[field];
  if (f.kind == Kind::integer && f.width == 0) {
    const double v = f.scaled ? static_cast<double>(f.minimum) * f.scale + f.offset : static_cast<double>(f.minimum);
    for (size_t i = 0; i < n; ++i) out[i] = v;
    return;
  }
  const unsigned w = value_bits(f);
  size_t done = 0;
  while (done < n) {
    size_t k = static_cast<size_t>((s.end * 8 - s.bit) / w);
    if (k == 0) {
      if (!refill(field)) short_stream(field, done_ + done);
      continue;
    }
    if (k > n - done) k = n - done;
    const uint8_t* q = s.buf.data() + (s.bit >> 3);
    double* o = out + done;
    if (f.kind == Kind::float64) {
      std::memcpy(o, q, 8 * k);
    } else if (f.kind == Kind::float32) {
      for (size_t i = 0; i < k; ++i) {
        float v;
        std::memcpy(&v, q + 4 * i, 4);
        o[i] = v;
      }
    } else if (!integer_values(f, s.bit, q, o, k)) {
      fail(VEF_STATUS_BAD_SECTION,
           "%s: scan %d: field %s holds a value above its maximum near record %llu (compressed-vector section at "
           "byte %llu)",
           file_.name().c_str(), index_, f.name.c_str(), static_cast<unsigned long long>(done_ + done),
           static_cast<unsigned long long>(scan_.file_offset));
    }
    s.bit += static_cast<uint64_t>(k) * w;
    done += k;
  }
}

// A value decoded from an integer is never a NaN (a finite number times a
// finite scale plus a finite offset), so a byte field's table needs no flag
// of its own; should the arithmetic give one, the field keeps the column
// path.
void ScanDecoder::build_table(size_t field) {
  const Scan& sc = scan_;
  const Field& f = sc.fields[field];
  if (f.kind != Kind::integer || f.width == 0 || f.width > kMaxTableBits) return;
  const Scan::Scale* scale = nullptr;
  switch (f.role) {
    case Role::intensity:
      scale = &sc.intensity_scale;
      break;
    case Role::red:
    case Role::green:
    case Role::blue:
      scale = &sc.colour_scale[static_cast<int>(f.role) - static_cast<int>(Role::red)];
      break;
    case Role::intensity_invalid:
    case Role::colour_invalid:
    case Role::cartesian_invalid:
    case Role::spherical_invalid:
      break;
    default:
      return;
  }
  std::vector<uint8_t> table(table_bytes(f.width), 0);
  for (uint64_t raw = 0; raw <= f.range; ++raw) {
    double v = static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(f.minimum) + raw));
    if (f.scaled) v = v * f.scale + f.offset;
    if (!scale) {
      table[raw] = v != 0;
      continue;
    }
    uint8_t nan = 0;
    to_bytes(&v, 1, *scale, &table[raw], &nan);
    if (nan) return;
  }
  for (unsigned shift = 0; shift <= f.width && shifts_[field] < 0; ++shift) {
    bool fits = true;
    for (uint64_t raw = 0; raw <= f.range && fits; ++raw) fits = table[raw] == raw >> shift;
    if (fits) shifts_[field] = static_cast<int>(shift);
  }
  tables_[field] = std::move(table);
}

void ScanDecoder::decode_bytes(size_t field, uint8_t* out, size_t n) {
  const Field& f = scan_.fields[field];
  Stream& s = streams_[field];
  const uint8_t* table = tables_[field].data();
  const unsigned w = f.width;
  size_t done = 0;
  while (done < n) {
    size_t k = static_cast<size_t>((s.end * 8 - s.bit) / w);
    if (k == 0) {
      if (!refill(field)) short_stream(field, done_ + done);
      continue;
    }
    if (k > n - done) k = n - done;
    if (!table_values(s.buf.data(), s.bit, w, static_cast<uint32_t>(f.range), table, shifts_[field], out + done, k))
      fail(VEF_STATUS_BAD_SECTION,
           "%s: scan %d: field %s holds a value above its maximum near record %llu (compressed-vector section at "
           "byte %llu)",
           file_.name().c_str(), index_, f.name.c_str(), static_cast<unsigned long long>(done_ + done),
           static_cast<unsigned long long>(scan_.file_offset));
    s.bit += static_cast<uint64_t>(k) * w;
    done += k;
  }
}

void ScanDecoder::skip(size_t field, size_t n) {
  const Field& f = scan_.fields[field];
  Stream& s = streams_[field];
  if (f.kind == Kind::string) return skip_strings(field, n);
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

// A String stream holds, for each value, its length in bytes then the
// bytes: the length as one byte (length << 1) when below 128, else as eight
// little-endian bytes (length << 1 | 1). The stream stays byte-aligned.
void ScanDecoder::skip_strings(size_t field, size_t n) {
  Stream& s = streams_[field];
  auto have = [&] { return s.end - static_cast<size_t>(s.bit >> 3); };
  auto need = [&](size_t bytes, size_t record) {
    while (have() < bytes)
      if (!refill(field)) short_stream(field, done_ + record);
  };
  for (size_t i = 0; i < n; ++i) {
    need(1, i);
    const size_t prefix = s.buf[static_cast<size_t>(s.bit >> 3)] & 1 ? 8 : 1;
    need(prefix, i);
    const uint8_t* q = s.buf.data() + (s.bit >> 3);
    uint64_t left = (prefix == 1 ? uint64_t{*q} : load_le64(q)) >> 1;
    s.bit += 8 * prefix;
    while (left > 0) {
      need(1, i);
      const uint64_t take = have() < left ? have() : left;
      s.bit += 8 * take;
      left -= take;
    }
  }
}

size_t ScanDecoder::read(uint8_t* out, size_t capacity) {
  const Scan& sc = scan_;
  size_t written = 0;
  while (written < capacity && done_ < sc.info.record_count) {
    uint64_t left = sc.info.record_count - done_;
    // The one pass keeps no columns, so its steps may be as long as the
    // streams allow, which spreads its set-up over more records.
    const size_t step = one_pass_ ? kOnePassStep : kStep;
    size_t n = capacity - written < step ? capacity - written : step;
    if (left < n) n = static_cast<size_t>(left);
    // A step takes only the values every stream holds already, refilling the
    // streams that hold none: so the streams move from packet to packet
    // together and their queues stay short.
    for (size_t i = 0; i < sc.fields.size(); ++i) {
      const unsigned w = value_bits(sc.fields[i]);
      if (w == 0) continue;
      Stream& s = streams_[i];
      while (s.end * 8 - s.bit < w)
        if (!refill(i)) short_stream(i, done_);
      const uint64_t have = (s.end * 8 - s.bit) / w;
      if (have < n) n = static_cast<size_t>(have);
    }

    uint8_t* rec = out + written * sizeof(Record);
    // The scanner layout in steps of eight; the last few records of a step,
    // and a step with a fault, take the paths below.
    if (one_pass_ && n >= 8 && one_pass_records(rec, n & ~size_t{7})) {
      written += n & ~size_t{7};
      done_ += n & ~size_t{7};
      continue;
    }
    if (n > kStep) n = kStep;  // the columns' length
    if (fused_ && fused_coordinates(rec, n)) {
      written += n;
      done_ += n;
      continue;
    }
    const double* col[kRoles] = {};
    const uint8_t* byte_col[kRoles] = {};
    for (size_t i = 0; i < sc.fields.size(); ++i) {
      const Role r = sc.fields[i].role;
      if (r == Role::other) {
        skip(i, n);
      } else if (!tables_[i].empty()) {
        uint8_t* b = bytes_.data() + kColumn * (7 + static_cast<size_t>(r));
        decode_bytes(i, b, n);
        byte_col[static_cast<int>(r)] = b;
      } else {
        double* c = columns_.data() + kColumn * static_cast<size_t>(r);
        decode(i, c, n);
        col[static_cast<int>(r)] = c;
      }
    }
    finish(rec, n, col, byte_col);
    written += n;
    done_ += n;
  }
  return written;
}

// Stores one record field by field: a record assembled in a local struct
// would be written to the stack in pieces and read back whole, which stalls
// on every record.
inline void put_record(uint8_t* at, double x, double y, double z, double intensity, uint64_t tail) {
  std::memcpy(at, &x, 8);
  std::memcpy(at + 8, &y, 8);
  std::memcpy(at + 16, &z, 8);
  std::memcpy(at + 24, &intensity, 8);
  std::memcpy(at + 32, &tail, 8);
}

// Bytes 32..39: red, green, blue, colour_invalid, intensity_invalid,
// point_invalid, reserved 0 0.
constexpr uint64_t tail_bytes(uint64_t red, uint64_t green, uint64_t blue, uint64_t colour_invalid,
                              uint64_t intensity_invalid, uint64_t point_invalid) {
  return red | green << 8 | blue << 16 | colour_invalid << 24 | intensity_invalid << 32 | point_invalid << 40;
}

// Cartesian coordinates alone, the common layout of converted files: the
// hot loop of such a file, so with SSE2 each record is three stores (x y,
// z with the intensity 0, the flag bytes) instead of five.
void put_coordinates(uint8_t* rec, size_t n, const double* cx, const double* cy, const double* cz) {
  constexpr uint64_t tail = tail_bytes(0, 0, 0, 1, 1, 0);
#if defined(__SSE2__)
  for (size_t i = 0; i < n; ++i) {
    uint8_t* at = rec + i * sizeof(Record);
    _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_loadh_pd(_mm_load_sd(cx + i), cy + i));
    _mm_storeu_pd(reinterpret_cast<double*>(at + 16), _mm_load_sd(cz + i));
    std::memcpy(at + 32, &tail, 8);
  }
#else
  for (size_t i = 0; i < n; ++i) put_record(rec + i * sizeof(Record), cx[i], cy[i], cz[i], 0.0, tail);
#endif
}

// The records of a step from its columns: x, y, z, the intensity level and
// the six tail bytes (red, green, blue, the three flags). With SSE2 sixteen
// records' tails are interleaved from the byte columns at once and each
// record is three stores; the scalar loop is the definition and does the
// rest.
void put_records(uint8_t* rec, size_t n, const double* const* xyz, const uint8_t* level,
                 std::array<const uint8_t*, 6> tail) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail[k] + i)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i red = load(0), green = load(1), blue = load(2), no_colour = load(3), no_intensity = load(4),
                  no_point = load(5);
    const __m128i rg[2] = {_mm_unpacklo_epi8(red, green), _mm_unpackhi_epi8(red, green)};
    const __m128i bc[2] = {_mm_unpacklo_epi8(blue, no_colour), _mm_unpackhi_epi8(blue, no_colour)};
    const __m128i ip[2] = {_mm_unpacklo_epi8(no_intensity, no_point), _mm_unpackhi_epi8(no_intensity, no_point)};
    const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + i));
    const __m128i level16[2] = {_mm_unpacklo_epi8(levels, zero), _mm_unpackhi_epi8(levels, zero)};
    for (int q = 0; q < 4; ++q) {  // records i + 4q .. i + 4q + 3
      const int h = q >> 1;
      const __m128i rgbc = q & 1 ? _mm_unpackhi_epi16(rg[h], bc[h]) : _mm_unpacklo_epi16(rg[h], bc[h]);
      const __m128i flags = q & 1 ? _mm_unpackhi_epi16(ip[h], zero) : _mm_unpacklo_epi16(ip[h], zero);
      const __m128i level32 = q & 1 ? _mm_unpackhi_epi16(level16[h], zero) : _mm_unpacklo_epi16(level16[h], zero);
      const __m128i tails[2] = {_mm_unpacklo_epi32(rgbc, flags), _mm_unpackhi_epi32(rgbc, flags)};
      const __m128d intensity[2] = {_mm_cvtepi32_pd(level32), _mm_cvtepi32_pd(_mm_srli_si128(level32, 8))};
      for (int pair = 0; pair < 2; ++pair) {
        const size_t j = i + 4 * static_cast<size_t>(q) + 2 * static_cast<size_t>(pair);
        const __m128d x = _mm_loadu_pd(xyz[0] + j), y = _mm_loadu_pd(xyz[1] + j), z = _mm_loadu_pd(xyz[2] + j);
        uint8_t* at = rec + j * sizeof(Record);
        _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_unpacklo_pd(x, y));
        _mm_storeu_pd(reinterpret_cast<double*>(at + 16), _mm_unpacklo_pd(z, intensity[pair]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 32), tails[pair]);
        _mm_storeu_pd(reinterpret_cast<double*>(at + 40), _mm_unpackhi_pd(x, y));
        _mm_storeu_pd(reinterpret_cast<double*>(at + 56), _mm_unpackhi_pd(z, intensity[pair]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 72), _mm_unpackhi_epi64(tails[pair], tails[pair]));
      }
    }
  }
#endif
  for (; i < n; ++i)
    put_record(rec + i * sizeof(Record), xyz[0][i], xyz[1][i], xyz[2][i], static_cast<double>(level[i]),
               tail_bytes(tail[0][i], tail[1][i], tail[2][i], tail[3][i], tail[4][i], tail[5][i]));
}

// Cartesian 32-bit integer coordinates and no other meaningful field (the
// usual layout of scaled-integer files), decoded straight into the records
// in one pass: the same arithmetic as integer_values, value = raw + minimum
// in 32 bits, then * scale + offset, two records at a time. False, with
// nothing consumed, when a value is out of range or SSE2 is missing; the
// column path then decodes the step and names the fault.
bool ScanDecoder::fused_coordinates(uint8_t* rec, size_t n) {
#if defined(__SSE2__)
  const Scan& sc = scan_;
  const Field* f[3];
  const uint8_t* q[3];
  for (int k = 0; k < 3; ++k) {
    const size_t i = static_cast<size_t>(sc.role_field[static_cast<int>(Role::x) + k]);
    f[k] = &sc.fields[i];
    if (streams_[i].bit & 7) return false;
    q[k] = streams_[i].buf.data() + (streams_[i].bit >> 3);
  }
  // An unsigned compare in SSE2: both sides biased by 2^31, then signed.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  __m128i low[3], limit[3];
  __m128d scale[3], offset[3];
  for (int k = 0; k < 3; ++k) {
    low[k] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(f[k]->minimum)));
    limit[k] = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(f[k]->range))), bias);
    scale[k] = _mm_set1_pd(f[k]->scaled ? f[k]->scale : 1.0);
    offset[k] = _mm_set1_pd(f[k]->scaled ? f[k]->offset : 0.0);
  }
  const __m128d zero = _mm_setzero_pd();
  const uint64_t tail = tail_bytes(0, 0, 0, 1, 1, 0);
  __m128i over = _mm_setzero_si128();
  // Values i and i + 1 of axis k as numbers (value i alone, and 0, when
  // `last`).
  auto pair = [&](int k, size_t i, bool last = false) {
    const __m128i raw = last ? _mm_cvtsi32_si128(static_cast<int32_t>(load_le32(q[k] + 4 * i)))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q[k] + 4 * i));
    over = _mm_or_si128(over, _mm_cmpgt_epi32(_mm_xor_si128(raw, bias), limit[k]));
    const __m128d v = _mm_cvtepi32_pd(_mm_add_epi32(raw, low[k]));
    return _mm_add_pd(_mm_mul_pd(v, scale[k]), offset[k]);
  };
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d x = pair(0, i), y = pair(1, i), z = pair(2, i);
    uint8_t* at = rec + i * sizeof(Record);
    _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_unpacklo_pd(x, y));
    _mm_storeu_pd(reinterpret_cast<double*>(at + 16), _mm_unpacklo_pd(z, zero));
    std::memcpy(at + 32, &tail, 8);
    _mm_storeu_pd(reinterpret_cast<double*>(at + 40), _mm_unpackhi_pd(x, y));
    _mm_storeu_pd(reinterpret_cast<double*>(at + 56), _mm_unpackhi_pd(z, zero));
    std::memcpy(at + 72, &tail, 8);
  }
  if (i < n) {
    const __m128d x = pair(0, i, true), y = pair(1, i, true), z = pair(2, i, true);
    uint8_t* at = rec + i * sizeof(Record);
    _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_unpacklo_pd(x, y));
    _mm_storeu_pd(reinterpret_cast<double*>(at + 16), _mm_unpacklo_pd(z, zero));
    std::memcpy(at + 32, &tail, 8);
  }
  if (_mm_movemask_epi8(over) != 0) return false;
  for (int k = 0; k < 3; ++k)
    streams_[static_cast<size_t>(sc.role_field[static_cast<int>(Role::x) + k])].bit += 32 * static_cast<uint64_t>(n);
  for (size_t j = 0; j < sc.fields.size(); ++j)
    if (sc.fields[j].role == Role::other) skip(j, n);
  return true;
#else
  (void)rec;
  (void)n;
  return false;
#endif
}

// The records of a step from the columns: coordinates (spherical ones
// converted), the pose, intensity, colour and flags.
void ScanDecoder::finish(uint8_t* rec, size_t n, const double* const* col, const uint8_t* const* byte_col) const {
  const Scan& sc = scan_;
  auto column = [&](Role r) { return col[static_cast<int>(r)]; };
  auto bytes_of = [&](Role r) { return byte_col[static_cast<int>(r)]; };
  auto present = [&](Role r) { return column(r) || bytes_of(r); };
  const double *cx = column(Role::x), *cy = column(Role::y), *cz = column(Role::z);
  const Role own_state = sc.spherical ? Role::spherical_invalid : Role::cartesian_invalid;
  const Role state = present(own_state) ? own_state : sc.spherical ? Role::cartesian_invalid : Role::spherical_invalid;
  const bool colour = present(Role::red) && present(Role::green) && present(Role::blue);

  if (!sc.spherical && !sc.transform && !present(state) && !present(Role::intensity) && !colour) {
    put_coordinates(rec, n, cx, cy, cz);
    return;
  }
  // Column by column, each loop simple enough to become vector code, then
  // the records in one pass.
  double* scratch[3] = {coordinates_.data(), coordinates_.data() + kColumn, coordinates_.data() + 2 * kColumn};
  const double* xyz[3] = {cx, cy, cz};
  if (sc.spherical || sc.transform) std::copy(scratch, scratch + 3, xyz);
  if (sc.spherical) {
    const double *range = column(Role::range), *az = column(Role::azimuth), *el = column(Role::elevation);
    for (size_t i = 0; i < n; ++i) {
      const double c = std::cos(el[i]);
      scratch[0][i] = range[i] * c * std::cos(az[i]);
      scratch[1][i] = range[i] * c * std::sin(az[i]);
      scratch[2][i] = range[i] * std::sin(el[i]);
    }
  } else if (sc.transform) {
    std::memcpy(scratch[0], cx, n * sizeof(double));
    std::memcpy(scratch[1], cy, n * sizeof(double));
    std::memcpy(scratch[2], cz, n * sizeof(double));
  }
  if (sc.transform) {
    const double* m = sc.rotation;
    const double* t = sc.translation;
    for (size_t i = 0; i < n; ++i) {
      const double p[3] = {scratch[0][i], scratch[1][i], scratch[2][i]};
      scratch[0][i] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + t[0];
      scratch[1][i] = m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + t[1];
      scratch[2][i] = m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + t[2];
    }
  }

  uint8_t* bytes = bytes_.data();
  uint8_t *level = bytes, *r = bytes + kColumn, *g = bytes + 2 * kColumn, *b = bytes + 3 * kColumn;
  uint8_t *no_colour = bytes + 4 * kColumn, *no_intensity = bytes + 5 * kColumn, *no_point = bytes + 6 * kColumn;
  for (uint8_t* zeroed : {level, r, g, b, no_colour, no_intensity, no_point}) std::memset(zeroed, 0, n);
  // A byte or flag from its table, or from its column of numbers.
  auto level_of = [&](Role role, const Scan::Scale& scale, uint8_t* out, uint8_t* invalid) {
    if (const uint8_t* from = bytes_of(role))
      std::memcpy(out, from, n);
    else
      to_bytes(column(role), n, scale, out, invalid);
  };
  auto flag_of = [&](Role role, uint8_t* out) {
    if (const uint8_t* from = bytes_of(role)) {
      for (size_t i = 0; i < n; ++i) out[i] |= from[i];
    } else if (const double* from = column(role)) {
      for (size_t i = 0; i < n; ++i) out[i] |= from[i] != 0;
    }
  };
  if (present(Role::intensity)) {
    level_of(Role::intensity, sc.intensity_scale, level, no_intensity);
    flag_of(Role::intensity_invalid, no_intensity);
    for (size_t i = 0; i < n; ++i) level[i] = no_intensity[i] ? 0 : level[i];
  } else {
    std::memset(no_intensity, 1, n);
  }
  if (colour) {
    level_of(Role::red, sc.colour_scale[0], r, no_colour);
    level_of(Role::green, sc.colour_scale[1], g, no_colour);
    level_of(Role::blue, sc.colour_scale[2], b, no_colour);
    flag_of(Role::colour_invalid, no_colour);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t keep = no_colour[i] ? 0 : 0xFF;
      r[i] &= keep;
      g[i] &= keep;
      b[i] &= keep;
    }
  } else {
    std::memset(no_colour, 1, n);
  }
  flag_of(state, no_point);

  put_records(rec, n, xyz, level, {r, g, b, no_colour, no_intensity, no_point});
}

}  // namespace vef
