#include "inputs.hpp"

#include "stages.hpp"

namespace lodapp {
namespace {

class Chain final : public lod::RecordInput {
 public:
  explicit Chain(std::vector<std::unique_ptr<demo::RecordSource>> sources) : sources_(std::move(sources)) {}

  size_t read(uint8_t* out, size_t max) override {
    while (at_ < sources_.size()) {
      demo::RecordSource& s = *sources_[at_];
      const size_t n = s.read(out, max);
      if (n > 0) return n;
      if (!s.error().empty()) {
        error_ = s.error();
        return 0;
      }
      ++at_;
    }
    return 0;
  }
  std::string error() const override { return error_; }
  double progress() const override {
    if (sources_.empty()) return 1;
    const double within = at_ < sources_.size() ? sources_[at_]->progress() : 0;
    return (static_cast<double>(at_) + within) / static_cast<double>(sources_.size());
  }

 private:
  std::vector<std::unique_ptr<demo::RecordSource>> sources_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<lod::RecordInput> open_inputs(const std::vector<std::string>& paths, Format format, InputFacts&,
                                              std::string& error) {
  std::vector<std::unique_ptr<demo::RecordSource>> sources;
  for (const std::string& path : paths) {
    if (format == Format::las) {
      error = path + ": LAS files are not read by this build";
      return nullptr;
    }
    const demo::FileFormat f = format == Format::raw    ? demo::FileFormat::raw
                               : format == Format::text ? demo::FileFormat::text
                               : format == Format::e57  ? demo::FileFormat::e57
                                                        : demo::FileFormat::automatic;
    auto source = demo::open_file(path, f, error);
    if (!source) return nullptr;
    sources.push_back(std::move(source));
  }
  return std::make_unique<Chain>(std::move(sources));
}

}  // namespace lodapp
