// vorda_demo: an example host for the Vorda libraries.
//
//   vorda_demo [point_count]     a synthetic run (default 4,000,000 points)
#include <cstdio>
#include <cstdlib>

#include "stages.hpp"

int main(int argc, char** argv) {
  uint64_t count = 4000000;
  if (argc > 1) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || n == 0 || n > (1ull << 32)) {
      std::fprintf(stderr, "usage: %s [point_count]\n", argv[0]);
      return 2;
    }
    count = n;
  }
  const demo::Run run = demo::synthetic_run(count, 42);
  std::printf("run: %llu synthetic points\n", static_cast<unsigned long long>(run.count));
  if (!demo::split_stage(run)) return 1;
  return 0;
}
