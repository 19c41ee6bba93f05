#include "util/round_half_even.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tidelane::util {
namespace {
// 128 bits hold the exact product below; the compilers we build with (g++, clang, MinGW) have it.
__extension__ using Uint128 = unsigned __int128;
}  // namespace

double round_half_even(double value, int decimals) {
    if (decimals < 0 || decimals > 22) throw std::invalid_argument("round_half_even: decimals out of range");
    if (!std::isfinite(value) || value == 0.0) return value;

    // value = mantissa * 2^exponent exactly, with mantissa a 53-bit integer.
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    if (exponent >= 0) return value;  // a whole number already

    Uint128 power = 1;
    for (int i = 0; i < decimals; ++i) power *= 10;
    // value * 10^decimals = scaled / 2^shift; scaled < 2^53 * 10^22 < 2^127.
    const Uint128 scaled = static_cast<Uint128>(mantissa) * power;
    const int shift = -exponent;
    Uint128 quotient = 0;
    if (shift < 128) {
        quotient = scaled >> shift;
        const Uint128 remainder = scaled - (quotient << shift);
        const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    }
    // Both operands are exact, so the division gives the double nearest to the decimal result.
    const double rounded = static_cast<double>(quotient) / static_cast<double>(power);
    return std::signbit(value) ? -rounded : rounded;
}

}  // namespace tidelane::util
