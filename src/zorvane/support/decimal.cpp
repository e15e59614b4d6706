#include "zorvane/support/decimal.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

namespace zorvane {
namespace {

// Exponents beyond this are saturated: such a value is already far outside
// every range we compare with, and saturation keeps those comparisons right.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000'000'000LL;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string strip_leading_zeros(std::string digits) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  return digits;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return std::clamp<std::int64_t>(a + std::clamp<std::int64_t>(b, -kExponentLimit, kExponentLimit), -kExponentLimit,
                                  kExponentLimit);
}

// Schoolbook product of two digit strings.
std::string multiply_digits(const std::string& a, const std::string& b) {
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    }
  }
  for (std::size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  out.reserve(acc.size());
  for (int d : acc) out.push_back(static_cast<char>('0' + d));
  return strip_leading_zeros(std::move(out));
}

// Rounds coefficient to at most `precision` digits, half to even; the
// exponent grows by the number of digits dropped.
void round_half_even(std::string& coefficient, std::int64_t& exponent, int precision) {
  if (precision <= 0 || coefficient.size() <= static_cast<std::size_t>(precision)) return;
  const std::size_t drop = coefficient.size() - static_cast<std::size_t>(precision);
  const std::string kept = coefficient.substr(0, static_cast<std::size_t>(precision));
  const char first_dropped = coefficient[static_cast<std::size_t>(precision)];
  const bool rest_nonzero =
      coefficient.find_first_not_of('0', static_cast<std::size_t>(precision) + 1) != std::string::npos;
  bool round_up = first_dropped > '5' || (first_dropped == '5' && (rest_nonzero || (kept.back() - '0') % 2 == 1));
  std::string result = kept;
  exponent = saturating_add(exponent, static_cast<std::int64_t>(drop));
  if (round_up) {
    std::size_t k = result.size();
    while (k > 0) {
      --k;
      if (result[k] == '9') {
        result[k] = '0';
      } else {
        ++result[k];
        break;
      }
      if (k == 0) result.insert(result.begin(), '1');
    }
    if (result.size() > static_cast<std::size_t>(precision)) {
      result.pop_back();  // 99..9 rounded up to 100..0: one more zero goes
      exponent = saturating_add(exponent, 1);
    }
  }
  coefficient = std::move(result);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    d.negative_ = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  if (iequals(rest, "infinity") || iequals(rest, "inf")) {
    d.kind_ = Kind::infinity;
    return d;
  }
  if (iequals(rest, "nan")) {
    d.kind_ = Kind::nan;
    return d;
  }
  if (iequals(rest, "snan")) {
    d.kind_ = Kind::snan;
    return d;
  }

  std::string digits;
  std::int64_t fraction_digits = 0;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (seen_point) ++fraction_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i >= text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      exponent = exponent >= kExponentLimit / 10 ? kExponentLimit : exponent * 10 + (c - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  d.coefficient_ = strip_leading_zeros(std::move(digits));
  d.exponent_ = saturating_add(exponent, -fraction_digits);
  return d;
}

Decimal Decimal::from_int(std::int64_t value) {
  Decimal d;
  d.negative_ = value < 0;
  // Through unsigned so that the most negative value has a magnitude too.
  const std::uint64_t magnitude = d.negative_ ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  d.coefficient_ = std::to_string(magnitude);
  return d;
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  const bool a_zero = a.is_zero();
  const bool b_zero = b.is_zero();
  if (a_zero && b_zero) return 0;
  if (a_zero) return b.negative_ ? 1 : -1;
  if (b_zero) return a.negative_ ? -1 : 1;
  if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;

  int magnitude;
  const std::int64_t a_adjusted = a.exponent_ + static_cast<std::int64_t>(a.coefficient_.size()) - 1;
  const std::int64_t b_adjusted = b.exponent_ + static_cast<std::int64_t>(b.coefficient_.size()) - 1;
  if (a_adjusted != b_adjusted) {
    magnitude = a_adjusted < b_adjusted ? -1 : 1;
  } else {
    std::string x = a.coefficient_;
    std::string y = b.coefficient_;
    const std::size_t width = std::max(x.size(), y.size());
    x.append(width - x.size(), '0');
    y.append(width - y.size(), '0');
    magnitude = x < y ? -1 : (x > y ? 1 : 0);
  }
  return a.negative_ ? -magnitude : magnitude;
}

bool Decimal::is_integral() const {
  if (!is_finite()) return false;
  if (exponent_ >= 0 || is_zero()) return true;
  const auto fraction = static_cast<std::uint64_t>(-exponent_);
  if (fraction >= coefficient_.size()) return false;
  return coefficient_.find_first_not_of('0', coefficient_.size() - fraction) == std::string::npos;
}

std::optional<std::int64_t> Decimal::to_int64_truncated() const {
  if (!is_finite()) return std::nullopt;
  std::string digits;
  if (exponent_ >= 0) {
    if (is_zero()) return 0;
    if (static_cast<std::uint64_t>(exponent_) + coefficient_.size() > 19) return std::nullopt;
    digits = coefficient_ + std::string(static_cast<std::size_t>(exponent_), '0');
  } else {
    const auto fraction = static_cast<std::uint64_t>(-exponent_);
    if (fraction >= coefficient_.size()) return 0;
    digits = coefficient_.substr(0, coefficient_.size() - fraction);
  }
  if (digits.size() > 19) return std::nullopt;
  const std::uint64_t magnitude = std::stoull(digits);
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative_) {
    if (magnitude > limit + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Decimal Decimal::multiply(const Decimal& a, const Decimal& b, int precision) {
  Decimal d;
  d.negative_ = a.negative_ != b.negative_;
  d.coefficient_ = multiply_digits(a.coefficient_, b.coefficient_);
  d.exponent_ = saturating_add(a.exponent_, b.exponent_);
  round_half_even(d.coefficient_, d.exponent_, precision);
  return d;
}

Decimal Decimal::reduced(int precision) const {
  Decimal d = *this;
  if (!is_finite()) return d;
  if (d.is_zero()) {
    d.exponent_ = 0;
    return d;
  }
  round_half_even(d.coefficient_, d.exponent_, precision);
  const auto last = d.coefficient_.find_last_not_of('0');
  const std::size_t zeros = d.coefficient_.size() - 1 - last;
  d.coefficient_.erase(last + 1);
  d.exponent_ = saturating_add(d.exponent_, static_cast<std::int64_t>(zeros));
  return d;
}

std::string Decimal::to_standard_string() const {
  std::string out = negative_ ? "-" : "";
  switch (kind_) {
    case Kind::infinity: return out + "Infinity";
    case Kind::nan: return out + "NaN";
    case Kind::snan: return out + "sNaN";
    case Kind::finite: break;
  }
  const auto len = static_cast<std::int64_t>(coefficient_.size());
  const std::int64_t adjusted = exponent_ + len - 1;
  if (exponent_ <= 0 && adjusted >= -6) return out + to_plain_string().substr(negative_ ? 1 : 0);
  out.push_back(coefficient_[0]);
  if (len > 1) {
    out.push_back('.');
    out.append(coefficient_, 1, std::string::npos);
  }
  out += adjusted >= 0 ? "E+" : "E";
  out += std::to_string(adjusted);
  return out;
}

std::string Decimal::to_plain_string() const {
  if (!is_finite()) return to_standard_string();
  std::string out = negative_ ? "-" : "";
  if (exponent_ >= 0) {
    out += coefficient_;
    if (!is_zero()) out.append(static_cast<std::size_t>(exponent_), '0');
    return out;
  }
  const auto len = static_cast<std::int64_t>(coefficient_.size());
  const std::int64_t point = len + exponent_;  // digits before the point
  if (point > 0) {
    out.append(coefficient_, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(coefficient_, static_cast<std::size_t>(point), std::string::npos);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += coefficient_;
  }
  return out;
}

std::uint64_t Decimal::plain_digit_count() const {
  const auto len = static_cast<std::uint64_t>(coefficient_.size());
  if (exponent_ >= 0) return is_zero() ? 1 : len + static_cast<std::uint64_t>(exponent_);
  // "0." and leading zeros when the point lies before the first digit.
  return std::max(len, 1 + static_cast<std::uint64_t>(-exponent_));
}

}  // namespace zorvane
