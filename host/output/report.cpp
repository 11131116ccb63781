// The summary table, number formatting and the progress line.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stages.hpp"

namespace demo {

// Runs the formatter twice: once with no buffer to learn the length, once into a string of exactly
// that length. An encoding failure (negative length) and an empty result both return an empty
// string. Arguments must match the specifiers, so a std::string goes in through c_str().
std::string format(const char* fmt, ...) {
  // Measured first, so that a message holds any path whole.
  va_list args, again;
  va_start(args, fmt);
  // The first pass uses up args, so the second needs its own copy, taken before either runs. The
  // copy has its own va_end, reached even when nothing is written.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<size_t>(length));
    // The extra byte is for the terminating null, which lands on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string number(double v, int decimals) {
  // Beyond 1e12 m a fixed form is all digits and no information.
  if (std::isfinite(v) && std::fabs(v) < 1e12) return format("%.*f", decimals, v);
  // NaN, infinities and magnitudes from 1e12 up end here, and decimals plays no part: 1e12 prints
  // as 1e+12.
  return format("%.7g", v);
}

std::string group(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 (six left) and the 5 (three left), giving 1,234,567. The i > 0 test keeps
    // 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// A negative value stands for "no figure" in these cells. It must be caught before the cast, since
// converting a negative double to an unsigned integer is undefined.
std::string count_cell(double v) { return v < 0 ? "-" : group(static_cast<uint64_t>(v)); }

// Units are decimal: 1500 gives "1.5 kB". MB is the largest, so 2.5e9 gives "2500.0 MB".
std::string bytes_cell(double v) {
  if (v < 0) return "-";
  if (v < 1e3) return format("%.0f B", v);
  if (v < 1e6) return format("%.1f kB", v / 1e3);
  return format("%.1f MB", v / 1e6);
}

std::string ratio_cell(double v) { return v < 0 ? "-" : format("%.2f", v); }

std::string error_cell(double v) { return v < 0 ? "-" : number(v, 6); }

std::string ms_cell(double seconds) { return seconds < 0 ? "-" : format("%.1f", seconds * 1e3); }

// Millions of input points per second: 2,000,000 points in 0.5 s give "4.0". Zero time yields a
// dash rather than a division by zero.
std::string rate_cell(const Row& row) {
  if (row.seconds <= 0 || row.points_in <= 0) return "-";
  return format("%.1f", row.points_in / row.seconds / 1e6);
}

}  // namespace

void print_table(const std::vector<Row>& rows) {
  const std::vector<std::string> head = {"stage", "points in",   "points out", "bytes in", "bytes out",
                                         "ratio", "max error m", "ms",         "Mpts/s",   "result"};
  std::vector<std::vector<std::string>> cells;
  // The cells must follow the order and number of head, because the width loop indexes each line
  // by head's columns.
  for (const Row& r : rows)
    cells.push_back({r.stage, count_cell(r.points_in), count_cell(r.points_out), bytes_cell(r.bytes_in),
                     bytes_cell(r.bytes_out), ratio_cell(r.ratio), error_cell(r.max_error), ms_cell(r.seconds),
                     rate_cell(r), r.result});
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& line : cells) width[c] = std::max(width[c], line[c].size());
  }
  // The first and the last column read as words (left-aligned), the rest as numbers.
  auto print_line = [&](const std::vector<std::string>& line) {
    std::string out;
    for (size_t c = 0; c < line.size(); ++c) {
      const bool left = c == 0 || c + 1 == line.size();
      const std::string pad(width[c] - line[c].size(), ' ');
      if (c > 0) out += "  ";
      // The last column gets no padding, so lines don't end in blanks.
      out += left ? line[c] + (c + 1 == line.size() ? "" : pad) : pad + line[c];
    }
    std::printf("%s\n", out.c_str());
  };
  print_line(head);
  size_t total = 0;
  // The 2 matches the gap print_line puts before each column but the first.
  for (size_t c = 0; c < width.size(); ++c) total += width[c] + (c > 0 ? 2 : 0);
  std::printf("%s\n", std::string(total, '-').c_str());
  for (const auto& line : cells) print_line(line);
}

