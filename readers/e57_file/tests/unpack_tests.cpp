// The vector unpacking of narrow fields against the scalar definition:
// every width 1..16 at every bit offset, short and long runs, tables of
// every lookup kind, values above the range; then whole files read with
// each kernel forced in turn give the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "e57_writer.hpp"
#include "unpack.hpp"
#include "vorda/e57_file.h"

namespace {

TEST(Unpack, VectorMatchesScalarAtEveryWidthAndOffset) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "no vector form on this processor";
#else
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 rng(29);
  std::vector<uint8_t> stream(4096 + vef::kUnpackSlack);
  for (auto& b : stream) b = static_cast<uint8_t>(rng());
  std::fill(stream.end() - vef::kUnpackSlack, stream.end(), 0);
  for (unsigned w = 1; w <= vef::kMaxTableBits; ++w) {
    const uint32_t mask = (1u << w) - 1;
    // A table of random bytes, and tables that are raw >> shift (the
    // smallest shift that keeps every entry a byte, and one more).
    const int least = w > 8 ? static_cast<int>(w) - 8 : 0;
    std::vector<uint8_t> random_table(vef::table_bytes(w)), shifted[2];
    for (auto& b : random_table) b = static_cast<uint8_t>(rng());
    for (int s = 0; s < 2; ++s)
      for (size_t i = 0; i < random_table.size(); ++i) shifted[s].push_back(static_cast<uint8_t>(i >> (least + s)));
    for (unsigned off = 0; off < 8; ++off)
      for (const size_t k : {0, 1, 7, 8, 9, 15, 16, 17, 100, 1000}) {
        const uint64_t bits_left = (stream.size() - vef::kUnpackSlack) * 8 - off;
        if (k * w > bits_left) continue;
        // The whole range, one below it (values above must be caught), 0.
        for (const uint32_t range : {mask, mask - 1, 0u}) {
          for (const int shift : {-1, least, least + 1}) {
            SCOPED_TRACE(::testing::Message() << "width " << w << " offset " << off << " count " << k << " range "
                                              << range << " shift " << shift);
            const uint8_t* table = shift < 0 ? random_table.data() : shifted[shift - least].data();
            std::vector<uint8_t> want(k + 1, 0xAA), got(k + 1, 0xAA);
            const bool fine = vef::table_values_scalar(stream.data(), off, w, range, table, want.data(), k);
            ASSERT_EQ(vef::table_values_avx2(stream.data(), off, w, range, table, shift, got.data(), k), fine);
            if (fine) {
              ASSERT_EQ(got, want);
            }
            ASSERT_EQ(got[k], 0xAA);  // nothing written past the k values
          }
        }
      }
  }
#endif
}

// Records of every scan of `file`, read in chunks of 777, and the message
// of a failure.
std::vector<uint8_t> records_of(const std::vector<uint8_t>& file, int32_t& status, std::string* message = nullptr) {
  std::vector<uint8_t> all, buf(777 * VEF_RECORD_SIZE);
  VefReader* r = nullptr;
  char text[512] = {};
  status = vef_open_memory(file.data(), file.size(), "k.e57", &r, text, sizeof text);
  for (int32_t s = 0; status == VEF_STATUS_OK && s < vef_scan_count(r); ++s) {
    status = vef_begin_scan(r, s);
    int32_t n = 0;
    while (status == VEF_STATUS_OK &&
           (status = vef_read(r, buf.data(), static_cast<int64_t>(buf.size()), 777, &n)) == VEF_STATUS_OK && n > 0)
      all.insert(all.end(), buf.begin(), buf.begin() + n * VEF_RECORD_SIZE);
  }
  if (r) vef_message(r, text, sizeof text);
  if (message) *message = text;
  vef_close(r);
  return all;
}

TEST(Unpack, KernelsGiveTheSameRecords) {
  std::mt19937_64 rng(30);
  const size_t n = 5000;
  std::vector<e57w::ScanSpec> scans;
  // Widths of the intensity, colour and flag fields, one scan each, so
  // that streams start at every bit offset and the tables are of each kind.
  const unsigned widths[][5] = {{12, 8, 8, 2, 1}, {1, 3, 5, 4, 2}, {16, 16, 16, 1, 1}, {7, 9, 11, 13, 3}};
  for (const auto& w : widths) {
    e57w::ScanSpec s;
    s.records = n;
    s.chunk = [](size_t f, size_t p) { return size_t{1} + (f * 131 + p * 71) % 1500; };
    auto ints = [&](const char* name, e57w::Type type, int64_t lo, int64_t hi) {
      e57w::FieldSpec f = e57w::field(name, type, lo, hi, type == e57w::Type::scaled ? 1e-3 : 1);
      for (size_t i = 0; i < n; ++i)
        f.ints.push_back(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)));
      s.fields.push_back(f);
    };
    for (const char* axis : {"cartesianX", "cartesianY", "cartesianZ"}) ints(axis, e57w::Type::scaled, -100000, 100000);
    const int64_t top[5] = {(1 << w[0]) - 1, (1 << w[1]) - 1, (1 << w[2]) - 1, (1 << w[3]) - 1, (1 << w[4]) - 1};
    ints("intensity", e57w::Type::integer, 0, top[0]);
    ints("colorRed", e57w::Type::integer, 0, top[1]);
    ints("colorGreen", e57w::Type::scaled, -5, top[2] - 5);
    ints("colorBlue", e57w::Type::integer, 0, top[1]);
    ints("cartesianInvalidState", e57w::Type::integer, 0, top[3]);
    ints("isColorInvalid", e57w::Type::integer, 0, top[4]);
    scans.push_back(s);
  }
  const std::vector<uint8_t> file = e57w::write_file(scans);
  int32_t scalar_status = -1, vector_status = -1;
  vef::limit_kernels(vef::Kernel::scalar);
  const std::vector<uint8_t> scalar = records_of(file, scalar_status);
  vef::limit_kernels(vef::Kernel::avx2);
  const std::vector<uint8_t> vector = records_of(file, vector_status);
  ASSERT_EQ(scalar_status, VEF_STATUS_OK);
  ASSERT_EQ(vector_status, VEF_STATUS_OK);
  ASSERT_EQ(scalar.size(), scans.size() * n * VEF_RECORD_SIZE);
  EXPECT_TRUE(scalar == vector) << "kernel " << vef::kernel_name();
}

