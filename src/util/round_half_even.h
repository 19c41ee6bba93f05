#pragma once
// Decimal rounding of the exact binary value of a double, an exact half going to the even digit.
// (Scaling first, as in std::round(x * 100) / 100, rounds twice and misses such halves.)

namespace tidelane::util {

// `value` rounded to `decimals` digits after the point (0 to 22), as the double nearest to the
// decimal result (exactly so while that result times 10^decimals stays below 2^53).
// Infinities and NaN come back unchanged.
double round_half_even(double value, int decimals);

}  // namespace tidelane::util
