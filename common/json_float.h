// The one writer of floating-point numbers in the program's JSON: the shortest decimal that reads
// back as the same value (std::to_chars gives the digits), whole values with a trailing ".0",
// plain notation from 1e-5 up to below 1e16 and exponent notation outside it ("1e16", "1.5e-7":
// lower-case e, no plus sign, no leading zeros), NaN and the infinities as null.
#pragma once
#include <string>

namespace sonvella {

// Append the JSON form of `value` to `out`. Pure; any thread. The float overload gives the
// shortest digits that read back as the same 32-bit float.
void append_json_float(std::string& out, double value);
void append_json_float(std::string& out, float value);

std::string json_float(double value);
std::string json_float(float value);

}  // namespace sonvella
