// The summary table, number formatting and the progress line.
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "stages.hpp"

namespace demo {

// Formats into a fixed buffer, so a result longer than 511 characters is cut there. Long texts
// have to be joined from several calls, as manifest_text() does.
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string group(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: in 1234567 that
    // is before the 2, with six left, and before the 5, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

std::string count_cell(double v) { return v < 0 ? "-" : group(static_cast<uint64_t>(v)); }

// Units are decimal, not powers of 1024: 999 prints as "999 B" and 1500 as "1.5 kB".
std::string bytes_cell(double v) {
  if (v < 0) return "-";
  if (v < 1e3) return format("%.0f B", v);
  if (v < 1e6) return format("%.1f kB", v / 1e3);
  return format("%.1f MB", v / 1e6);
}

std::string ratio_cell(double v) { return v < 0 ? "-" : format("%.2f", v); }

std::string error_cell(double v) { return v < 0 ? "-" : format("%.6f", v); }

std::string ms_cell(double seconds) { return seconds < 0 ? "-" : format("%.1f", seconds * 1e3); }

// Millions of points per second: 3000000 points in 0.05 s print as 60.0. Rows without a time or
// points get "-", which also avoids dividing by zero.
std::string rate_cell(const Row& row) {
  if (row.seconds <= 0 || row.points_in <= 0) return "-";
  return format("%.1f", row.points_in / row.seconds / 1e6);
}

}  // namespace

void print_table(const std::vector<Row>& rows) {
  const std::vector<std::string> head = {"stage",     "points in", "points out", "bytes in", "bytes out",
                                         "ratio",     "max error m", "ms",       "Mpts/s",   "result"};
  // All rows are turned into text before anything is printed, since the widths depend on every
  // cell. The order of the cells must match `head`.
  std::vector<std::vector<std::string>> cells;
  for (const Row& r : rows)
    cells.push_back({r.stage, count_cell(r.points_in), count_cell(r.points_out), bytes_cell(r.bytes_in),
                     bytes_cell(r.bytes_out), ratio_cell(r.ratio), error_cell(r.max_error), ms_cell(r.seconds),
                     rate_cell(r), r.result});
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    // Starting from the heading and only growing, the width is never less than a cell, so the
    // padding computed in print_line cannot wrap below zero.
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
  // Counts the two blanks between columns, so the rule is as long as the widest line.
  for (size_t c = 0; c < width.size(); ++c) total += width[c] + (c > 0 ? 2 : 0);
  std::printf("%s\n", std::string(total, '-').c_str());
  for (const auto& line : cells) print_line(line);
}

// Stays off when stderr goes to a file or pipe, where carriage returns would only leave clutter.
Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}

void Progress::update(const char* what, double fraction) {
  if (!enabled_) return;
  const int percent = static_cast<int>(fraction * 100.0);
  // Redraws only when something visible changes. The label is compared by address and only its
  // pointer is kept, so callers should pass string literals or other text that stays alive.
  if (percent == last_percent_ && what == last_what_) return;
  last_percent_ = percent;
  last_what_ = what;
  std::fprintf(stderr, "\r  %-24s %3d%%", what, percent);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  // Forty blanks cover the 31 characters that update() draws with a label of up to 24.
  std::fprintf(stderr, "\r%*s\r", 40, "");
  std::fflush(stderr);
  shown_ = false;
  // Forgets the last percentage, so the next update draws again even if it has not changed.
  last_percent_ = -1;
}

}  // namespace demo
