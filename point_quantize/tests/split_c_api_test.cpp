#include <gtest/gtest.h>

extern "C" int split_c_api_smoke(void);

// Catches a header that does not compile or link from C.
TEST(SplitCApi, HeaderWorksFromC) { EXPECT_EQ(split_c_api_smoke(), 0); }
