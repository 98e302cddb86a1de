/*
 * Checks the texts IoError::describe gives. The fixed kinds (early end, short write, not a regular
 * file) have fixed English words. A system error is the platform's own message followed by " (os
 * error N)", and out_of_memory reads the same as the system error for the platform's out-of-memory
 * code.
 */
#include "io_error.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/platform.h"
#include "system.h"

namespace zra {
namespace {

TEST(IoError, DescribesEachKindOfFailure) {
  EXPECT_EQ(IoError::unexpected_eof().describe(), "failed to fill whole buffer");
  EXPECT_EQ(IoError::write_zero().describe(), "failed to write whole buffer");
  EXPECT_EQ(IoError::not_regular_file().describe(), "not a regular file");
}

TEST(IoError, SystemErrorsAreTheSystemsTextAndTheCode) {
  for (int code : {forge::kFileNotFound, forge::kFolderNotFound, forge::kAccessDenied,
                   forge::kFileExists, platform::out_of_memory_error()}) {
    const std::string text = IoError::os(code).describe();
    const std::string message = platform::os_error_message(code);
    EXPECT_EQ(text, message + " (os error " + std::to_string(code) + ")");
    // One line of the system's words, whatever their language.
    EXPECT_TRUE(std::regex_match(message, std::regex("[^\r\n]*[^\r\n ]"))) << '"' << message << '"';
  }
  EXPECT_EQ(IoError::out_of_memory().describe(), IoError::os(platform::out_of_memory_error()).describe());
}

}  // namespace
}  // namespace zra
