// The I/O error of the drive layer: an operating-system error code, or a fixed kind with a fixed message.
// A table-of-contents reply that arrived but cannot be used travels as an "invalid data" error with its TocError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvella::ripper {

// Defined with its values in toc.h; declared here so an error can carry one.
enum class TocError : std::uint8_t;

enum class IoErrorKind : std::uint8_t {
  os,              // the operating system's error code
  not_found,
  invalid_input,
  unexpected_eof,
  invalid_data,
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  int os_code = 0;          // set for IoErrorKind::os
  std::string message;      // the fixed message of the other kinds
  std::optional<TocError> toc_error;

  static IoError from_os(int code);
  static IoError fixed(IoErrorKind kind, std::string message);

  // The sentence shown to the user: "<system message> (os error N)" or the fixed message.
  std::string text() const;
};

}  // namespace sonvella::ripper
