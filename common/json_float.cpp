/*
 * Writes a float or double as JSON text in two steps: std::to_chars puts the shortest scientific
 * form into a stack buffer, then append_formatted takes it apart into sign, digits and exponent
 * and lays the digits out anew. The public overloads share one template, so the digits are found
 * in the argument's own width and 0.1f comes out as 0.1.
 */
#include "common/json_float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sonvella {
namespace {

// `scientific` is to_chars' shortest scientific form: "-d.ddde+XX" or "de-XX".
void append_formatted(std::string& out, std::string_view scientific) {
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  // atoi takes the sign and the padding zero of the exponent, so "+07" gives 7.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  // The sign is already written here, so negative zero comes out as "-0.0".
  if (digits == "0") {
    out += "0.0";
    return;
  }
  if (exponent < -5 || exponent >= 16) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // 1.5e-03 has digits "15" and exponent -3: two zeros go in, giving 0.0015.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // Digits before the point: 1.5e+03 has whole = 4 and is padded to 1500.0, while 1.2345e+02 has
  // whole = 3 and splits into 123.45.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
}

template <class Float>
void append_float(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  append_formatted(out, std::string_view(buffer, result.ptr));
}

}  // namespace

void append_json_float(std::string& out, double value) { append_float(out, value); }
void append_json_float(std::string& out, float value) { append_float(out, value); }

std::string json_float(double value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

std::string json_float(float value) {
  std::string out;
  append_json_float(out, value);
  return out;
}

}  // namespace sonvella
