// Runs the checks compiled as C against the public header.
#include <gtest/gtest.h>

extern "C" int voq_test_c_api(void);

namespace {

// Catches a header that only compiles as C++ or declares the exports wrongly
// for a C caller; a non-zero result is the line of the failed check.
TEST(EncodeFromC, HeaderAndExportsWork) { EXPECT_EQ(voq_test_c_api(), 0); }

}  // namespace
