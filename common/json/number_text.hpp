#pragma once
// Shortest decimal text of floating-point values: the fewest digits that read back as the
// same value, in plain notation for moderate exponents ("1.0", "0.001", "123456.0") and
// scientific notation otherwise ("1e20", "1.5e-7").

#include <string>

namespace vd::json {

void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
std::string format_f64(double v);
std::string format_f32(float v);

}  // namespace vd::json
