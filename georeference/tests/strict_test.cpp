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
      {9, 0, StrictForm::CandidateCheck}, {9, 1, StrictForm::CandidateCheck},
      {9, 2, StrictForm::OnlyBestOption}, {9, 5, StrictForm::OnlyBestOption},
      {10, 0, StrictForm::OnlyBestOption},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(vorda::georeference::strict_form_for(c.major, c.minor), c.form)
        << c.major << "." << c.minor;
  }
  const PJ_INFO info = proj_info();
  EXPECT_EQ(vorda::georeference::strict_form(),
            vorda::georeference::strict_form_for(info.major, info.minor));
}

// A context set up as vg_create sets it up, with the two CRSs of a pair.
struct Pair {
  PJ_CONTEXT *ctx = nullptr;
  PJ *source = nullptr, *target = nullptr;
  Pair(const std::string &dir, const char *a, const char *b) {
    ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    const char *paths[1] = {dir.c_str()};
    proj_context_set_search_paths(ctx, 1, paths);
    proj_context_set_enable_network(ctx, 0);
    proj_grid_cache_set_enable(ctx, 0);
    source = proj_create(ctx, a);
    target = proj_create(ctx, b);
  }
  ~Pair() {
    proj_destroy(source);
    proj_destroy(target);
    proj_context_destroy(ctx);
  }
  bool strict(StrictForm form) const {
    PJ *op = vorda::georeference::strict_crs_to_crs(ctx, source, target, form);
    proj_destroy(op);
    return op != nullptr;
  }
};

// Catches a form that lets a ballpark operation, or a best operation whose
// grid is missing, through, or that refuses plain conversions. On PROJ
// before 9.2 the option form must fail outright (that release refuses the
// option), which is why the candidate check exists.
TEST(Strict, BothFormsRefuseWhatIsNotStrict) {
  const PJ_INFO info = proj_info();
  const bool option_known = vorda::georeference::strict_form_for(info.major, info.minor) ==
                            StrictForm::OnlyBestOption;
  struct Case {
    const char *source, *target;
    bool strict;
  } cases[] = {
      {"EPSG:4326", "EPSG:32632", true},   // conversion
      {"EPSG:4936", "EPSG:4979", true},    // null transformations only
      {"EPSG:4326", "EPSG:4128", false},   // ballpark only
      {"EPSG:4326", "EPSG:27700", false},  // best needs OSTN15, absent
      {"EPSG:4272", "EPSG:4167", false},   // best needs the NZGD2000 grid, absent
  };
  for (const Case &c : cases) {
    const Pair pair(vgtest::db_only_dir(), c.source, c.target);
    ASSERT_TRUE(pair.source && pair.target);
    EXPECT_EQ(pair.strict(StrictForm::CandidateCheck), c.strict) << c.source << " " << c.target;
    EXPECT_EQ(pair.strict(StrictForm::OnlyBestOption), option_known && c.strict)
        << c.source << " " << c.target;
  }
}

// Catches the candidate check refusing a pair whose best grid is present.
TEST(Strict, CandidateCheckAcceptsWhenTheGridIsPresent) {
  if (!vgtest::proj_data_has("nzgd2kgrid0005.gsb")) GTEST_SKIP() << "no NZGD2000 grid installed";
  const Pair pair(vgtest::make_dir("nz", {"proj.db", "nzgd2kgrid0005.gsb"}), "EPSG:4272",
                  "EPSG:4167");
  EXPECT_TRUE(pair.strict(StrictForm::CandidateCheck));
}

}  // namespace
