// The input files as one cloud: E57Records from each file in turn, their
// record numbers running on from one file to the next.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lod_build.hpp"

namespace lodapp {

enum class Format { automatic, raw, text, e57, las };

struct InputFacts {
  int epsg = 0;  // a CRS an input names (LAS), 0 when none does
};

// Opens every file before any is read, so that a bad one stops the run at
// once. Null and `error` set when one cannot be used.
std::unique_ptr<lod::RecordInput> open_inputs(const std::vector<std::string>& paths, Format format, InputFacts& facts,
                                              std::string& error);

}  // namespace lodapp
