// The output folder: the quantized records of the sample and the halves, the
// compressed index lists of the halves, the split as PLY point files, a
// preview picture, and a manifest that says how to read them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "stages.hpp"

namespace demo {
namespace {

constexpr char kManifest[] = "manifest.txt";
// The first line of every manifest the demo writes: how it knows its folders.
constexpr char kManifestHead[] = "# vorda_demo output\n";
// Every file the demo writes, removed from a folder it wrote before so that
// none of an older run outlives the new manifest.
constexpr const char* kOwnFiles[] = {"sample.q14", "lower.q14", "upper.q14", "lower.idd",   "upper.idd",
                                     "sample.ply", "lower.ply", "upper.ply", "preview.png", kManifest};

bool write_file(const std::string& path, const void* bytes, size_t size, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = format("%s: cannot create: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok) {
    error = format("%s: write failed: %s", path.c_str(), std::strerror(ok ? errno : saved));
    return false;
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text, std::string& error) {
  return write_file(path, text.data(), text.size(), error);
}

// mkdir -p: every missing folder on the way.
bool make_folders(const std::string& dir, std::string& error) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    struct stat info;
    if (stat(part.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        error = format("%s: not a folder", part.c_str());
        return false;
      }
      continue;
    }
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = format("%s: cannot create the output folder: %s", part.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool starts_with_head(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[sizeof kManifestHead] = "";
  const size_t got = std::fread(line, 1, sizeof kManifestHead - 1, f);
  std::fclose(f);
  return got == sizeof kManifestHead - 1 && std::memcmp(line, kManifestHead, got) == 0;
}

}  // namespace

bool prepare_output(const std::string& dir, std::string& error) {
  if (!make_folders(dir, error)) return false;
  DIR* folder = opendir(dir.c_str());
  if (!folder) {
    error = format("%s: cannot read the output folder: %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  closedir(folder);

  const std::string manifest = dir + "/" + kManifest;
  if (!empty) {
    if (!starts_with_head(manifest)) {
      error = format(
          "%s: the output folder is not empty and was not written by vorda_demo (it has no manifest.txt "
          "of the demo's); name a new or empty folder",
          dir.c_str());
      return false;
    }
    for (const char* name : kOwnFiles) {
      const std::string path = dir + "/" + name;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = format("%s: cannot remove the older run's file: %s", path.c_str(), std::strerror(errno));
        return false;
      }
    }
  }
  // Proves the folder writable before the run, and marks it as the demo's
  // should the run end early.
  return write_file(manifest, std::string(kManifestHead) + "# incomplete: the run did not finish\n", error);
}

namespace {

// A RawPoint is the PLY vertex followed by its extra byte, both
// little-endian: the first 28 bytes of each record go out as they are.
constexpr size_t kVertexBytes = 28;
// The vertex count is written last (a streamed run knows it only at the
// end), over a header of the same length whatever the count: the comment
// line takes up the digits the count does not use.
constexpr int kCountDigits = 20;

std::string ply_header(uint64_t count) {
  const std::string digits = std::to_string(count);
  return "ply\nformat binary_little_endian 1.0\ncomment written by vorda_demo" +
         std::string(kCountDigits - digits.size(), ' ') + "\nelement vertex " + digits +
         "\nproperty double x\nproperty double y\nproperty double z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar intensity\nend_header\n";
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

struct OutputWriter::State {
  std::string dir;
  // 0..2 sample, lower, upper .q14; 3, 4 lower, upper .idd; 5..7 sample, lower, upper .ply
  File files[8];
  std::vector<std::string> made;
  uint64_t ply_count[3] = {0, 0, 0};
  std::unique_ptr<Preview> preview;
  std::vector<uint8_t> vertices;
};

namespace {
constexpr const char* kFileNames[8] = {"sample.q14", "lower.q14",  "upper.q14", "lower.idd",
                                       "upper.idd",  "sample.ply", "lower.ply", "upper.ply"};
}  // namespace

OutputWriter::OutputWriter() : s_(std::make_unique<State>()) {}
OutputWriter::~OutputWriter() = default;

bool OutputWriter::open(const std::string& dir, bool quantized, const Run& run, uint32_t axis, double value,
                        std::string& error) {
  s_->dir = dir;
  for (int i = 0; i < 8; ++i) {
    if (!quantized && i < 3) continue;
    const std::string path = dir + "/" + kFileNames[i];
    s_->files[i].reset(std::fopen(path.c_str(), "wb"));
    if (!s_->files[i]) {
      error = format("%s: cannot create: %s", path.c_str(), std::strerror(errno));
      discard();
      return false;
    }
    s_->made.push_back(path);
    if (i >= 5) {
      const std::string header = ply_header(0);
      if (std::fwrite(header.data(), 1, header.size(), s_->files[i].get()) != header.size()) {
        error = format("%s: write failed: %s", path.c_str(), std::strerror(errno));
        discard();
        return false;
      }
    }
  }
  s_->preview = std::make_unique<Preview>(run, axis, value);
  return true;
}

bool OutputWriter::append(int file, const uint8_t* bytes, size_t n, std::string& error) {
  std::FILE* f = s_->files[file].get();
  if (!f || n == 0 || std::fwrite(bytes, 1, n, f) == n) return true;
  error = format("%s/%s: write failed: %s", s_->dir.c_str(), kFileNames[file], std::strerror(errno));
  return false;
}

bool OutputWriter::quantized(int set, const uint8_t* records, size_t bytes, std::string& error) {
  return append(set, records, bytes, error);
}

bool OutputWriter::lists(int half, const uint8_t* streams, size_t bytes, std::string& error) {
  return append(3 + half, streams, bytes, error);
}

bool OutputWriter::points(int part, const uint8_t* points, uint64_t count, std::string& error) {
  if (part > 0) s_->preview->add(part - 1, points, count);
  s_->ply_count[part] += count;
  constexpr size_t kChunk = 4096;
  std::vector<uint8_t>& chunk = s_->vertices;
  chunk.resize(kChunk * kVertexBytes);
  for (uint64_t at = 0; at < count; at += kChunk) {
    const size_t n = count - at < kChunk ? static_cast<size_t>(count - at) : kChunk;
    for (size_t i = 0; i < n; ++i)
      std::memcpy(chunk.data() + i * kVertexBytes, points + (at + i) * kPointBytes, kVertexBytes);
    if (!append(5 + part, chunk.data(), n * kVertexBytes, error)) return false;
  }
  return true;
}

bool OutputWriter::finish(const std::vector<Quantized>& sets, const std::vector<Compressed>& compressed, const Run& run,
                          const Split& split, std::vector<std::string>& files, std::string& error) {
  for (int part = 0; part < 3; ++part) {
    std::FILE* f = s_->files[5 + part].get();
    const std::string header = ply_header(s_->ply_count[part]);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
      error = format("%s/%s: write failed: %s", s_->dir.c_str(), kFileNames[5 + part], std::strerror(errno));
      return false;
    }
  }
  for (int i = 0; i < 8; ++i)
    if (s_->files[i] && std::fclose(s_->files[i].release()) != 0) {
      error = format("%s/%s: write failed: %s", s_->dir.c_str(), kFileNames[i], std::strerror(errno));
      return false;
    }
  const std::string& dir = s_->dir;
  std::string manifest = kManifestHead;
  manifest +=
      "# *.q14  QuantizedPoint records of 14 bytes: x, y, z as 24-bit big-endian counts of 0.0001 above box_min,\n"
      "#        then red, green, blue, intensity, extra; a coordinate is box_min + count * 0.0001\n"
      "# *.idd  index delta streams back to back; each stream's header gives its count and form, hence its\n"
      "#        length; the indices are positions in the run of packed points\n"
      "# *.ply  binary little-endian PLY: double x, y, z, uchar red, green, blue, intensity; every packed point\n"
      "#        is in exactly one of sample.ply, lower.ply, upper.ply\n"
      "# How they correspond: lower.q14, lower.ply and lower.idd describe the same points in the same order.\n"
      "#   Decode the streams of lower.idd one after another: index k is the position in the packed run of the\n"
      "#   point in record k of lower.q14 and of lower.ply; likewise for upper. The packed run is the input's\n"
      "#   records in order without the skipped ones (no return), so with \"skipped 0\" a position is the\n"
      "#   record's number in the input, from 0. sample.q14 and sample.ply hold the sample in run order:\n"
      "#   sample t is the point at position floor(points * (2t + 1) / (2 * samples)).\n"
      "# preview.png  a top view of the split (a side view for a split on z)\n";
  manifest +=
      format("points %llu\nskipped %llu\nsplit %c %.17g\nsamples %llu\nlower %llu\nupper %llu\n",
             static_cast<unsigned long long>(run.count), static_cast<unsigned long long>(run.skipped),
             "xyz"[split.axis], split.value, static_cast<unsigned long long>(split.sample_count),
             static_cast<unsigned long long>(split.lower_count), static_cast<unsigned long long>(split.upper_count));
  if (!sets.empty())
    manifest += format("box_min %.17g %.17g %.17g\nbox_max %.17g %.17g %.17g\n", sets[0].box_min[0], sets[0].box_min[1],
                       sets[0].box_min[2], sets[0].box_max[0], sets[0].box_max[1], sets[0].box_max[2]);
  for (const Quantized& q : sets) {
    const std::string file = q.name + ".q" + std::to_string(q.stride);
    files.push_back(file);
    manifest += format("file %s records %llu max_error %.9g\n", file.c_str(), static_cast<unsigned long long>(q.count),
                       q.max_error);
  }
  for (const Compressed& c : compressed) {
    const std::string file = c.name + ".idd";
    files.push_back(file);
    manifest += format("file %s lists %llu indices %llu\n", file.c_str(), static_cast<unsigned long long>(c.lists),
                       static_cast<unsigned long long>(c.indices));
  }
  for (int part = 0; part < 3; ++part) {
    files.push_back(kFileNames[5 + part]);
    manifest +=
        format("file %s points %llu\n", kFileNames[5 + part], static_cast<unsigned long long>(s_->ply_count[part]));
  }
  if (!s_->preview->write(dir + "/preview.png", split, error)) return false;
  files.push_back("preview.png");
  manifest += "file preview.png\n";
  files.push_back(kManifest);
  s_->made.clear();  // the run's files now, whatever the manifest's fate
  return write_file(dir + "/" + kManifest, manifest, error);
}

void OutputWriter::discard() {
  for (auto& f : s_->files) f.reset();
  for (const std::string& path : s_->made) std::remove(path.c_str());
  s_->made.clear();
}

}  // namespace demo
