// Decoding one scan's compressed-vector section into E57Records.
//
// Each prototype field has its own bytestream, spread over the section's
// data packets: packet k carries the next piece of every stream, and the
// pieces need not hold the same number of values. The packets are walked
// once, in order: each data packet's header is parsed when some stream needs
// more bytes, and the pieces it holds are queued on their streams (a piece
// is where and how long, 16 bytes). A stream copies its next piece straight
// from the checked pages into its buffer and keeps the bits it has not used
// yet as a carry. So a read costs O(packets + pieces) in all, and memory is
// one packet per field plus the pieces of streams that lag behind others.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "pages.hpp"
#include "records.hpp"
#include "scan.hpp"
#include "unpack.hpp"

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
  // the last valid byte (plus the one byte a straddling value needs), and
  // the 16-byte loads of the vector unpacking, stay inside the buffer.
  static constexpr size_t kSlack = kUnpackSlack;
  // Records decoded per internal step: columns of this many values.
  static constexpr size_t kStep = 1024;
  // Columns lie a little more than kStep apart: at exact multiples of 4 KiB
  // the loads of one record's x, y and z would fight over one cache set.
  static constexpr size_t kColumn = kStep + 8;
  // Records a step of one_pass_records takes at most.
  static constexpr size_t kOnePassStep = 16384;

  // Pieces queued on lagging streams, at most: a stream that waits for data
  // far ahead while the others take theirs. Real writers keep the streams
  // within a packet or two of each other; this bounds the queues of a file
  // that does not at 64 MiB.
  static constexpr size_t kMaxQueued = size_t{1} << 22;

  struct Piece {
    uint64_t offset;  // logical
    uint32_t length;
  };
  struct Stream {
    std::vector<uint8_t> buf;  // carry + piece + slack bytes, at most kMaxPacket + 2 * kSlack
    size_t end = 0;            // valid bytes in buf
    uint64_t bit = 0;          // next unread bit of buf
    std::deque<Piece> pieces;  // found in packets already parsed, not read yet
  };

  // Parses the next data packet and queues its pieces; false at the end of
  // the section.
  bool next_packet();
  bool refill(size_t field);
  // Decodes the next n values of `field` as numbers.
  void decode(size_t field, double* out, size_t n);
  // Decodes the next n values of `field` straight to their record bytes
  // through its table.
  void decode_bytes(size_t field, uint8_t* out, size_t n);
  void build_table(size_t field);
  void skip(size_t field, size_t n);
  void skip_strings(size_t field, size_t n);
  void finish(uint8_t* records, size_t n, const double* const* columns, const uint8_t* const* bytes) const;
  bool fused_coordinates(uint8_t* records, size_t n);
  bool scanner_layout() const;
  bool one_pass_records(uint8_t* records, size_t n);
  [[noreturn]] void bad(int32_t status, const char* what, uint64_t where);
  [[noreturn]] void short_stream(size_t field, uint64_t record);

  PagedFile& file_;
  const Scan& scan_;
  int index_;
  uint64_t section_ = 0, end_ = 0;  // logical bounds of the section
  uint64_t done_ = 0;               // records written
  uint64_t next_packet_ = 0;        // logical offset of the first packet not parsed
  size_t queued_ = 0;               // pieces in all the streams' queues
  std::vector<uint8_t> header_;
  std::vector<Stream> streams_;
  std::vector<double> columns_;  // kColumn values per role
  // Narrow integer fields that become a record byte (intensity, colours)
  // or a flag: the byte of every raw value, made once per scan with the
  // same arithmetic as the column path, so a value costs a table load
  // instead of its conversions. Empty for the other fields.
  std::vector<std::vector<uint8_t>> tables_;
  std::vector<int> shifts_;  // table[raw] == raw >> shift, or -1
  // finish's scratch: x, y, z, then the bytes and flags of a step, then the
  // table-decoded bytes of each role.
  mutable std::vector<double> coordinates_;
  mutable std::vector<uint8_t> bytes_;
  // The scan is cartesian 32-bit integer coordinates and nothing else with a
  // meaning: the layout fused_coordinates decodes in one pass.
  bool fused_ = false;
  // The scan is cartesian 32-bit integer coordinates beside narrow fields
  // that all become record bytes through their tables, and the processor
  // runs the vector kernels: the layout one_pass_records decodes.
  bool one_pass_ = false;
  Kernel kernel_ = Kernel::scalar;  // the best the processor has, chosen when the scan starts
};

}  // namespace vef
