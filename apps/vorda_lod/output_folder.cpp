/*
 * Keeps a run's results out of sight in the target folder until the run commits. open() checks the
 * target and makes a private folder in it, create() hands out new files there, and commit()
 * renames them into place. The calls must come in that order, since the later ones work through
 * the two descriptors that open() leaves. An object destroyed without a commit removes its private
 * folder.
 */
#include "output_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "folders.hpp"

namespace lodapp {
namespace {

constexpr char kWorkPrefix[] = ".vorda_lod-";
// Both cleanups unlink just these names, so a file created under another name would keep its
// private folder from being removed.
constexpr const char* kOwnFiles[] = {kTileset, kPoints, kIds};

std::string why() { return std::strerror(errno); }

// The manifest is a regular file whose first bytes are the tool's; a FIFO
// or a link in its place is not read.
bool has_manifest(int dir_fd) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; the fstat check then turns it
  // away.
  const int fd = openat(dir_fd, kTileset, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  char head[sizeof kManifestHead - 1];
  const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                  std::memcmp(head, kManifestHead, sizeof head) == 0;
  close(fd);
  return ok;
}

bool is_work_folder(int dir_fd, const char* name) {
  struct stat info;
  return std::strncmp(name, kWorkPrefix, sizeof kWorkPrefix - 1) == 0 &&
         fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A private folder an interrupted run left: its own files only, then itself.
void remove_work_folder(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const char* file : kOwnFiles) unlinkat(fd, file, 0);
  close(fd);
  unlinkat(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

OutputFolder::~OutputFolder() {
  if (!committed_) discard();
  if (work_fd_ >= 0) close(work_fd_);
  if (dir_fd_ >= 0) close(dir_fd_);
}

void OutputFolder::discard() {
  if (work_fd_ < 0) return;
  for (const char* file : kOwnFiles) unlinkat(work_fd_, file, 0);
  unlinkat(dir_fd_, work_.c_str(), AT_REMOVEDIR);
}

bool OutputFolder::open(const std::string& dir, std::string& error) {
  dir_ = dir;
  if (!demo::make_folders(dir, error)) return false;
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    error = dir + ": cannot open the output folder: " + why();
    return false;
  }
  // closedir() also closes the descriptor behind the listing, so a duplicate goes in and dir_fd_
  // stays open for the later calls.
  DIR* listing = fdopendir(dup(dir_fd_));
  if (!listing) {
    error = dir + ": cannot read the output folder: " + why();
    return false;
  }
  bool foreign = false;
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (is_work_folder(dir_fd_, name))
      leftovers.emplace_back(name);
    else
      foreign = true;
  }
  closedir(listing);
  if (foreign && !has_manifest(dir_fd_)) {
    error = dir +
            ": the output folder is not empty and was not written by vorda_lod (it has no tileset.json "
            "of the tool's); name a new or empty folder";
    return false;
  }
  // Only after the check above, so that a refused folder keeps its contents.
  for (const std::string& name : leftovers) remove_work_folder(dir_fd_, name.c_str());

  std::string work = dir + "/" + kWorkPrefix + "XXXXXX";
  if (!mkdtemp(work.data())) {
    error = dir + ": cannot write into the output folder: " + why();
    return false;
  }
  // For dir "out", substr(4) cuts "out/.vorda_lod-a1B2c3" to ".vorda_lod-a1B2c3", the name
  // relative to dir_fd_.
  work_ = work.substr(dir.size() + 1);
  work_fd_ = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (work_fd_ < 0) {
    error = work + ": cannot open: " + why();
    // work_fd_ is still negative here, so discard() would return early and leave the folder
    // behind.
    rmdir(work.c_str());
    return false;
  }
  return true;
}

int OutputFolder::create(const char* name, std::string& error) {
  // O_EXCL makes a second file of the same name fail. The caller must close the descriptor, as
  // none is kept here.
  const int fd = openat(work_fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) error = dir_ + "/" + name + ": cannot create: " + why();
  return fd;
}

bool OutputFolder::commit(std::string& error) {
  // The manifest last, so that it names files already in place.
  for (const char* name : {kPoints, kIds, kTileset})
    if (renameat(work_fd_, name, dir_fd_, name) != 0) {
      // committed_ stays false, so the destructor deletes whatever has not been moved yet.
      error = dir_ + "/" + name + ": cannot move into place: " + why();
      return false;
    }
  committed_ = true;
  unlinkat(dir_fd_, work_.c_str(), AT_REMOVEDIR);
  return true;
}

}  // namespace lodapp
