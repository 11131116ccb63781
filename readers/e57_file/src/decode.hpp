// Decoding one scan's compressed-vector section into E57Records.
//
// Each prototype field has its own bytestream, spread over the section's
// data packets: packet k carries the next piece of every stream, and the
// pieces need not hold the same number of values, so every stream keeps its
// own packet cursor and a carry of the bits it has not used yet. A stream's
// piece is copied straight from the checked pages into the stream's buffer;
// the packet headers (the piece lengths) are kept in a small cache, so that
// streams moving in step parse each header once. Memory is one packet per
// field.
#pragma once

#include <cstdint>
#include <vector>

#include "pages.hpp"
#include "scan.hpp"

namespace vef {

class ScanDecoder {
 public:
  // Checks the section header; throws a Failure when it does not hold.
  ScanDecoder(PagedFile& file, const Scan& scan, int index);

  // Writes up to `capacity` records to `out`; returns how many (0 when the
  // scan is done).
  size_t read(uint8_t* out, size_t capacity);

 private:
  // The largest packet: its length is stored less one in 16 bits.
  static constexpr size_t kMaxPacket = 65536;
  // Zero bytes kept past the end of every stream buffer, so a 64-bit load at
  // the last valid byte (plus the one byte a straddling value needs) stays
  // inside the buffer.
  static constexpr size_t kSlack = 16;
  // Records decoded per internal step: columns of this many values.
  static constexpr size_t kStep = 1024;
  // Columns lie a little more than kStep apart: at exact multiples of 4 KiB
  // the loads of one record's x, y and z would fight over one cache set.
  static constexpr size_t kColumn = kStep + 8;

  struct Packet {
    uint64_t offset = 0, next = 0, used = 0;
    bool data = false;
    std::vector<uint32_t> start, length;  // per bytestream, from the packet's start
    std::vector<uint8_t> header;
  };
  struct Stream {
    std::vector<uint8_t> buf;  // kMaxPacket + carry + slack bytes
    size_t end = 0;            // valid bytes in buf
    uint64_t bit = 0;          // next unread bit of buf
    uint64_t next_packet = 0;  // logical offset of the next packet to look in
  };

  const Packet& packet(uint64_t offset);
  bool refill(size_t field);
  // Decodes the next n values of `field` as numbers.
  void decode(size_t field, double* out, size_t n);
  void skip(size_t field, size_t n);
  void finish(uint8_t* records, size_t n, const double* const* columns) const;
  bool fused_coordinates(uint8_t* records, size_t n);
  [[noreturn]] void bad(int32_t status, const char* what, uint64_t where);
  [[noreturn]] void short_stream(size_t field, uint64_t record);

  PagedFile& file_;
  const Scan& scan_;
  int index_;
  uint64_t section_ = 0, end_ = 0;  // logical bounds of the section
  uint64_t done_ = 0;               // records written
  uint64_t stamp_ = 0;
  std::vector<Packet> cache_;
  std::vector<Stream> streams_;
  std::vector<double> columns_;  // kColumn values per role
  // finish's scratch: x, y, z, then the bytes and flags of a step.
  mutable std::vector<double> coordinates_;
  mutable std::vector<uint8_t> bytes_;
  // The scan is cartesian 32-bit integer coordinates and nothing else with a
  // meaning: the layout fused_coordinates decodes in one pass.
  bool fused_ = false;
};

}  // namespace vef
