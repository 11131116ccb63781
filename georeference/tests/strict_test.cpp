// The strict operation in both forms: PROJ's ONLY_BEST option (9.2 and
// newer) and the library's own candidate check (9.0, 9.1).
#include <string>

#include <gtest/gtest.h>

#include "create.hpp"
#include "strict.hpp"
#include "test_support.hpp"
#include "transform.hpp"

namespace {

using vorda::georeference::StrictForm;

// Catches the release boundary being misplaced: only 9.2 and later know
// ONLY_BEST.
TEST(Strict, FormFollowsTheProjRelease) {
  struct Case {
    int major, minor;
    StrictForm form;
  } cases[] = {
      {9, 0, StrictForm::CandidateCheck}, {9, 1, StrictForm::CandidateCheck},  {9, 2, StrictForm::OnlyBestOption},
      {9, 5, StrictForm::OnlyBestOption}, {10, 0, StrictForm::OnlyBestOption},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorda::georeference::strict_form_for(c.major, c.minor), c.form) << c.major << "." << c.minor;
  }
  const PJ_INFO info = proj_info();
  EXPECT_EQ(vorda::georeference::strict_form(), vorda::georeference::strict_form_for(info.major, info.minor));
}

// A context set up as vg_create sets it up, with the two CRSs of a pair,
// normalized as the handle keeps them.
struct Pair {
  PJ_CONTEXT* ctx = nullptr;
  PJ *source = nullptr, *target = nullptr;
  Pair(const std::string& dir, const char* a, const char* b) {
    ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    proj_log_func(ctx, nullptr, [](void*, int, const char*) {});
    const char* paths[1] = {dir.c_str()};
    proj_context_set_search_paths(ctx, 1, paths);
    proj_context_set_enable_network(ctx, 0);
    proj_grid_cache_set_enable(ctx, 0);
    source = normalized(proj_create(ctx, a));
    target = normalized(proj_create(ctx, b));
  }
  ~Pair() {
    proj_destroy(source);
    proj_destroy(target);
    proj_context_destroy(ctx);
  }
  PJ* normalized(PJ* object) const {
    if (object == nullptr) return nullptr;
    PJ* result = proj_normalize_for_visualization(ctx, object);
    proj_destroy(object);
    return result;
  }
  enum Outcome { none, single, per_point };
  Outcome decide(StrictForm form) const {
    vorda::georeference::StrictChoice choice = vorda::georeference::strict_operations(ctx, source, target, form);
    const Outcome outcome = choice.candidates.count > 0 ? per_point : choice.op != nullptr ? single : none;
    vorda::georeference::release_candidates(choice.candidates);
    proj_destroy(choice.op);
    return outcome;
  }
};

// Catches creation decisions that differ from ONLY_BEST's: a ballpark-only
// pair or a lone candidate without its grid let through, a geocentric end
// restricted to the first candidate, or a pair refused because some
// candidate (not all) lacks its grid. On PROJ before 9.2 the option form
// must fail outright (that release refuses the option), which is why the
// candidate check exists.
TEST(Strict, CreationDecisions) {
  const PJ_INFO info = proj_info();
  const bool option_known = vorda::georeference::strict_form_for(info.major, info.minor) == StrictForm::OnlyBestOption;
  using Outcome = Pair::Outcome;
  struct Case {
    const char *source, *target;
    const std::string& dir;
    Outcome outcome;
  } cases[] = {
      {"EPSG:4326", "EPSG:32632", vgtest::db_only_dir(), Outcome::single},  // conversion
      {"EPSG:4936", "EPSG:4979", vgtest::db_only_dir(), Outcome::single},   // null transformation
      {"EPSG:4326", "EPSG:4128", vgtest::db_only_dir(), Outcome::none},     // ballpark only
      // One candidate, needing the EGM96 grid: refused without it.
      {"EPSG:4979", "EPSG:9707", vgtest::db_only_dir(), Outcome::none},
      {"EPSG:4979", "EPSG:9707", vgtest::full_dir(), Outcome::single},
      // The best (OSTN15) lacks its grid, the others need none: chosen per
      // point, from a geocentric end too.
      {"EPSG:4326", "EPSG:27700", vgtest::db_only_dir(), Outcome::per_point},
      {"EPSG:4978", "EPSG:27700", vgtest::db_only_dir(), Outcome::per_point},
      {"EPSG:4978", "EPSG:26710", vgtest::db_only_dir(), Outcome::per_point},
      {"EPSG:4272", "EPSG:4167", vgtest::db_only_dir(), Outcome::per_point},
      {"EPSG:3577", "EPSG:4326", vgtest::db_only_dir(), Outcome::per_point},
      // Every NAD27 -> NAD83 candidate needs a grid: listed again without
      // them, the paths through WGS 84 come up.
      {"EPSG:4267", "EPSG:4269", vgtest::db_only_dir(), Outcome::per_point},
  };
  for (const Case& c : cases) {
    const Pair pair(c.dir, c.source, c.target);
    ASSERT_TRUE(pair.source && pair.target);
    EXPECT_EQ(pair.decide(StrictForm::CandidateCheck), c.outcome) << c.source << " " << c.target;
    if (!option_known) {
      EXPECT_EQ(pair.decide(StrictForm::OnlyBestOption), Outcome::none) << c.source << " " << c.target;
    } else {
      EXPECT_EQ(pair.decide(StrictForm::OnlyBestOption) != Outcome::none, c.outcome != Outcome::none)
          << c.source << " " << c.target;
    }
  }
}

}  // namespace
