#include "util/round_half_even.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tidelane::util {

double round_half_even(double value, int decimals) {
    if (decimals < 0 || decimals > 22) throw std::invalid_argument("round_half_even: decimals out of range");
    if (!std::isfinite(value) || value == 0.0) return value;

    // value = mantissa * 2^exponent exactly, with mantissa a 53-bit integer.
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    if (exponent >= 0) return value;  // a whole number already

    unsigned __int128 power = 1;
    for (int i = 0; i < decimals; ++i) power *= 10;
    // value * 10^decimals = scaled / 2^shift; scaled < 2^53 * 10^22 < 2^127.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * power;
    const int shift = -exponent;
    unsigned __int128 quotient = 0;
    if (shift < 128) {
        quotient = scaled >> shift;
        const unsigned __int128 remainder = scaled - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    }
    // Both operands are exact, so the division gives the double nearest to the decimal result.
    const double rounded = static_cast<double>(quotient) / static_cast<double>(power);
    return std::signbit(value) ? -rounded : rounded;
}

}  // namespace tidelane::util
