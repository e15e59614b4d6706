#pragma once
// An exact decimal number: sign, coefficient digits and a power-of-ten
// exponent, with the special values of the General Decimal Arithmetic
// syntax. Parsing and comparisons are exact; only products are rounded, to
// the precision the caller asks for, half to even.
//
// Written here because no General Decimal Arithmetic library is packaged
// for Debian 12 and the multiplier rules need only these few operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

class Decimal {
 public:
  enum class Kind { finite, infinity, nan, snan };

  // Zero.
  Decimal() = default;

  // Reads a decimal number string: optional sign, digits with at most one
  // point (at least one digit), optional exponent (e or E, optional sign,
  // digits); or, in any letter case with an optional sign, "Infinity",
  // "Inf", "NaN" or "sNaN". No white space. None for any other text.
  static std::optional<Decimal> parse(std::string_view text);

  static Decimal from_int(std::int64_t value);

  Kind kind() const noexcept { return kind_; }
  bool is_finite() const noexcept { return kind_ == Kind::finite; }
  bool is_negative() const noexcept { return negative_; }
  bool is_zero() const noexcept { return is_finite() && coefficient_ == "0"; }
  // Coefficient digits without leading zeros ("0" for zero) and exponent.
  const std::string& coefficient() const noexcept { return coefficient_; }
  std::int64_t exponent() const noexcept { return exponent_; }

  // Exact numeric comparison of two finite values: -1, 0 or 1.
  static int compare(const Decimal& a, const Decimal& b);

  // True when the finite value has no non-zero fraction digits.
  bool is_integral() const;
  // The finite value truncated toward zero, when it fits in 64 bits.
  std::optional<std::int64_t> to_int64_truncated() const;

  // Product of two finite values rounded to `precision` significant digits,
  // half to even.
  static Decimal multiply(const Decimal& a, const Decimal& b, int precision);

  // Trailing zeros of the coefficient dropped after rounding to `precision`
  // significant digits, half to even (the value is unchanged but for that
  // rounding).
  Decimal reduced(int precision) const;

  // Standard (scientific) notation: "1.50", "1E+2", "1E-7", "-0", "Infinity".
  std::string to_standard_string() const;
  // Plain notation without exponent: "100", "0.0000001", "1.50".
  std::string to_plain_string() const;
  // How many digits to_plain_string would write for a finite value, found
  // without writing them: an exponent near its limit gives about 10^18.
  std::uint64_t plain_digit_count() const;

  // Same sign, digits and exponent (not numeric equality).
  friend bool operator==(const Decimal&, const Decimal&) = default;

 private:
  Kind kind_ = Kind::finite;
  bool negative_ = false;
  std::string coefficient_ = "0";
  std::int64_t exponent_ = 0;
};

}  // namespace zorvane
