// The program's exceptions. Messages are the texts the reader shows to the user,
// UTF-8 by rule (a book's GBK text quoted in one is converted first).
#pragma once

#include <stdexcept>
#include <string>

namespace ebook {

// The general base of the reader's own errors.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, created, read or written.
class FileError : public Exception {
 public:
  using Exception::Exception;
  static FileError CannotOpen(const std::string& path) { return FileError("Cannot open file " + path); }
  static FileError CannotCreate(const std::string& path) { return FileError("Cannot create file " + path); }
  static FileError ReadError() { return FileError("Stream read error"); }
  static FileError WriteError() { return FileError("Stream write error"); }
};

class EZLibError : public Exception {
 public:
  using Exception::Exception;
};

// Stored entry data that cannot be inflated; the message is zlib's text.
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

// A text that is not a valid integer ("'%s' 不是有效的整数值").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ebook