void print_legend(const Report& report) {
  // Each entry: a key a stage may ask for (empty: always), the term, and
  // what it means.
  static const struct {
    const char* key;
    const char* term;
    const char* meaning;
  } entries[] = {
      {"", "ratio", "bytes in / bytes out; for the index rows against plain 64-bit indices"},
      {"", "max error m", "largest distance between a coordinate and its reconstruction from the quantized record"},
      {"", "ms, Mpts/s", "time spent inside the library calls, and points in per second of that time"},
      {"", "result",
       "ok; skipped (could not run here, a note says why); partial (some points outside the CRS's area "
       "of use); refused (none inside it); FAILED"},
      {"scan", "columns of rows",
       "the synthetic scanner turns through azimuth columns and sweeps each column from "
       "low to high elevation in that many rows, one record per row"},
      {"split", "samples, lower, upper",
       "the split's three parts: evenly spaced level-of-detail sample points, and "
       "every other point below the split value (lower) or above it (upper); one "
       "on it goes to the half that holds fewer so far"},
      {"idd", "run, bit, byte, word, absolute",
       "the forms of an index delta stream, narrowest first, by the most indices skipped between neighbours: run "
       "(none: consecutive indices, no payload), bit (at most 1, a bit per index), byte (up to 255), word (up to "
       "65,535, 2 bytes), absolute (each index as 4 bytes)"},
  };
  std::printf("legend:\n");
  for (const auto& e : entries) {
    // A key listed twice in report.terms still prints its entry once, and entries keep the order
    // of the array.
    bool wanted = e.key[0] == '\0';
    for (const std::string& t : report.terms) wanted = wanted || t == e.key;
    if (!wanted) continue;
    // The meaning wrapped to the width of the table, under its own column.
    constexpr size_t kIndent = 33, kWidth = 104;
    // Two blanks, 30 for the term and one more make up kIndent. The longest term fills its 30
    // exactly; a longer one would push its text out of the column.
    std::string line = format("  %-30s ", e.term), word;
    const std::string meaning = e.meaning;
    // Runs one step past the last character, so the final word is flushed as if a space followed
    // it.
    for (size_t at = 0; at <= meaning.size(); ++at) {
      if (at < meaning.size() && meaning[at] != ' ') {
        word += meaning[at];
        continue;
      }
      // A line holding only the indent is never broken, so a word too long for the column
      // overflows instead of leaving a blank line above it. The line ends in a space while it is
      // built, dropped before printing.
      if (line.size() + word.size() > kWidth && line.size() > kIndent) {
        line.pop_back();
        std::printf("%s\n", line.c_str());
        line = std::string(kIndent, ' ');
      }
      line += word + " ";
      word.clear();
    }
    line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

// The line is redrawn with carriage returns, which only works on a terminal; with stderr
// redirected, updates do nothing.
Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}

void Progress::update(const char* what, double fraction) {
  if (!enabled_) return;
  // Truncates, so 0.999 shows 99% and 100% waits for a fraction of 1.
  const int percent = static_cast<int>(fraction * 100.0);
  if (percent == last_percent_ && what == last_what_) return;
  last_percent_ = percent;
  last_what_ = what;
  std::fprintf(stderr, "\r  %-24s %3d%%", what, percent);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  // Forty blanks cover the 31 columns update writes for a label of up to 24 characters; the second
  // return puts the cursor back at the start.
  std::fprintf(stderr, "\r%*s\r", 40, "");
  std::fflush(stderr);
  shown_ = false;
  // Without this reset, an update with the same label and percentage as before the clear would
  // draw nothing.
  last_percent_ = -1;
}

}  // namespace demo
