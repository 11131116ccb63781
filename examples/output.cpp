// The output folder: the quantized records of the sample and the halves, the
// compressed index lists of the halves, and a manifest that says how to read
// them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stages.hpp"

namespace demo {
namespace {

// Replaces a file that already exists. A failed write leaves the partial file in place and reports
// through `error`.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = format("%s: cannot create: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // An empty set still produces an empty file; its data() may be null, so fwrite is not called at
  // all.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Kept because fclose() may overwrite the errno of a failed write.
  const int saved = errno;
  // fclose() comes first in the test so that the file is closed even after a failed write.
  // Buffered bytes may only reach the disk here, so its result decides success too.
  if (std::fclose(f) != 0 || !ok) {
    error = format("%s: write failed: %s", path.c_str(), std::strerror(ok ? errno : saved));
    return false;
  }
  return true;
}

}  // namespace

bool make_output_folder(const std::string& dir, std::string& error) {
  // A folder that is already there is fine. Only the last part of the path is created; a missing
  // parent is an error.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = format("%s: cannot create the output folder: %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  struct stat info;
  // mkdir() gives EEXIST for a plain file of that name as well, so the path must be checked to be
  // a folder.
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = format("%s: not a folder", dir.c_str());
    return false;
  }
  return true;
}

std::string manifest_text(const std::vector<Quantized>& sets, const std::vector<Compressed>& compressed,
                          const Run& run, const Split& split) {
  std::string manifest =
      "# vorda_demo output\n"
      "# *.q14  QuantizedPoint records of 14 bytes: x, y, z as 24-bit big-endian counts of 0.0001 above box_min,\n"
      "#        then red, green, blue, intensity, extra; a coordinate is box_min + count * 0.0001\n"
      "# *.idd  index delta streams back to back; each stream's header gives its count and form, hence its\n"
      "#        length; the indices are positions in the run of packed points\n";
  // 17 significant digits let a reader get back exactly the same double. The axis must be 0, 1 or
  // 2 to pick its letter.
  manifest += format("points %llu\nsplit %c %.17g\n", static_cast<unsigned long long>(run.count), "xyz"[split.axis],
                     split.value);
  // One box serves for all sets, since quantize_stage() gives each of them the run's box. When
  // that stage was skipped there are no sets, and the box lines are left out.
  if (!sets.empty())
    manifest += format("box_min %.17g %.17g %.17g\nbox_max %.17g %.17g %.17g\n", sets[0].box_min[0],
                       sets[0].box_min[1], sets[0].box_min[2], sets[0].box_max[0], sets[0].box_max[1],
                       sets[0].box_max[2]);
  for (const Quantized& q : sets)
    manifest += format("file %s.q%d records %llu max_error %.9g\n", q.name.c_str(), q.stride,
                       static_cast<unsigned long long>(q.count), q.max_error);
  for (const Compressed& c : compressed)
    manifest += format("file %s.idd lists %llu indices %llu\n", c.name.c_str(), static_cast<unsigned long long>(c.lists),
                       static_cast<unsigned long long>(c.indices));
  return manifest;
}

bool write_output(const std::string& dir, const std::vector<Quantized>& sets,
                  const std::vector<Compressed>& compressed, const Run& run, const Split& split,
                  std::string& error) {
  // Stops at the first failure and leaves the files written so far.
  if (!make_output_folder(dir, error)) return false;
  for (const Quantized& q : sets)
    if (!write_file(dir + "/" + q.name + ".q" + std::to_string(q.stride), q.records, error)) return false;
  for (const Compressed& c : compressed)
    if (!write_file(dir + "/" + c.name + ".idd", c.streams, error)) return false;
  // The manifest goes last, so in a fresh folder its presence means that every file it lists was
  // written first. A set named "sample" with stride 14 is listed as sample.q14.
  const std::string manifest = manifest_text(sets, compressed, run, split);
  return write_file(dir + "/manifest.txt", std::vector<uint8_t>(manifest.begin(), manifest.end()), error);
}

}  // namespace demo
