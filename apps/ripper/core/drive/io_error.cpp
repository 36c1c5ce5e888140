#include "apps/ripper/core/drive/io_error.h"

#include <cstring>

#include <fmt/format.h>

namespace sonvella::ripper {

IoError IoError::from_os(int code) {
  IoError error;
  error.kind = IoErrorKind::os;
  error.os_code = code;
  return error;
}

IoError IoError::fixed(IoErrorKind kind, std::string message) {
  IoError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

std::string IoError::text() const {
  if (kind != IoErrorKind::os) return message;
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in buffer.
  const char* system_message = strerror_r(os_code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", system_message, os_code);
}

}  // namespace sonvella::ripper