// The scanner layouts the one-pass kernel takes (32-bit coordinates beside
// narrow fields, each present or not), and two that fall back to the
// column path, read with each kernel: the same records, and for a value
// above its field's maximum (a coordinate, a narrow field) the same status
// and message, naming the same record.
TEST(Unpack, OnePassRecordsMatchTheColumnPath) {
  std::mt19937_64 rng(31);
  const size_t n = 6000;
  // Widths of intensity, red, green, blue, the state, isColorInvalid,
  // isIntensityInvalid; 0 leaves the field out.
  const unsigned layouts[][7] = {
      {12, 8, 8, 8, 2, 0, 0},     // a scanner's: shift tables and a shuffled state
      {16, 16, 16, 16, 1, 1, 1},  // 16-bit colours (their high byte) and every flag
      {0, 8, 8, 8, 0, 1, 0},      // colour alone
      {11, 0, 0, 0, 3, 0, 2},     // intensity alone, with its flag
      {7, 9, 11, 13, 1, 3, 1},    // gathered tables at odd bit offsets
      {0, 0, 0, 0, 0, 0, 0},      // coordinates alone
      {20, 8, 8, 8, 1, 0, 0},     // an intensity too wide for a table: the column path
  };
  const char* names[7] = {"intensity",      "colorRed",          "colorGreen", "colorBlue", "cartesianInvalidState",
                          "isColorInvalid", "isIntensityInvalid"};
  for (const int fault : {0, 1, 2}) {  // none, a coordinate, a narrow field
    std::vector<e57w::ScanSpec> scans;
    for (const auto& widths : layouts) {
      e57w::ScanSpec s;
      s.records = n;
      s.chunk = [](size_t f, size_t p) { return size_t{4} + (f * 197 + p * 89) % 3000; };
      for (const char* axis : {"cartesianX", "cartesianY", "cartesianZ"}) {
        // Scaled over most of the 32 bits; Z an integer over all of them.
        const bool whole = axis[9] == 'Z';
        const int64_t lo = whole ? INT32_MIN : -2000000000, hi = whole ? INT32_MAX : 2000000000;
        e57w::FieldSpec f = e57w::field(axis, whole ? e57w::Type::integer : e57w::Type::scaled, lo, hi, 1e-4);
        for (size_t i = 0; i < n; ++i)
          f.ints.push_back(lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)));
        if (fault == 1 && !whole) f.ints[4321] = hi + 5;
        s.fields.push_back(f);
      }
      for (int k = 0; k < 7; ++k) {
        if (widths[k] == 0) continue;
        // Most ranges are every value of the width; the state's and the
        // flags' are not (0..2, 0..1 in 3 bits), nor the scaled green's.
        const int64_t top = k == 4 && widths[k] == 2 ? 2 : (int64_t{1} << widths[k]) - 1;
        e57w::FieldSpec f = e57w::field(names[k], k == 2 ? e57w::Type::scaled : e57w::Type::integer, 0, top);
        for (size_t i = 0; i < n; ++i) f.ints.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(top + 1)));
        if (fault == 2 && k == 4 && top == 2) f.ints[3001] = 3;
        s.fields.push_back(f);
      }
      // A field read past between the others.
      e57w::FieldSpec row = e57w::field("rowIndex", e57w::Type::integer, 0, 999);
      for (size_t i = 0; i < n; ++i) row.ints.push_back(static_cast<int64_t>(i % 1000));
      s.fields.insert(s.fields.begin() + 1, row);
      scans.push_back(s);
    }
    const std::vector<uint8_t> file = e57w::write_file(scans);
    int32_t status[2] = {-1, -1};
    std::string message[2];
    vef::limit_kernels(vef::Kernel::scalar);
    const std::vector<uint8_t> scalar = records_of(file, status[0], &message[0]);
    vef::limit_kernels(vef::Kernel::avx2);
    const std::vector<uint8_t> vector = records_of(file, status[1], &message[1]);
    SCOPED_TRACE(::testing::Message() << "fault " << fault << ", kernel " << vef::kernel_name());
    EXPECT_EQ(status[0], fault ? VEF_STATUS_BAD_SECTION : VEF_STATUS_OK) << message[0];
    EXPECT_EQ(status[1], status[0]);
    EXPECT_EQ(message[1], message[0]);
    if (fault == 0) {
      ASSERT_EQ(scalar.size(), scans.size() * n * VEF_RECORD_SIZE);
    }
    EXPECT_TRUE(scalar == vector);
  }
}

}  // namespace
