// preview.png: a picture of the split as a user checks it at a glance. A top
// view (x right, y up) for a split on x or y, a side view (x right, z up) for
// one on z, where a top view could not show the split. The halves are
// shaded by how many points fall on a pixel, the sample drawn on top, the
// split line dashed, with axis ticks, a scale bar and a legend.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "stages.hpp"

namespace demo {
namespace {

// A 5 x 7 bitmap font, enough for the labels: one row of 5 columns per text;
// letters with a descender are drawn `drop` rows lower.
struct Glyph {
  char c;
  // Rows run from top to bottom, and a '#' is an inked dot. Canvas::text reads five columns from
  // each string, so a row must not be shorter than that.
  const char* rows[7];
  // Entries that leave this out sit on the baseline. A drop of 2 moves the glyph down 2 * kText =
  // 4 pixels, so it reaches below the kCharH box that the layout counts with.
  int drop = 0;
};
// Canvas::text takes the last entry as the fallback for a character the table lacks, so '?' must
// stay at the end. The order of the others does not matter, as long as no character appears twice.
constexpr Glyph kFont[] = {
    {' ', {"     ", "     ", "     ", "     ", "     ", "     ", "     "}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"###  ", "#  # ", "#   #", "#   #", "#   #", "#  # ", "###  "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'a', {"     ", "     ", " ### ", "    #", " ####", "#   #", " ####"}},
    {'b', {"#    ", "#    ", "# ## ", "##  #", "#   #", "#   #", "#### "}},
    {'c', {"     ", "     ", " ### ", "#    ", "#    ", "#   #", " ### "}},
    {'d', {"    #", "    #", " ## #", "#  ##", "#   #", "#   #", " ####"}},
    {'e', {"     ", "     ", " ### ", "#   #", "#####", "#    ", " ### "}},
    {'f', {"  ## ", " #  #", " #   ", "###  ", " #   ", " #   ", " #   "}},
    {'g', {" ####", "#   #", "#   #", " ####", "    #", "    #", " ### "}, 2},
    {'h', {"#    ", "#    ", "# ## ", "##  #", "#   #", "#   #", "#   #"}},
    {'i', {"  #  ", "     ", " ##  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'j', {"   # ", "     ", "  ## ", "   # ", "   # ", "#  # ", " ##  "}, 2},
    {'k', {"#    ", "#    ", "#  # ", "# #  ", "##   ", "# #  ", "#  # "}},
    {'l', {" ##  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'m', {"     ", "     ", "## # ", "# # #", "# # #", "#   #", "#   #"}},
    {'n', {"     ", "     ", "# ## ", "##  #", "#   #", "#   #", "#   #"}},
    {'o', {"     ", "     ", " ### ", "#   #", "#   #", "#   #", " ### "}},
    {'p', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}, 2},
    {'q', {" ####", "#   #", "#   #", " ####", "    #", "    #", "    #"}, 2},
    {'r', {"     ", "     ", "# ## ", "##  #", "#    ", "#    ", "#    "}},
    {'s', {"     ", "     ", " ### ", "#    ", " ### ", "    #", "#### "}},
    {'t', {" #   ", " #   ", "###  ", " #   ", " #   ", " #  #", "  ## "}},
    {'u', {"     ", "     ", "#   #", "#   #", "#   #", "#  ##", " ## #"}},
    {'v', {"     ", "     ", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'w', {"     ", "     ", "#   #", "#   #", "# # #", "# # #", " # # "}},
    {'x', {"     ", "     ", "#   #", " # # ", "  #  ", " # # ", "#   #"}},
    {'y', {"#   #", "#   #", "#   #", " ####", "    #", "    #", " ### "}, 2},
    {'z', {"     ", "     ", "#####", "   # ", "  #  ", " #   ", "#####"}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", " ##  ", " ##  ", "  #  ", " #   "}, 2},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {'=', {"     ", "     ", "#####", "     ", "#####", "     ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
    {'_', {"     ", "     ", "     ", "     ", "     ", "     ", "#####"}},
    {'\'', {"  #  ", "  #  ", "     ", "     ", "     ", "     ", "     "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
};
constexpr int kGlyphW = 5, kGlyphH = 7;
constexpr int kText = 2;  // pixels per font dot
// A character cell is (5 + 1) * 2 = 12 pixels wide, with one dot of gap after the glyph, and 7 * 2
// = 14 pixels high.
constexpr int kCharW = (kGlyphW + 1) * kText, kCharH = kGlyphH * kText;

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kWhite{255, 255, 255}, kInk{40, 40, 40}, kGrid{225, 225, 225};
// The plot and the legend both draw with these constants, so a change here keeps the two in step.
constexpr Colour kLower{31, 119, 180}, kUpper{255, 127, 14}, kSample{200, 0, 90}, kLine{0, 0, 0};

// Plot area at most this size; each axis gets at least kMinSide pixels, the
// shorter one widened around its middle, so that a thin strip still shows.
constexpr int kPlotW = 1000, kPlotH = 720, kMinSide = 240;
// The margins hold the text around the plot: the vertical axis labels on the left, title, legend
// and axis title above, tick labels and the horizontal axis title below. A left label ends 10
// pixels before the plot, which leaves room for 9 characters (9 * 12 - 2 = 106 pixels).
constexpr int kLeft = 120, kRight = 40, kTop = 84, kBottom = 84;

// An RGB picture of three bytes per pixel, rows from the top down without padding, which is the
// layout save_png hands to libpng row by row. It starts out white.
class Canvas {
 public:
  // The cast comes first so that the product is formed in size_t rather than int.
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 3, 255) {}
  int width() const { return w_; }
  int height() const { return h_; }
  void set(int x, int y, Colour c) {
    // All drawing ends up here, so this one test clips it: labels, dots and lines may run past the
    // edge of the picture without writing outside px_.
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    uint8_t* p = &px_[(static_cast<size_t>(y) * w_ + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // The rectangle is half open: x1 and y1 are not painted, and an empty or reversed range paints
  // nothing.
  void fill(int x0, int y0, int x1, int y1, Colour c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  // Text with its top left corner at x, y.
  void text(int x, int y, const std::string& s, Colour c) {
    // Works byte by byte, so a character of several UTF-8 bytes comes out as that many '?'.
    for (const char ch : s) {
      const Glyph* g = &kFont[sizeof kFont / sizeof kFont[0] - 1];  // '?'
      for (const Glyph& f : kFont)
        if (f.c == ch) g = &f;
      for (int row = 0; row < kGlyphH; ++row)
        for (int col = 0; col < kGlyphW; ++col)
          if (g->rows[row][col] == '#') {
            // Each font dot becomes a kText by kText square. For the bottom row of 'g', (6 + 2) *
            // 2 puts it 16 pixels below y.
            const int top = y + (row + g->drop) * kText;
            fill(x + col * kText, top, x + (col + 1) * kText, top + kText, c);
          }
      x += kCharW;
    }
  }
  // The gap after the last character is not counted: three characters take 3 * 12 - 2 = 34 pixels.
  // Centring and right alignment rely on this.
  static int text_width(const std::string& s) { return static_cast<int>(s.size()) * kCharW - kText; }
  const uint8_t* row(int y) const { return &px_[static_cast<size_t>(y) * w_ * 3]; }

 private:
  int w_, h_;
  std::vector<uint8_t> px_;
};

// A step of 1, 2 or 5 times a power of ten near range / wanted.
double nice_step(double range, double wanted) {
  // Both arguments must be above zero, or the logarithm below has no finite value.
  const double raw = range / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // f is raw scaled into 1 to 10, and the thresholds pick the nearby round factor. For a range of
  // 200 and 5 wanted steps, raw is 40, power 10 and f 4, so the step is 50.
  const double f = raw / power;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

std::string tick_label(double v, double step) {
  // Written as a negation so that NaN takes this branch too, along with values too long to print
  // in full.
  if (!(std::fabs(v) < 1e12)) return format("%.4g", v);
  // As many decimals as the step needs: 0.5 gives ceil(0.301) = 1, 0.05 gives 2. The 1e-9 keeps a
  // logarithm that lands a hair above a whole number, as may happen for 0.01, from adding a digit.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  // A tick meant to be zero can come out as a tiny remainder or as negative zero; printing 0.0
  // instead avoids a label such as "-0.0".
  return format("%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
}

// Writes the picture to `f`, which the caller closes (and whose close can
// still fail).
bool save_png(std::FILE* f, const std::string& path, const Canvas& canvas, std::string& error) {
  // With null handlers libpng uses its own, which end in the longjmp caught below. The result is
  // null if the struct cannot be made.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports its errors by longjmp; nothing with a destructor is made
  // between here and the writes.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()), static_cast<png_uint_32>(canvas.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Without interlacing one pass over the rows, top to bottom, is the whole image.
    for (int y = 0; y < canvas.height(); ++y) png_write_row(png, canvas.row(y));
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  // Reached on success and after a longjmp alike. png and info are not changed after setjmp, so
  // their values still hold here; a null one is passed as no pointer at all.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // The flush comes first so that an error in bytes still buffered shows up now.
  if (std::fflush(f) != 0 || std::ferror(f) || !ok) {
    error = format("%s: write failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The mapping from coordinates to pixels, fixed by the constructor before the first point arrives.
// add and write both use it, so counted points, samples, ticks and the split line agree on where a
// coordinate lies.
struct Preview::Geometry {
  bool side = false;
  int h_axis = 0, v_axis = 1;
  // The range shown, after any widening, its extents, and the pixels per metre shared by both
  // axes.
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1, ex = 1, ey = 1, scale = 1;
  int pw = 1, ph = 1;
  // When false, no points are counted and no samples drawn; write still produces a picture, with
  // an empty plot over a unit box.
  bool drawable = false;
  uint32_t axis = 0;
  double value = 0;
};

// Needs the final box and split up front, because points are counted into pixels as they stream
// past and are not kept.
Preview::Preview(const Run& run, uint32_t axis, double value) : g_(std::make_unique<Geometry>()) {
  Geometry& g = *g_;
  g.axis = axis;
  g.value = value;
  // The two coordinates shown: x and y from above, x and z from the side.
  g.side = axis == 2;
  g.h_axis = 0;
  g.v_axis = g.side ? 2 : 1;
  double x0 = run.box_min[g.h_axis], x1 = run.box_max[g.h_axis], y0 = run.box_min[g.v_axis], y1 = run.box_max[g.v_axis];
  // Testing the differences catches infinite or NaN corners and also finite corners so far apart
  // that the subtraction overflows.
  g.drawable = std::isfinite(x1 - x0) && std::isfinite(y1 - y0) && run.count > 0;
  if (!g.drawable) x0 = y0 = 0, x1 = y1 = 1;
  // The floor keeps a flat box, or one of a single point, from dividing by zero in the scale.
  double ex = std::max(x1 - x0, 1e-3), ey = std::max(y1 - y0, 1e-3);
  // The smaller ratio makes both sides fit. A box of 200 by 36 m gets min(1000 / 200, 720 / 36) =
  // 5, so it is 1000 by 180 pixels; 180 is under kMinSide, and widen then stretches the height to
  // 240 / 5 = 48 m, 6 m more at either end.
  const double scale = std::min(kPlotW / ex, kPlotH / ey);  // pixels per metre, the same on both axes
  auto widen = [&](double& lo, double& hi, double& extent) {
    if (extent * scale >= kMinSide) return;
    const double mid = 0.5 * (lo + hi);
    extent = kMinSide / scale;
    lo = mid - 0.5 * extent;
    hi = mid + 0.5 * extent;
  };
  widen(x0, x1, ex);
  widen(y0, y1, ey);
  g.x0 = x0, g.x1 = x1, g.y0 = y0, g.y1 = y1, g.ex = ex, g.ey = ey, g.scale = scale;
  g.pw = std::max(1, static_cast<int>(std::lround(ex * scale)));
  g.ph = std::max(1, static_cast<int>(std::lround(ey * scale)));
  // One counter per pixel, row by row, for the lower half at 0 and the upper at 1. Memory depends
  // on the plot size, at most 1000 x 720 counters a half, not on the number of points.
  hits_[0].assign(static_cast<size_t>(g.pw) * g.ph, 0);
  hits_[1].assign(hits_[0].size(), 0);
}

// Defaulted here, where Geometry is a complete type, as deleting it through a unique_ptr requires.
Preview::~Preview() = default;

namespace {

// Where a coordinate pair lands; false outside the plot.
bool place(const Preview::Geometry& g, double x, double y, int& px, int& py) {
  // Picture rows count downwards, so y is measured from the top of the range, y1.
  const double fx = (x - g.x0) * g.scale, fy = (g.y1 - y) * g.scale;
  // The negated form also rejects NaN, and it must come before the casts, which are undefined for
  // values an int cannot hold.
  if (!(fx >= 0 && fx <= g.pw && fy >= 0 && fy <= g.ph)) return false;
  // The far edge is accepted above, so fx may equal pw; with pw 1000 that is moved from column
  // 1000 to 999, the last one.
  px = std::min(g.pw - 1, static_cast<int>(fx));
  py = std::min(g.ph - 1, static_cast<int>(fy));
  return true;
}

void coordinates(const Preview::Geometry& g, const uint8_t* points, uint64_t i, double& x, double& y) {
  // A record begins with x, y and z as doubles, so axis 2 is read at byte 16. memcpy makes no
  // demand on the alignment of the record.
  std::memcpy(&x, points + i * kPointBytes + 8 * g.h_axis, 8);
  std::memcpy(&y, points + i * kPointBytes + 8 * g.v_axis, 8);
}

}  // namespace

// May be called many times for a half; the counts add up until write reads them. half is an index
// into hits_, so it must be 0 or 1.
void Preview::add(int half, const uint8_t* points, uint64_t count) {
  const Geometry& g = *g_;
  std::vector<uint32_t>& hits = hits_[half];
  for (uint64_t i = 0; g.drawable && i < count; ++i) {
    double x, y;
    int px, py;
    coordinates(g, points, i, x, y);
    if (!place(g, x, y, px, py)) continue;
    uint32_t& n = hits[static_cast<size_t>(py) * g.pw + px];
    // Stops at the maximum, since wrapping to zero would make the busiest pixel look empty.
    if (n < UINT32_MAX) ++n;
  }
}

// Paints from back to front, later steps covering earlier ones: grid, halves, sample dots, split
// line, then frame and texts. Changes no counts, and leaves f open for the caller.
bool Preview::write(std::FILE* f, const std::string& path, const Split& split, std::string& error) const {
  const Geometry& g = *g_;
  const bool side = g.side, drawable = g.drawable;
  const double x0 = g.x0, x1 = g.x1, y0 = g.y0, y1 = g.y1, ex = g.ex, ey = g.ey, scale = g.scale;
  const int pw = g.pw, ph = g.ph;
  // Wide enough for the title and the legend whatever the plot's shape.
  constexpr int kMinWidth = 900;
  // The narrowest plot, 240 pixels, would make a picture of only 400, so the width is raised to
  // 900 and the rest stays white on the right.
  Canvas canvas(std::max(kLeft + pw + kRight, kMinWidth), kTop + ph + kBottom);

  // Grid and ticks.
  const double xstep = nice_step(ex, pw / 130.0), ystep = nice_step(ey, ph / 90.0);
  // The steps chosen above give far fewer ticks than 64; the cap ends the loop even where v is so
  // large that adding a step does not change it.
  for (int k = 0; k < 64; ++k) {
    // The first tick is the first multiple of the step at or above x0: for 12.3 and a step of 5,
    // ceil(2.46) * 5 = 15. Computing each tick from k keeps rounding errors from piling up.
    const double v = std::ceil(x0 / xstep) * xstep + k * xstep;
    if (v > x1) break;
    const int px = kLeft + static_cast<int>((v - x0) * scale);
    canvas.fill(px, kTop, px + 1, kTop + ph, kGrid);
    canvas.fill(px, kTop + ph, px + 1, kTop + ph + 6, kInk);
    const std::string label = tick_label(v, xstep);
    canvas.text(px - Canvas::text_width(label) / 2, kTop + ph + 10, label, kInk);
  }
  for (int k = 0; k < 64; ++k) {
    const double v = std::ceil(y0 / ystep) * ystep + k * ystep;
    if (v > y1) break;
    const int py = kTop + static_cast<int>((y1 - v) * scale);
    canvas.fill(kLeft, py, kLeft + pw, py + 1, kGrid);
    canvas.fill(kLeft - 6, py, kLeft, py + 1, kInk);
    const std::string label = tick_label(v, ystep);
    // Right aligned, 4 pixels clear of the tick mark, with the text centred on the tick's height.
    canvas.text(kLeft - 10 - Canvas::text_width(label), py - kCharH / 2, label, kInk);
  }

  // The halves, shaded by points per pixel on a log scale.
  const std::vector<uint32_t>& lower = hits_[0];
  const std::vector<uint32_t>& upper = hits_[1];
  // Starts at 1 so that log_most is above zero even when nothing was counted. Both halves share
  // the one maximum, so equal shades mean equal counts.
  uint32_t most = 1;
  for (const std::vector<uint32_t>* hits : {&lower, &upper})
    for (const uint32_t n : *hits) most = std::max(most, n);
  const double log_most = std::log1p(static_cast<double>(most));
  for (int py = 0; py < ph; ++py)
    for (int px = 0; px < pw; ++px) {
      const uint32_t a = lower[static_cast<size_t>(py) * pw + px], b = upper[static_cast<size_t>(py) * pw + px];
      // Pixels without points are left alone, which lets the grid show through.
      if (a == 0 && b == 0) continue;
      // A pixel that both halves touch takes the colour of the one with more points there, and of
      // the lower half when they are equal.
      const Colour c = a >= b ? kLower : kUpper;
      // The 0.3 keeps a lone point visible. With a maximum of 1000, one point gives 0.3 + 0.7 *
      // 0.693 / 6.909, about 0.37, and the busiest pixel gives 1.
      const double alpha = 0.3 + 0.7 * std::log1p(static_cast<double>(std::max(a, b))) / log_most;
      // Blends the colour with white: 31 at 0.37 becomes 255 - 224 * 0.37, about 172.
      auto mix = [&](uint8_t v) { return static_cast<uint8_t>(std::lround(255.0 + (v - 255.0) * alpha)); };
      canvas.set(kLeft + px, kTop + py, {mix(c.r), mix(c.g), mix(c.b)});
    }
  // Dots of 3 x 3 pixels, 2 x 2 once there are so many that they would hide
  // the halves.
  const int dot = split.sample_count > 4096 ? 2 : 3;
  for (uint64_t i = 0; drawable && i < split.sample_count; ++i) {
    double x, y;
    int px, py;
    coordinates(g, split.samples.data(), i, x, y);
    // A dot at the plot's edge reaches at most one pixel outside it, just where the frame is drawn
    // afterwards.
    if (place(g, x, y, px, py))
      canvas.fill(kLeft + px - 1, kTop + py - 1, kLeft + px - 1 + dot, kTop + py - 1 + dot, kSample);
  }

  // The split line, dashed, across the plot: vertical for x, horizontal for
  // y (top view) or z (side view).
  const double s = g.value;
  // A split value outside the range shown, or NaN, gets no line.
  if (g.axis == 0 && s >= x0 && s <= x1) {
    // A value right at x1 would fall one column past the plot; min brings it back. The dashes are
    // 8 pixels drawn and 4 left out.
    const int px = kLeft + std::min(pw - 1, static_cast<int>((s - x0) * scale));
    for (int py = 0; py < ph; ++py)
      if (py % 12 < 8) canvas.fill(px - 1, kTop + py, px + 1, kTop + py + 1, kLine);
  } else if (g.axis != 0 && s >= y0 && s <= y1) {
    // Serves y and z alike, because v_axis already made y0 and y1 the range of the coordinate that
    // is split.
    const int py = kTop + std::min(ph - 1, static_cast<int>((y1 - s) * scale));
    for (int px = 0; px < pw; ++px)
      if (px % 12 < 8) canvas.fill(kLeft + px, py - 1, kLeft + px + 1, py + 1, kLine);
  }

  // Frame, scale bar, axis titles, title and legend.
  canvas.fill(kLeft - 1, kTop - 1, kLeft + pw + 1, kTop, kInk);
  canvas.fill(kLeft - 1, kTop + ph, kLeft + pw + 1, kTop + ph + 1, kInk);
  canvas.fill(kLeft - 1, kTop, kLeft, kTop + ph, kInk);
  canvas.fill(kLeft + pw, kTop, kLeft + pw + 1, kTop + ph, kInk);
  // About a fifth of the width, rounded to a readable length: 200 m gives 50 m, which at 5 pixels
  // per metre is a bar of 250 pixels.
  const double bar = nice_step(ex, 5.0);
  const int bar_px = static_cast<int>(bar * scale);
  const std::string bar_label = tick_label(bar, bar) + " m";
  const int bx = kLeft + 12, by = kTop + ph - 14;
  // Clears a patch wide enough for the longer of bar and label, so that dense points do not hide
  // them. It has to come before both.
  canvas.fill(bx - 6, by - kCharH - 12, bx + std::max(bar_px, Canvas::text_width(bar_label)) + 6, by + 8, kWhite);
  canvas.fill(bx, by, bx + bar_px, by + 4, kInk);
  canvas.fill(bx, by - 4, bx + 2, by + 4, kInk);
  canvas.fill(bx + bar_px - 2, by - 4, bx + bar_px, by + 4, kInk);
  canvas.text(bx, by - kCharH - 6, bar_label, kInk);
  const std::string h_title = "x, easting (m)", v_title = side ? "z, height (m)" : "y, northing (m)";
  // Starts 40 pixels below the plot, under the tick labels that begin at 10 and are 14 high.
  canvas.text(kLeft + pw / 2 - Canvas::text_width(h_title) / 2, kTop + ph + 14 + kCharH + 12, h_title, kInk);
  canvas.text(8, kTop - kCharH - 10, v_title, kInk);

  const std::string title = format("vorda_demo: %s view of the split, %s = %s", side ? "side" : "top",
                                   g.axis == 0   ? "x"
                                   : g.axis == 1 ? "y"
                                                 : "z",
                                   number(s).c_str());
  canvas.text(8, 10, drawable ? title : title + " (box too large to draw)", kInk);
  int lx = 8;
  const struct {
    Colour c;
    std::string label;
  } keys[] = {{kLower, "lower " + group(split.lower_count)},
              {kUpper, "upper " + group(split.upper_count)},
              {kSample, "sample " + group(split.sample_count)},
              {kLine, "split line"}};
  for (const auto& key : keys) {
    canvas.fill(lx, 36, lx + 14, 36 + kCharH, key.c);
    canvas.text(lx + 20, 36, key.label, kInk);
    // Moves on by the swatch and its gap (20), the label's width, and 28 pixels before the next
    // entry: "split line" takes 20 + 118 + 28 = 166.
    lx += 20 + Canvas::text_width(key.label) + 28;
  }
  return save_png(f, path, canvas, error);
}

}  // namespace demo
