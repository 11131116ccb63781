// The failure text: message, ": " and PROJ's text, snprintf-truncated.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "error_text.hpp"
#include "transform.hpp"

namespace {

using vorda::georeference::fail;

// Catches the PROJ part missing, appended without an error, or the buffer
// rules broken when both parts are present.
TEST(ErrorText, MessageThenProjTextWhenTheContextHasOne) {
  Transform handle;
  handle.ctx = proj_context_create();
  ASSERT_NE(handle.ctx, nullptr);
  proj_log_level(handle.ctx, PJ_LOG_NONE);
  char text[64];

  fail(&handle, text, sizeof text, "Message");
  EXPECT_STREQ(text, "Message");  // a fresh context has no error
  fail(nullptr, text, sizeof text, "Alone");
  EXPECT_STREQ(text, "Alone");

  EXPECT_EQ(proj_create(handle.ctx, "+proj=no_such_projection"), nullptr);
  const int number = proj_context_errno(handle.ctx);
  ASSERT_NE(number, 0);
  const std::string proj_text = proj_context_errno_string(handle.ctx, number);
  fail(&handle, text, sizeof text, "Message");
  EXPECT_EQ(std::string(text), "Message: " + proj_text);

  // Truncation keeps the prefix and the NUL; sizes 0 and below write nothing.
  char small[10];
  std::memset(small, '#', sizeof small);
  fail(&handle, small, 9, "Message");
  EXPECT_STREQ(small, "Message:");
  EXPECT_EQ(small[9], '#');
  std::memset(small, '#', sizeof small);
  fail(&handle, small, 1, "Message");
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[1], '#');
  std::memset(small, '#', sizeof small);
  fail(&handle, small, 0, "Message");
  fail(&handle, small, -1, "Message");
  fail(&handle, nullptr, 10, "Message");
  EXPECT_EQ(small[0], '#');

  proj_context_destroy(handle.ctx);
}

}  // namespace
