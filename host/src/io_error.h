// An input or output failure, told the same way in every command's error answer.
#pragma once

#include <string>

namespace zra {

class IoError {
 public:
  static IoError os(int code) { return IoError(Kind::Os, code); }
  // A read met the end of the file before it had every byte it asked for.
  static IoError unexpected_eof() { return IoError(Kind::UnexpectedEof, 0); }
  // A write could make no further progress.
  static IoError write_zero() { return IoError(Kind::WriteZero, 0); }
  // A path that names a FIFO, a device or a socket where a file was to be read.
  static IoError not_regular_file() { return IoError(Kind::NotRegularFile, 0); }
  // The error of the last failed system call on this thread.
  static IoError last_os_error();
  // The system's error for memory that cannot be had.
  static IoError out_of_memory();

  // "<the system's message> (os error N)", "failed to fill whole buffer",
  // "failed to write whole buffer" or "not a regular file".
  std::string describe() const;

 private:
  enum class Kind { Os, UnexpectedEof, WriteZero, NotRegularFile };
  IoError(Kind kind, int code) : kind_(kind), code_(code) {}
  Kind kind_;
  int code_;
};

}  // namespace zra
