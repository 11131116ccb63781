// The XML section: parsed with expat as a stream. Of all its elements only
// those a scan needs (name, guid, pose, limits, points with the prototype)
// are kept, as a small tree per scan that is read and dropped when the
// scan's element closes; everything else is passed over as it goes by. So
// memory grows with the scans, not with the size of the XML.
#include "scan.hpp"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "failure.hpp"

namespace vef {
namespace {

// One element kept from a scan, with what lies inside it. Children are held by pointer, so a Node
// stays where it is when its parent's vector grows; ScanReader::open relies on this, as it holds
// plain pointers into the tree.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;  // the first kMaxFields + 1 of them
  size_t children_seen = 0;                     // all of them

  // The pointer leads into this node and lasts no longer than it does; null means the attribute is
  // absent, which callers tell apart from an empty value.
  const std::string* attribute(const char* key) const {
    for (const auto& a : attributes)
      if (a.first == key) return &a.second;
    return nullptr;
  }
  // The first child of that name wins, and later ones of the same name are ignored. Null when
  // there is none.
  const Node* child(const char* key) const {
    for (const auto& c : children)
      if (c->name == key) return c.get();
    return nullptr;
  }
  // A missing type reads as an empty string, so comparisons with a type name simply fail and the
  // message shows type "".
  std::string type() const {
    const std::string* t = attribute("type");
    return t ? *t : std::string();
  }
};

// Nesting deeper than this is no E57 file; the bound also keeps the tree's
// recursive destruction shallow.
constexpr int kMaxDepth = 64;
// Bounds the prototype's fields, and also how many children are kept of any one element. One more
// than this may be kept; children_seen goes on counting, so read_scan can report the true number.
constexpr size_t kMaxFields = 1024;
// Bounds that keep a hostile XML section from taking the machine: the
// elements of the whole section (scanner files hold thousands), the scans
// (each costs about a kilobyte), and the elements and bytes of what is kept
// of one scan.
constexpr uint64_t kMaxElements = uint64_t{1} << 24;
constexpr size_t kMaxScans = size_t{1} << 16;
// 4096 elements, the scan's own element included.
constexpr size_t kMaxScanElements = 4 * kMaxFields;
// 16 MiB, summed over element names, attribute names and values, and text.
constexpr size_t kMaxScanBytes = size_t{16} << 20;

// ---- reading values ---------------------------------------------------------

std::string_view trimmed(const std::string& s) {
  // Only the ends are trimmed; blanks inside stay and make a number fail to parse. The result is a
  // view into s, so s must outlive it.
  size_t a = 0, b = s.size();
  while (a < b && std::strchr(" \t\r\n", s[a])) ++a;
  while (b > a && std::strchr(" \t\r\n", s[b - 1])) --b;
  return std::string_view(s).substr(a, b - a);
}

// Whole text as a number. Integers are parsed here rather than with
// std::from_chars, whose integer templates would otherwise be exported from
// the library as weak symbols.
bool parse_number(const std::string& text, double& value) {
  std::string_view t = trimmed(text);
  // from_chars does not take a leading plus sign, though a writer may put one.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // from_chars ignores the locale, so the decimal point is a dot everywhere. It also accepts "inf"
  // and "nan", which is why callers that need a finite value test for it themselves.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Reaching the end of the text matters: from_chars would otherwise take "1.5abc" as 1.5.
  return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

// Reads plain decimal digits up to `limit`, which must be at least 9 or limit - digit would wrap.
// On failure `value` may hold the digits read so far.
bool parse_magnitude(std::string_view t, uint64_t limit, uint64_t& value) {
  if (t.empty()) return false;
  value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing overflows. With limit 127, "128" arrives here with
    // value 12 and digit 8: (127 - 8) / 10 is 11, and 12 > 11 refuses it. For "127" the bound is
    // 120 / 10 = 12, which passes.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// A minus sign is no digit, so negative counts and offsets are refused rather than wrapped.
bool parse_number(const std::string& text, uint64_t& value) {
  std::string_view t = trimmed(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  return parse_magnitude(t, ~uint64_t{0}, value);
}

// Covers the whole int64_t range; `value` is written only on success.
bool parse_number(const std::string& text, int64_t& value) {
  std::string_view t = trimmed(text);
  const bool negative = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  uint64_t m;
  const uint64_t top = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 is allowed after a minus sign, but
  // not without one.
  if (!parse_magnitude(t, negative ? top + 1 : top, m)) return false;
  // The negation is done unsigned, because the magnitude 2^63 has no positive int64_t to negate; 0
  // - 2^63 wraps to 2^63, which converts to the lowest int64_t.
  value = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

// Messages say where: "file: scan 2: field cartesianX: ...".
struct Context {
  // Held by reference, so a Context must not outlive the name it was made from. The scan number
  // beside it counts from 0.
  const std::string& file;
  int scan;
  [[noreturn]] void bad(int32_t status, const std::string& what) const {
    fail(status, "%s: scan %d: %s", file.c_str(), scan, what.c_str());
  }
};

// The number an Integer, ScaledInteger or Float element holds; an empty
// element is 0.
double element_number(const Context& at, const Node& n, const std::string& where) {
  const std::string type = n.type();
  // Comes before the look at the type, so an empty element gives 0 whatever type it states.
  if (trimmed(n.text).empty()) return 0.0;
  if (type == "Float") {
    double v;
    if (!parse_number(n.text, v)) at.bad(VEF_STATUS_BAD_XML, where + " is not a number: \"" + n.text + "\"");
    return v;
  }
  if (type == "Integer" || type == "ScaledInteger") {
    int64_t v;
    if (!parse_number(n.text, v)) at.bad(VEF_STATUS_BAD_XML, where + " is not an integer: \"" + n.text + "\"");
    // The text holds the raw integer in both cases; only a ScaledInteger goes on to apply its
    // attributes, with scale 1 and offset 0 when they are absent.
    if (type == "Integer") return static_cast<double>(v);
    double scale = 1, offset = 0;
    if (const std::string* s = n.attribute("scale"); s && !parse_number(*s, scale))
      at.bad(VEF_STATUS_BAD_XML, where + " has a bad scale");
    if (const std::string* o = n.attribute("offset"); o && !parse_number(*o, offset))
      at.bad(VEF_STATUS_BAD_XML, where + " has a bad offset");
    // Text 1500 with scale 0.001 and offset 10 gives 11.5.
    return static_cast<double>(v) * scale + offset;
  }
  at.bad(VEF_STATUS_BAD_XML, where + " has type \"" + type + "\", not a number type");
}

// Child `key` of `parent` as a number; `fallback` when absent.
double child_number(const Context& at, const Node& parent, const char* key, const std::string& where, bool required,
                    double fallback) {
  const Node* c = parent.child(key);
  if (!c) {
    if (required) at.bad(VEF_STATUS_BAD_XML, where + " lacks " + key);
    return fallback;
  }
  // The path grows with the key, so an error names the element exactly, as in "pose/rotation/w".
  return element_number(at, *c, where + "/" + key);
}

// These counts are attributes of the points element, not children, so they bypass element_number.
// A missing one is an error, with no default.
uint64_t required_count(const Context& at, const Node& n, const char* key) {
  const std::string* s = n.attribute(key);
  uint64_t v;
  if (!s) at.bad(VEF_STATUS_BAD_XML, std::string("points lacks the attribute ") + key);
  if (!parse_number(*s, v)) at.bad(VEF_STATUS_BAD_XML, std::string("points has a bad ") + key + " \"" + *s + "\"");
  return v;
}

void copy_text(char* out, size_t bytes, const Node* n) {
  // Clearing the whole buffer first supplies the terminating zero and leaves no stray bytes behind
  // a short text; an absent element becomes an empty string.
  std::memset(out, 0, bytes);
  if (!n) return;
  const std::string_view t = trimmed(n->text);
  // The last byte stays zero: a buffer of 8 takes at most 7 bytes of text, and longer text is cut.
  // `bytes` must be at least 1.
  std::memcpy(out, t.data(), t.size() < bytes - 1 ? t.size() : bytes - 1);
}

// ---- the prototype --------------------------------------------------------

struct RoleName {
  const char* name;
  Role role;
};
// Names must match exactly, case included. A field that is not listed keeps the default role, and
// is still read because its bits are part of the records' layout.
constexpr RoleName kRoleNames[] = {
    {"cartesianX", Role::x},
    {"cartesianY", Role::y},
    {"cartesianZ", Role::z},
    {"sphericalRange", Role::range},
    {"sphericalAzimuth", Role::azimuth},
    {"sphericalElevation", Role::elevation},
    {"cartesianInvalidState", Role::cartesian_invalid},
    {"sphericalInvalidState", Role::spherical_invalid},
    {"intensity", Role::intensity},
    {"isIntensityInvalid", Role::intensity_invalid},
    {"colorRed", Role::red},
    {"colorGreen", Role::green},
    {"colorBlue", Role::blue},
    {"isColorInvalid", Role::colour_invalid},
};

// Bits needed to store any value from 0 to range: 0 gives 0, 255 gives 8, 256 gives 9. The test w
// < 64 has to come first, since shifting a 64-bit value by 64 is undefined.
unsigned bit_width(uint64_t range) {
  unsigned w = 0;
  while (w < 64 && (range >> w) != 0) ++w;
  return w;
}

// Turns one prototype element into a Field: its role from the element's name, its storage from the
// type and attributes. Each type has its own exit, so what follows the String case concerns
// integers alone.
Field read_field(const Context& at, const Node& n) {
  Field f;
  f.name = n.name;
  for (const RoleName& r : kRoleNames)
    if (n.name == r.name) f.role = r.role;
  const std::string where = "field " + n.name;
  const std::string type = n.type();
  // Reads an optional attribute: false leaves `value` at the caller's default, while one that is
  // present but unreadable, infinite or not a number ends the scan.
  auto number_attribute = [&](const char* key, double& value) {
    const std::string* s = n.attribute(key);
    if (!s) return false;
    if (!parse_number(*s, value) || !std::isfinite(value))
      at.bad(VEF_STATUS_BAD_XML, where + " has a bad " + key + " \"" + *s + "\"");
    return true;
  };
  if (type == "Float") {
    const std::string* precision = n.attribute("precision");
    // A Float without a precision is a double.
    if (!precision || *precision == "double") {
      f.kind = Kind::float64;
    } else if (*precision == "single") {
      f.kind = Kind::float32;
    } else {
      at.bad(VEF_STATUS_BAD_XML, where + " has precision \"" + *precision + "\", not single or double");
    }
    double lo = 0, hi = 0;
    const bool has_lo = number_attribute("minimum", lo), has_hi = number_attribute("maximum", hi);
    // One limit alone is not a range; choose_limits then treats the field as having none.
    f.has_limits = has_lo && has_hi;
    f.low = lo;
    f.high = hi;
    return f;
  }
  // Strings are accepted only under names without a role. A String called "intensity" falls
  // through to the refusal below, since no number could be had from it.
  if (type == "String" && f.role == Role::other) {
    f.kind = Kind::string;
    return f;
  }
  if (type != "Integer" && type != "ScaledInteger")
    at.bad(VEF_STATUS_UNSUPPORTED,
           where + " has type \"" + type + "\"; only Integer, ScaledInteger and Float fields are read");
  f.kind = Kind::integer;
  f.scaled = type == "ScaledInteger";
  // Without stated limits the field spans all of int64_t, which makes it 64 bits wide.
  f.minimum = std::numeric_limits<int64_t>::min();
  f.maximum = std::numeric_limits<int64_t>::max();
  for (const char* key : {"minimum", "maximum"}) {
    const std::string* s = n.attribute(key);
    // The second letter tells "minimum" from "maximum".
    if (s && !parse_number(*s, key[1] == 'i' ? f.minimum : f.maximum))
      at.bad(VEF_STATUS_BAD_XML, where + " has a bad " + key + " \"" + *s + "\"");
  }
  // Must hold before the range is taken below, where a negative difference would wrap to a huge
  // one.
  if (f.minimum > f.maximum) at.bad(VEF_STATUS_BAD_XML, where + " has a minimum above its maximum");
  if (f.scaled) {
    number_attribute("scale", f.scale);
    number_attribute("offset", f.offset);
  }
  // The subtraction is unsigned because the full span does not fit in int64_t. Limits -100 and 155
  // give range 255 and width 8; equal limits give range 0 and width 0, a field that takes no bits
  // at all.
  f.range = static_cast<uint64_t>(f.maximum) - static_cast<uint64_t>(f.minimum);
  f.width = bit_width(f.range);
  double lo = static_cast<double>(f.minimum), hi = static_cast<double>(f.maximum);
  if (f.scaled) {
    lo = lo * f.scale + f.offset;
    hi = hi * f.scale + f.offset;
    // A negative scale turns the ends round: raw 0 .. 10 with scale -0.5 gives 0 and -5, stored as
    // low -5 and high 0.
    if (lo > hi) std::swap(lo, hi);
  }
  f.has_limits = true;
  f.low = lo;
  f.high = hi;
  return f;
}

// Whole-number limits of 256 values or more (16-bit colours, 12-bit
// intensities) keep their top eight bits, so that 65280, the LAS form of 255,
// stays 255: v -> floor((v - low) * 256 / (high - low + 1)). Other limits map
// linearly, both ends included: v -> round((v - low) * 255 / (high - low)). A
// degenerate range maps everything to 0.
Scan::Scale scaling(double low, double high) {
  Scan::Scale s;
  s.low = low;
  // Written as !(high > low) so that a NaN limit counts as degenerate too.
  if (!(high > low) || !std::isfinite(high - low)) return s;
  s.cut = low == std::floor(low) && high == std::floor(high) && high - low >= 255;
  // For 0 .. 65535 the factor is 256 / 65536, so 65280 becomes 255 and 65535 becomes 255.996, cut
  // to 255. For 0 .. 255 it is exactly 1. For 0 .. 1 it is 255, with rounding.
  s.factor = s.cut ? 256.0 / (high - low + 1) : 255.0 / (high - low);
  // A span near the smallest double can push the quotient to infinity; factor 0 treats it like a
  // degenerate range.
  if (!std::isfinite(s.factor)) s.factor = 0;
  return s;
}

// Limits from the scan's limits structure when it has both ends, else from
// the field, else 0 .. 1 (a Float field without limits).
void choose_limits(const Context& at, const Node* limits, const char* min_key, const char* max_key, const Field* field,
                   double out[2], bool& from_xml) {
  from_xml = false;
  if (limits && limits->child(min_key) && limits->child(max_key)) {
    out[0] = child_number(at, *limits, min_key, limits->name, true, 0);
    out[1] = child_number(at, *limits, max_key, limits->name, true, 0);
    // Limits that are equal, reversed or not numbers are passed over in favour of the field's own,
    // and from_xml stays false.
    if (out[1] > out[0]) {
      from_xml = true;
      return;
    }
  }
  out[0] = 0;
  out[1] = 1;
  // An integer field with a single possible value fails this test and takes the next branch, which
  // keeps its value as both ends; scaling() then sees a degenerate range instead of 0 .. 1.
  if (field && field->has_limits && field->high > field->low) {
    out[0] = field->low;
    out[1] = field->high;
  } else if (field && field->kind == Kind::integer) {
    out[0] = field->low;
    out[1] = field->high;
  }
}

// Builds a Scan from a finished tree, or throws through `at`. The prototype has to be read before
// the limits, because choose_limits falls back on its fields.
Scan read_scan(const Context& at, const Node& s) {
  Scan scan;
  VefScanInfo& info = scan.info;
  // The quaternion is stored w first; a scan without a pose keeps this 1.
  info.rotation[0] = 1;
  copy_text(info.name, sizeof info.name, s.child("name"));
  copy_text(info.guid, sizeof info.guid, s.child("guid"));

  const Node* points = s.child("points");
  if (!points) at.bad(VEF_STATUS_BAD_XML, "no points element");
  if (points->type() != "CompressedVector")
    at.bad(VEF_STATUS_BAD_XML, "points has type \"" + points->type() + "\", not CompressedVector");
  scan.file_offset = required_count(at, *points, "fileOffset");
  info.record_count = required_count(at, *points, "recordCount");
  // An empty codecs element is fine and means bit-pack; any child in it names some other codec.
  if (const Node* codecs = points->child("codecs"); codecs && codecs->children_seen > 0)
    at.bad(VEF_STATUS_UNSUPPORTED, "points uses a codec other than bit-pack");
  const Node* prototype = points->child("prototype");
  if (!prototype) at.bad(VEF_STATUS_BAD_XML, "points has no prototype");
  if (prototype->children_seen == 0) at.bad(VEF_STATUS_BAD_XML, "the prototype has no fields");
  // Each field holds a buffer of up to one packet while the scan is read;
  // real scanners write a few dozen fields.
  if (prototype->children_seen > kMaxFields)
    at.bad(VEF_STATUS_UNSUPPORTED, format("the prototype has %llu fields; this reader reads at most %llu",
                                          static_cast<unsigned long long>(prototype->children_seen),
                                          static_cast<unsigned long long>(kMaxFields)));

  // -1 marks a role that no field has; otherwise the entry is an index into scan.fields.
  for (int& r : scan.role_field) r = -1;
  for (const auto& c : prototype->children) {
    Field f = read_field(at, *c);
    if (f.role != Role::other) {
      int& slot = scan.role_field[static_cast<int>(f.role)];
      // Two fields of one role would leave it open which to use. Fields without a role may repeat
      // freely.
      if (slot >= 0) at.bad(VEF_STATUS_BAD_XML, "the prototype has two fields " + f.name);
      slot = static_cast<int>(scan.fields.size());
    }
    // Prototype order is kept, and the slot above was set to the size before this push, which is
    // the index the field gets here.
    scan.fields.push_back(std::move(f));
  }
  info.field_count = static_cast<uint32_t>(scan.fields.size());
  auto has = [&](Role r) { return scan.role_field[static_cast<int>(r)] >= 0; };
  // The pointer leads into scan.fields, so it is good only while that vector does not grow;
  // nothing is added to it after the loop above.
  auto field = [&](Role r) {
    return has(r) ? &scan.fields[static_cast<size_t>(scan.role_field[static_cast<int>(r)])] : nullptr;
  };

  // Coordinates: a whole set of three, cartesian first.
  const bool cartesian = has(Role::x) && has(Role::y) && has(Role::z);
  const bool spherical = has(Role::range) && has(Role::azimuth) && has(Role::elevation);
  // An incomplete cartesian set is tolerated when a whole spherical set is there to take its
  // place.
  if (!cartesian && (has(Role::x) || has(Role::y) || has(Role::z)) && !spherical)
    at.bad(VEF_STATUS_BAD_XML, "the prototype has only some of cartesianX, cartesianY, cartesianZ");
  if (!cartesian && !spherical)
    at.bad(VEF_STATUS_BAD_XML, "the prototype has neither cartesianX/Y/Z nor sphericalRange/Azimuth/Elevation");
  // With both sets present cartesian is used, although info.fields reports both.
  scan.spherical = !cartesian;
  info.fields |= cartesian ? VEF_FIELD_CARTESIAN : 0;
  info.fields |= spherical ? VEF_FIELD_SPHERICAL : 0;
  info.fields |= has(Role::cartesian_invalid) ? VEF_FIELD_CARTESIAN_INVALID : 0;
  info.fields |= has(Role::spherical_invalid) ? VEF_FIELD_SPHERICAL_INVALID : 0;
  info.fields |= has(Role::intensity) ? VEF_FIELD_INTENSITY : 0;
  info.fields |= has(Role::intensity_invalid) ? VEF_FIELD_INTENSITY_INVALID : 0;
  const bool colour = has(Role::red) && has(Role::green) && has(Role::blue);
  if (!colour && (has(Role::red) || has(Role::green) || has(Role::blue)))
    at.bad(VEF_STATUS_BAD_XML, "the prototype has only some of colorRed, colorGreen, colorBlue");
  info.fields |= colour ? VEF_FIELD_COLOUR : 0;
  info.fields |= has(Role::colour_invalid) ? VEF_FIELD_COLOUR_INVALID : 0;

  // Pose: the rotation as a unit quaternion, then the translation.
  if (const Node* pose = s.child("pose")) {
    info.fields |= VEF_FIELD_POSE;
    // The identity rotation, for a pose that has only a translation.
    double q[4] = {1, 0, 0, 0};
    if (const Node* r = pose->child("rotation")) {
      const char* keys[] = {"w", "x", "y", "z"};
      for (int k = 0; k < 4; ++k) q[k] = child_number(at, *r, keys[k], "pose/rotation", true, 0);
    }
    if (const Node* t = pose->child("translation")) {
      const char* keys[] = {"x", "y", "z"};
      for (int k = 0; k < 3; ++k) info.translation[k] = child_number(at, *t, keys[k], "pose/translation", true, 0);
    }
    // The caller is given the quaternion as the file has it; only the matrix below uses the
    // normalised one.
    std::memcpy(info.rotation, q, sizeof q);
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Catches the zero quaternion, which cannot be normalised, and also NaN, for which norm > 0 is
    // false.
    if (!(norm > 0) || !std::isfinite(norm)) at.bad(VEF_STATUS_BAD_XML, "pose/rotation is not a rotation quaternion");
    for (double t : info.translation)
      if (!std::isfinite(t)) at.bad(VEF_STATUS_BAD_XML, "pose/translation is not finite");
    const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
    // Row by row. A quarter turn about z has w = z = 0.7071 and gives the rows (0, -1, 0), (1, 0,
    // 0), (0, 0, 1), which takes the x axis to the y axis.
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::memcpy(scan.rotation, m, sizeof m);
    std::memcpy(scan.translation, info.translation, sizeof scan.translation);
    // A pose that changes nothing leaves this false. The test uses the normalised values, so a
    // quaternion of (2, 0, 0, 0) counts as the identity.
    scan.transform = !(w == 1 && x == 0 && y == 0 && z == 0) || info.translation[0] != 0 || info.translation[1] != 0 ||
                     info.translation[2] != 0;
  }

  bool from_xml = false;
  // Runs for a scan without intensity as well: the field is then null and, unless the scan states
  // limits, they become 0 .. 1.
  choose_limits(at, s.child("intensityLimits"), "intensityMinimum", "intensityMaximum", field(Role::intensity),
                info.intensity_limits, from_xml);
  info.fields |= from_xml ? VEF_FIELD_INTENSITY_LIMITS : 0;
  scan.intensity_scale = scaling(info.intensity_limits[0], info.intensity_limits[1]);
  const char* colour_keys[3][2] = {{"colorRedMinimum", "colorRedMaximum"},
                                   {"colorGreenMinimum", "colorGreenMaximum"},
                                   {"colorBlueMinimum", "colorBlueMaximum"}};
  const Role colour_roles[3] = {Role::red, Role::green, Role::blue};
  for (int k = 0; k < 3; ++k) {
    // colour_limits holds pairs of minimum and maximum: red at 0 and 1, green at 2 and 3, blue at
    // 4 and 5.
    choose_limits(at, s.child("colorLimits"), colour_keys[k][0], colour_keys[k][1], field(colour_roles[k]),
                  info.colour_limits + 2 * k, from_xml);
    // choose_limits resets from_xml at each call, so the flag is set as soon as one of the three
    // colours has limits of its own in the XML.
    info.fields |= from_xml ? VEF_FIELD_COLOUR_LIMITS : 0;
    scan.colour_scale[k] = scaling(info.colour_limits[2 * k], info.colour_limits[2 * k + 1]);
  }
  return scan;
}

// ---- the stream of elements -------------------------------------------------

// The children of a scan's element that are kept, with all they hold.
bool kept_in_scan(const char* name) {
  for (const char* k : {"name", "guid", "pose", "intensityLimits", "colorLimits", "points"})
    if (std::strcmp(name, k) == 0) return true;
  return false;
}

// Elements by depth: 1 e57Root, 2 data3D, 3 a scan, 4 and on inside it.
struct ScanReader {
  PagedFile& file;
  std::vector<Scan> scans;
  // Borrowed from read_scans, which owns it; must be set before any handler runs, because stop()
  // uses it.
  XML_Parser parser = nullptr;
  int depth = 0;   // of the element open last
  int passed = 0;  // > 0: the depth of the element whose content is passed over
  bool in_data3d = false, seen_data3d = false;
  std::string root;  // the root's name
  std::unique_ptr<Node> scan;
  // The back is the innermost open element, which receives text and new children. Empty outside a
  // scan.
  std::vector<Node*> open;  // the kept elements open inside the scan
  uint64_t elements = 0;
  // Both start anew with each scan, unlike `elements`, which runs over the whole section.
  size_t scan_elements = 0, scan_bytes = 0;
  Failure failure{VEF_STATUS_OK, {}};

  explicit ScanReader(PagedFile& f) : file(f) {}

  void stop(int32_t status, std::string message) {
    // Only the first failure is kept, since expat may still call a handler or two after it has
    // been told to stop.
    if (failure.status == VEF_STATUS_OK) failure = {status, std::move(message)};
    // XML_FALSE makes the stop final: XML_Parse returns an error and the parser cannot be resumed.
    XML_StopParser(parser, XML_FALSE);
  }
  void malformed(const char* why) {
    stop(VEF_STATUS_BAD_XML, format("%s: malformed XML section: %s at line %lu, column %lu", file.name().c_str(), why,
                                    static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                                    static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser))));
  }
  void too_much(const char* what, uint64_t limit) {
    stop(VEF_STATUS_UNSUPPORTED, format("%s: the XML section holds more than %llu %s; this reader reads no more",
                                        file.name().c_str(), static_cast<unsigned long long>(limit), what));
  }
  // Adds to the scan's total and says whether it is still within bounds; on false the parse has
  // already been stopped, and the caller should store nothing more.
  bool account(size_t bytes) {
    scan_bytes += bytes;
    if (scan_bytes <= kMaxScanBytes) return true;
    stop(VEF_STATUS_UNSUPPORTED,
         format("%s: scan %llu: its XML description holds more than %llu bytes", file.name().c_str(),
                static_cast<unsigned long long>(scans.size()), static_cast<unsigned long long>(kMaxScanBytes)));
    return false;
  }

  static std::unique_ptr<Node> node(const XML_Char* name, const XML_Char** attributes, size_t& bytes) {
    auto n = std::make_unique<Node>();
    n->name = name;
    bytes = n->name.size();
    // expat passes attributes as name, value, name, value, ending with a null name.
    for (const XML_Char** a = attributes; a[0]; a += 2) {
      n->attributes.emplace_back(a[0], a[1]);
      bytes += n->attributes.back().first.size() + n->attributes.back().second.size();
    }
    return n;
  }

  // The handlers run inside expat's C code, so nothing may be thrown out of
  // them: a failure is kept and the parser stopped.
  static void start(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<ScanReader*>(self);
    try {
      r->open_element(name, attributes);
    } catch (const std::bad_alloc&) {
      r->stop(VEF_STATUS_NO_MEMORY, r->file.name() + ": out of memory");
    }
  }
  void open_element(const XML_Char* name, const XML_Char** attributes) {
    ScanReader* r = this;
    // Counts elements that are passed over too, so the bound covers parsing work as well as
    // memory.
    if (++r->elements > kMaxElements) return r->too_much("elements", kMaxElements);
    if (r->depth >= kMaxDepth) return r->malformed("elements nested too deeply");
    // Depth must be counted before the return for passed elements, because end() takes one off for
    // each element that closes, passed or not.
    const int d = ++r->depth;
    if (r->passed) return;
    if (d == 1) {
      r->root = name;
      // A wrong root is not reported here: its content is passed over, and read_scans names the
      // root once the parse is done.
      if (r->root != "e57Root") r->passed = d;
      return;
    }
    if (d == 2) {
      // Only the first data3D is read; a second one is passed over like any other child of the
      // root.
      if (r->seen_data3d || std::strcmp(name, "data3D") != 0) {
        r->passed = d;
        return;
      }
      r->seen_data3d = r->in_data3d = true;
      size_t bytes;
      const std::unique_ptr<Node> data3d = node(name, attributes, bytes);
      if (data3d->type() != "Vector")
        r->stop(VEF_STATUS_BAD_XML,
                format("%s: data3D has type \"%s\", not Vector", r->file.name().c_str(), data3d->type().c_str()));
      return;
    }
    if (!r->in_data3d) return;
    Node* parent = r->open.empty() ? nullptr : r->open.back();
    // Done before a child can be passed over, so children_seen also counts those that are not
    // kept.
    if (parent) ++parent->children_seen;
    if (d == 3) {
      if (r->scans.size() >= kMaxScans) return r->too_much("scans", kMaxScans);
      r->scan_elements = 1;
      // node() writes its size straight into scan_bytes, which also resets the count left by the
      // previous scan.
      r->scan = node(name, attributes, r->scan_bytes);
      r->open.assign(1, r->scan.get());
      return;
    }
    // From depth 4 on a parent exists, since depth 3 put the scan into `open`. The size test lets
    // a child number kMaxFields + 1 in and passes over the rest, which is enough for read_scan to
    // refuse an oversized prototype by its children_seen.
    if ((d == 4 && !kept_in_scan(name)) || parent->children.size() > kMaxFields) {
      r->passed = d;
      return;
    }
    if (++r->scan_elements > kMaxScanElements) {
      r->stop(VEF_STATUS_UNSUPPORTED, format("%s: scan %llu: its XML description holds more than %llu elements",
                                             r->file.name().c_str(), static_cast<unsigned long long>(r->scans.size()),
                                             static_cast<unsigned long long>(kMaxScanElements)));
      return;
    }
    size_t bytes;
    parent->children.push_back(node(name, attributes, bytes));
    r->open.push_back(parent->children.back().get());
    r->account(bytes);
  }

  static void end(void* self, const XML_Char*) {
    auto* r = static_cast<ScanReader*>(self);
    // d is the depth of the element now closing, the same number open_element gave it.
    const int d = r->depth--;
    if (r->passed) {
      // Content deeper inside closes at a greater depth and leaves `passed` alone: with passed at
      // 4, an end at depth 5 changes nothing and the one at 4 resumes reading.
      if (r->passed == d) r->passed = 0;
      return;
    }
    if (d == 2) r->in_data3d = false;
    if (d < 3 || !r->in_data3d) return;
    // Matches the push in open_element; at depth 3 it empties `open`, so no pointer into the tree
    // is left when finish_scan drops it.
    r->open.pop_back();
    if (d == 3) r->finish_scan();
  }

  // Reads the scan just closed into `scans` and drops its elements.
  void finish_scan() {
    // Taking the tree into a local frees it on every way out, errors included.
    const std::unique_ptr<Node> s = std::move(scan);
    try {
      if (scans.size() >= 0x7FFFFFFF) fail(VEF_STATUS_BAD_XML, "%s: too many scans", file.name().c_str());
      // The number of scans already read is the index of this one.
      const Context at{file.name(), static_cast<int>(scans.size())};
      if (s->type() != "Structure") at.bad(VEF_STATUS_BAD_XML, "the data3D entry is not a Structure");
      scans.push_back(read_scan(at, *s));
    } catch (Failure& f) {
      // read_scan reports by throwing, and the throw has to end here, as this runs under expat;
      // read_scans throws the kept failure again later.
      stop(f.status, std::move(f.message));
    } catch (const std::bad_alloc&) {
      stop(VEF_STATUS_NO_MEMORY, file.name() + ": out of memory");
    }
  }

  static void text(void* self, const XML_Char* s, int n) {
    auto* r = static_cast<ScanReader*>(self);
    // Text outside a scan, such as the blanks between scans, has no element to go to and is
    // ignored. The size is accounted before the text is stored.
    if (r->passed || r->open.empty() || !r->account(static_cast<size_t>(n))) return;
    try {
      // Appended, because expat may deliver one text in several pieces; s is not zero-terminated,
      // so the length is needed.
      r->open.back()->text.append(s, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      r->stop(VEF_STATUS_NO_MEMORY, r->file.name() + ": out of memory");
    }
  }
  // A document type declaration could define entities; E57 files have none,
  // and refusing it keeps entity expansion and external loads out entirely.
  static void doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<ScanReader*>(self)->malformed("a document type declaration (not allowed in E57)");
  }
};

}  // namespace

// Parses the `length` bytes of XML at `xml` and returns the scans in document order. A single bad
// scan fails the whole call; no partial list is returned.
std::vector<Scan> read_scans(PagedFile& file, uint64_t xml, uint64_t length) {
  ScanReader r(file);
  // The encoding given here overrides what the document declares. The parser is declared after r
  // and so is freed before it, while the handlers' target still exists.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) fail(VEF_STATUS_NO_MEMORY, "%s: out of memory for the XML parser", file.name().c_str());
  r.parser = parser.get();
  // This pointer comes back to the handlers as `self`.
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, ScanReader::start, ScanReader::end);
  XML_SetCharacterDataHandler(r.parser, ScanReader::text);
  XML_SetStartDoctypeDeclHandler(r.parser, ScanReader::doctype);

  // Fed in pieces straight from the checked pages.
  std::vector<uint8_t> piece(64 * 1024);
  uint64_t done = 0;
  while (done < length) {
    const size_t n = static_cast<size_t>(length - done < piece.size() ? length - done : piece.size());
    file.read(xml + done, n, piece.data(), "the XML section");
    done += n;
    // The last piece is marked final, which is when expat reports elements left open. A piece is
    // at most 64 KiB, so its size fits an int.
    if (XML_Parse(r.parser, reinterpret_cast<const char*>(piece.data()), static_cast<int>(n),
                  done == length ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      break;
  }
  // Looked at before expat's own error: after stop() expat only reports that parsing was aborted,
  // which would hide the real reason.
  if (r.failure.status != VEF_STATUS_OK) throw r.failure;
  // malformed() only records the failure, with the position where expat gave up; the next line
  // throws it.
  if (XML_GetErrorCode(r.parser) != XML_ERROR_NONE) r.malformed(XML_ErrorString(XML_GetErrorCode(r.parser)));
  if (r.failure.status != VEF_STATUS_OK) throw r.failure;
  // Reached for a section of length 0, where the loop never ran and expat had nothing to complain
  // about.
  if (r.root.empty()) fail(VEF_STATUS_BAD_XML, "%s: the XML section holds no element", file.name().c_str());
  if (r.root != "e57Root")
    fail(VEF_STATUS_BAD_XML, "%s: the XML section's root is <%s>, not <e57Root>", file.name().c_str(), r.root.c_str());
  return std::move(r.scans);
}

}  // namespace vef
