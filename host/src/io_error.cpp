/*
 * Turns the platform layer's last error or out-of-memory code into an IoError, and renders each
 * kind as the text that error answers carry.
 */
#include "io_error.h"

#include "platform/platform.h"

namespace zra {

IoError IoError::last_os_error() { return os(platform::last_os_error()); }

IoError IoError::out_of_memory() { return os(platform::out_of_memory_error()); }

std::string IoError::describe() const {
  switch (kind_) {
    case Kind::UnexpectedEof:
      return "failed to fill whole buffer";
    case Kind::WriteZero:
      return "failed to write whole buffer";
    case Kind::NotRegularFile:
      return "not a regular file";
    case Kind::Os:
      break;
  }
  // Only the Os kind reaches this line, giving the system's message followed by, for code 2, "(os
  // error 2)".
  return platform::os_error_message(code_) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace zra
