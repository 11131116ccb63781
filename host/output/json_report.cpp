// --json: the whole summary as one JSON object on stdout, for programs that
// drive the demo. Doubles go out in their shortest form that reads back to
// the same bits.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "stages.hpp"

namespace demo {

void print_json(const Summary& s) {
  using json = nlohmann::ordered_json;  // keys in the order written
  // A table cell of -1 means "no such number": null here.
  auto cell = [](double v) { return v < 0 ? json(nullptr) : json(v); };
  auto count = [](double v) { return v < 0 ? json(nullptr) : json(static_cast<uint64_t>(v)); };

  json out;
  out["version"] = s.version;
  json input;
  input["path"] = s.source ? s.source->path() : "";
  input["format"] = s.source ? s.source->format_name() : "";
  input["records"] = s.source ? s.source->records() : 0;
  input["scans"] = s.source ? s.source->scans() : 0;
  input["crs"] = {{"epsg", s.epsg}, {"name", s.crs_name}};
  out["input"] = input;

  json stages = json::array();
  for (size_t i = 0; i < s.report->rows.size(); ++i) {
    const Row& r = s.report->rows[i];
    json notes = json::array();
    for (const Note& n : s.report->notes)
      if (n.row == i && !n.text_only) notes.push_back(n.text);
    stages.push_back({{"name", r.stage},
                      {"points_in", count(r.points_in)},
                      {"points_out", count(r.points_out)},
                      {"bytes_in", count(r.bytes_in)},
                      {"bytes_out", count(r.bytes_out)},
                      {"ratio", cell(r.ratio)},
                      {"max_error", cell(r.max_error)},
                      {"ms", r.seconds < 0 ? json(nullptr) : json(r.seconds * 1e3)},
                      {"result", r.result},
                      {"notes", notes}});
  }
  out["stages"] = stages;

  const Run& run = *s.run;
  out["e57"] = {{"packed", run.count},
                {"skipped", run.skipped},
                {"box", run.count ? json::array({run.box_min[0], run.box_min[1], run.box_min[2], run.box_max[0],
                                                 run.box_max[1], run.box_max[2]})
                                  : json(nullptr)}};
  // The box the quantized records count from: the run's, its maximum raised
  // to cover the encoder's rounding.
  double qmin[3], qmax[3];
  out["quantize_box"] = run.count && quantize_box(run, qmin, qmax)
                            ? json::array({qmin[0], qmin[1], qmin[2], qmax[0], qmax[1], qmax[2]})
                            : json(nullptr);
  if (!s.out_dir.empty()) out["output"] = {{"dir", s.out_dir}, {"files", s.out_files}};
  out["errors"] = s.report->errors;
  out["exit_status"] = s.exit_status;
  out["wall_ms"] = s.wall_ms;
  // Invalid UTF-8 in a path is replaced, not a reason to throw.
  const std::string text = out.dump(2, ' ', false, json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

}  // namespace demo
