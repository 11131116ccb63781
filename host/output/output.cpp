// The output folder: the quantized records of the sample and the halves, the
// compressed index lists of the halves, the split as PLY point files, a
// preview picture, and a manifest that says how to read them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "folders.hpp"
#include "stages.hpp"

namespace demo {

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

namespace {

constexpr char kManifest[] = "manifest.txt";
// The first line of every manifest the demo writes: how it knows its folders.
constexpr char kManifestHead[] = "# vorda_demo output\n";
// Every file the demo writes. Of an older run's files only those its
// manifest lists, and only under these names, are removed.
constexpr const char* kOwnFiles[] = {"sample.q14", "lower.q14", "upper.q14", "lower.idd",   "upper.idd",
                                     "sample.ply", "lower.ply", "upper.ply", "preview.png", kManifest};
// A run writes its files into a private folder of this name (mkdtemp's six
// characters follow) inside the output folder and moves them into place at
// the end, so nothing planted in the output folder can redirect a write.
constexpr char kWorkPrefix[] = ".vorda_demo.";
constexpr size_t kWorkNameLength = sizeof kWorkPrefix - 1 + 6;
// A manifest is a few kilobytes; more is not one of the demo's.
constexpr size_t kManifestLimit = 1 << 20;

bool own_file(std::string_view name) {
  for (const char* own : kOwnFiles)
    if (name == own) return true;
  return false;
}

// A new file in the folder `dir`: never an existing one, never through a symlink.
int create_at(int dir, const char* name) {
  return openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_all(int fd, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` as the new file `name` of the folder `dir` (`path` names it
// in messages).
bool write_new_file(int dir, const char* name, const std::string& path, const std::string& text, std::string& error) {
  const int fd = create_at(dir, name);
  if (fd < 0) {
    error = format("%s: cannot create: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = write_all(fd, text.data(), text.size());
  const int saved = errno;
  if (close(fd) != 0 || !ok) {
    error = format("%s: write failed: %s", path.c_str(), std::strerror(ok ? errno : saved));
    unlinkat(dir, name, 0);
    return false;
  }
  return true;
}

// The folder's manifest when it is a regular file (a FIFO or a symlink is
// not one of the demo's) of at most kManifestLimit bytes; else "".
std::string read_manifest(int dir) {
  const int fd = open_regular_file(dir, kManifest, false);
  if (fd < 0) return std::string();
  std::string text;
  char chunk[4096];
  ssize_t n;
  while (text.size() <= kManifestLimit && (n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return text.size() <= kManifestLimit ? text : std::string();
}

// The names an older manifest lists on its "file NAME ..." lines that are
// the demo's own.
std::vector<std::string> listed_files(const std::string& manifest) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < manifest.size()) {
    size_t end = manifest.find('\n', at);
    if (end == std::string::npos) end = manifest.size();
    const std::string_view line(manifest.data() + at, end - at);
    if (line.rfind("file ", 0) == 0) {
      const std::string_view rest = line.substr(5);
      const std::string_view name = rest.substr(0, rest.find(' '));
      if (own_file(name) && name != kManifest) names.emplace_back(name);
    }
    at = end + 1;
  }
  return names;
}

// A private folder left by a run that was killed: its files of the demo's
// names go, then the folder if that left it empty. Anything else stays.
void remove_work_folder(int dir, const char* name) {
  const int work = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (work < 0) return;
  for (const char* own : kOwnFiles) unlinkat(work, own, 0);
  close(work);
  unlinkat(dir, name, AT_REMOVEDIR);
}

bool is_work_name(const char* name) {
  return std::strlen(name) == kWorkNameLength && std::strncmp(name, kWorkPrefix, sizeof kWorkPrefix - 1) == 0;
}

struct FolderCloser {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};

}  // namespace

bool prepare_output(const std::string& dir, std::string& error) {
  if (!make_folders(dir, error)) return false;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int listing = fd < 0 ? -1 : dup(fd);
  std::unique_ptr<DIR, FolderCloser> folder(listing < 0 ? nullptr : fdopendir(listing));
  if (!folder) {
    error = format("%s: cannot read the output folder: %s", dir.c_str(), std::strerror(errno));
    if (listing >= 0) close(listing);
    if (fd >= 0) close(fd);
    return false;
  }
  bool empty = true;
  std::vector<std::string> work_folders;
  while (const dirent* entry = readdir(folder.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    empty = false;
    if (is_work_name(entry->d_name)) work_folders.emplace_back(entry->d_name);
  }
  folder.reset();

  const std::string manifest_path = dir + "/" + kManifest;
  bool ok = true;
  if (!empty) {
    const std::string manifest = read_manifest(fd);
    if (manifest.compare(0, sizeof kManifestHead - 1, kManifestHead) != 0) {
      error = format(
          "%s: the output folder is not empty and was not written by vorda_demo (it has no manifest.txt "
          "of the demo's); name a new or empty folder",
          dir.c_str());
      close(fd);
      return false;
    }
    // unlinkat removes a symlink itself, never what it points to.
    for (const std::string& name : listed_files(manifest))
      if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        error =
            format("%s/%s: cannot remove the older run's file: %s", dir.c_str(), name.c_str(), std::strerror(errno));
        ok = false;
        break;
      }
    for (const std::string& name : work_folders) remove_work_folder(fd, name.c_str());
    if (ok && unlinkat(fd, kManifest, 0) != 0 && errno != ENOENT) {
      error = format("%s: cannot remove the older run's manifest: %s", manifest_path.c_str(), std::strerror(errno));
      ok = false;
    }
  }
  // Proves the folder writable before the run, and marks it as the demo's
  // should the run end early.
  ok = ok && write_new_file(fd, kManifest, manifest_path,
                            std::string(kManifestHead) + "# incomplete: the run did not finish\n", error);
  close(fd);
  return ok;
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
  int dir_fd = -1;   // the output folder
  std::string work;  // the run's private folder inside it, while the run writes
  int work_fd = -1;
  // 0..2 sample, lower, upper .q14; 3, 4 lower, upper .idd; 5..7 sample, lower, upper .ply
  File files[8];
  std::vector<std::string> made;   // names created in the private folder
  std::vector<std::string> moved;  // names moved from there into the output folder
  uint64_t ply_count[3] = {0, 0, 0};
  std::unique_ptr<Preview> preview;
  std::vector<uint8_t> vertices;
};

namespace {
constexpr const char* kFileNames[8] = {"sample.q14", "lower.q14",  "upper.q14", "lower.idd",
                                       "upper.idd",  "sample.ply", "lower.ply", "upper.ply"};
}  // namespace

OutputWriter::OutputWriter() : s_(std::make_unique<State>()) {}
OutputWriter::~OutputWriter() {
  if (s_->work_fd >= 0) discard();
  if (s_->dir_fd >= 0) close(s_->dir_fd);
}

// A new file in the private folder, recorded so that a failure removes it.
std::FILE* OutputWriter::create(const char* name, std::string& error) {
  const int fd = create_at(s_->work_fd, name);
  std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!f) {
    error = format("%s/%s: cannot create: %s", s_->dir.c_str(), name, std::strerror(errno));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  s_->made.emplace_back(name);
  return f;
}

bool OutputWriter::open(const std::string& dir, bool quantized, const Run& run, uint32_t axis, double value,
                        std::string& error) {
  s_->dir = dir;
  s_->dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string work = dir + "/" + kWorkPrefix + "XXXXXX";
  if (s_->dir_fd < 0 || !mkdtemp(work.data())) {
    error = format("%s: cannot make a folder for the run's files: %s", dir.c_str(), std::strerror(errno));
    return false;
  }
  s_->work = work.substr(work.size() - kWorkNameLength);
  s_->work_fd = openat(s_->dir_fd, s_->work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (s_->work_fd < 0) {
    error = format("%s/%s: cannot open the run's folder: %s", dir.c_str(), s_->work.c_str(), std::strerror(errno));
    unlinkat(s_->dir_fd, s_->work.c_str(), AT_REMOVEDIR);
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (!quantized && i < 3) continue;
    s_->files[i].reset(create(kFileNames[i], error));
    if (!s_->files[i]) {
      discard();
      return false;
    }
    if (i >= 5) {
      const std::string header = ply_header(0);
      if (std::fwrite(header.data(), 1, header.size(), s_->files[i].get()) != header.size()) {
        error = format("%s/%s: write failed: %s", dir.c_str(), kFileNames[i], std::strerror(errno));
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
  const std::string png_path = dir + "/preview.png";
  File png(create("preview.png", error));
  if (!png || !s_->preview->write(png.get(), png_path, split, error)) return false;
  if (std::fclose(png.release()) != 0) {
    error = format("%s: write failed: %s", png_path.c_str(), std::strerror(errno));
    return false;
  }
  files.push_back("preview.png");
  manifest += "file preview.png\n";
  if (!write_new_file(s_->work_fd, kManifest, dir + "/" + kManifest, manifest, error)) return false;
  s_->made.emplace_back(kManifest);

  // Into place: the data files first, under a manifest that lists them
  // (should the process die halfway, the next run still knows them), then
  // the run's manifest over it. A rename replaces whatever has the name,
  // symlink or file, and never follows it.
  std::string moving = std::string(kManifestHead) + "# incomplete: the run's files were being moved into place\n";
  for (const std::string& name : s_->made)
    if (name != kManifest) moving += "file " + name + "\n";
  const char* kMoving = ".manifest.moving";
  if (!write_new_file(s_->work_fd, kMoving, dir + "/" + kManifest, moving, error)) return false;
  s_->made.emplace_back(kMoving);
  auto move = [&](const std::string& from, const std::string& to) {
    if (renameat(s_->work_fd, from.c_str(), s_->dir_fd, to.c_str()) != 0) {
      error = format("%s/%s: cannot move into place: %s", dir.c_str(), to.c_str(), std::strerror(errno));
      return false;
    }
    s_->made.erase(std::find(s_->made.begin(), s_->made.end(), from));
    s_->moved.push_back(to);
    return true;
  };
  if (!move(kMoving, kManifest)) return false;
  s_->moved.clear();  // the older manifest is gone; this one stays, listing what follows
  for (const std::string& name : std::vector<std::string>(s_->made))
    if (name != kManifest && !move(name, name)) return false;
  if (!move(kManifest, kManifest)) return false;
  s_->moved.clear();  // the run's files now
  unlinkat(s_->dir_fd, s_->work.c_str(), AT_REMOVEDIR);
  close(s_->work_fd);
  s_->work_fd = -1;
  files.push_back(kManifest);
  return true;
}

void OutputWriter::discard() {
  for (auto& f : s_->files) f.reset();
  if (s_->work_fd < 0) return;
  for (const std::string& name : s_->made) unlinkat(s_->work_fd, name.c_str(), 0);
  for (const std::string& name : s_->moved) unlinkat(s_->dir_fd, name.c_str(), 0);
  s_->made.clear();
  s_->moved.clear();
  close(s_->work_fd);
  s_->work_fd = -1;
  unlinkat(s_->dir_fd, s_->work.c_str(), AT_REMOVEDIR);
}

}  // namespace demo
