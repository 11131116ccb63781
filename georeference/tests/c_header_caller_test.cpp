#include <gtest/gtest.h>

extern "C" int vg_c_header_calls(void);

// Catches a header that does not compile or link from C.
TEST(CHeader, ExportsWorkFromC) { EXPECT_EQ(vg_c_header_calls(), 1); }
