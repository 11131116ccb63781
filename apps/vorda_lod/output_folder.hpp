// The output folder. A folder is vorda_lod's own only through its manifest,
// tileset.json, whose first line names the tool; every file goes into a
// private folder inside it, opened so that no planted link is followed, and
// is renamed into place when the run has succeeded.
#pragma once

#include <string>

namespace lodapp {

constexpr char kTileset[] = "tileset.json", kPoints[] = "points.bin", kIds[] = "ids.bin";

class OutputFolder {
 public:
  ~OutputFolder();
  // Makes the folder (and its parents) or accepts an empty one or one the
  // tool wrote; then makes the private folder. Empty error on success.
  bool open(const std::string& dir, std::string& error);
  // A new file in the private folder.
  int create(const char* name, std::string& error);
  // Renames the files into the folder, the manifest last, and removes the
  // private folder.
  bool commit(std::string& error);
  const std::string& dir() const { return dir_; }

 private:
  void discard();
  std::string dir_, work_;
  int dir_fd_ = -1, work_fd_ = -1;
  bool committed_ = false;
};

// The manifest's first line: how the tool knows its folders.
constexpr char kManifestHead[] = "{\"format\": \"vorda tileset\", \"generator\": \"vorda_lod\",";

}  // namespace lodapp
