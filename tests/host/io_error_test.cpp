#include "io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zra {
namespace {

TEST(IoError, DescribesEachKindOfFailure) {
  EXPECT_EQ(IoError::os(ENOENT).describe(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::os(EACCES).describe(), "Permission denied (os error 13)");
  EXPECT_EQ(IoError::unexpected_eof().describe(), "failed to fill whole buffer");
  EXPECT_EQ(IoError::write_zero().describe(), "failed to write whole buffer");
  EXPECT_EQ(IoError::not_regular_file().describe(), "not a regular file");
}

TEST(IoError, TakesTheLastSystemError) {
  errno = ENOSPC;
  EXPECT_EQ(IoError::last_os_error().describe(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace zra
