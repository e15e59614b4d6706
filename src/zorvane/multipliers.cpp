#include "zorvane/multipliers.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"
#include "zorvane/support/utf8.hpp"

namespace zorvane {
namespace {

constexpr int kPrecision = 28;
constexpr std::uint64_t kMaxPlainDigits = 64;

const Decimal& hundred() {
  static const Decimal value = Decimal::from_int(100);
  return value;
}

// The value's numeric text, or none for values that have none (null, arrays,
// objects). Booleans are answered before this is asked.
std::optional<std::string> numeric_text(const MultiplierInput::Value& value) {
  struct Visitor {
    std::optional<std::string> operator()(const std::string& s) const { return s; }
    std::optional<std::string> operator()(const Decimal& d) const { return d.to_standard_string(); }
    std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
    std::optional<std::string> operator()(double d) const { return text::python_float_repr(d); }
    std::optional<std::string> operator()(bool) const { return std::nullopt; }
    std::optional<std::string> operator()(const json::Value& j) const {
      if (j.is_string()) return j.get<std::string>();
      return json::number_text(j);
    }
  };
  return std::visit(Visitor{}, value);
}

bool is_boolean(const MultiplierInput::Value& value) {
  if (std::holds_alternative<bool>(value)) return true;
  const auto* j = std::get_if<json::Value>(&value);
  return j && j->is_boolean();
}

}  // namespace

Decimal parse_multiplier(const MultiplierInput& input) {
  const auto& value = input.value();
  if (is_boolean(value)) throw ValueError(MULTIPLIER_RANGE_MESSAGE);

  const std::optional<std::string> raw = numeric_text(value);
  // Text that is not UTF-8 cannot be a number either.
  if (!raw || utf8::first_invalid_byte(*raw)) throw ValueError(MULTIPLIER_FORMAT_MESSAGE);
  std::string candidate = text::trim(*raw);
  std::replace(candidate.begin(), candidate.end(), ',', '.');

  const std::optional<Decimal> m = Decimal::parse(candidate);
  if (!m) throw ValueError(MULTIPLIER_FORMAT_MESSAGE);
  // The saved form is plain notation: a value whose plain form is absurdly
  // long (1e-999999999999999999) could not even be written out.
  if (m->is_finite() && m->plain_digit_count() > kMaxPlainDigits) throw ValueError(MULTIPLIER_FORMAT_MESSAGE);
  if (!m->is_finite() || Decimal::compare(*m, Decimal()) <= 0 || Decimal::compare(*m, hundred()) > 0)
    throw ValueError(MULTIPLIER_RANGE_MESSAGE);
  return *m;
}

SavedMultiplier saved_multiplier(const MultiplierInput& value) {
  const Decimal m = parse_multiplier(value);
  if (m.is_integral()) return *m.to_int64_truncated();  // 0 < m <= 100 always fits
  return m.reduced(kPrecision).to_plain_string();
}

std::optional<std::int64_t> QuantityInput::integer() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  if (const auto* j = std::get_if<json::Value>(&value_)) {
    if (j->is_number_unsigned()) {
      if (j->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(j->get<std::uint64_t>());
    } else if (j->is_number_integer()) {
      return j->get<std::int64_t>();
    }
  }
  return std::nullopt;
}

std::int64_t scaled_contracts(const QuantityInput& quantity, const MultiplierInput& multiplier) {
  const std::optional<std::int64_t> contracts = quantity.integer();
  if (!contracts) throw ValueError(QUANTITY_NOT_INTEGER_MESSAGE);

  const Decimal m = parse_multiplier(multiplier);
  const Decimal product = Decimal::multiply(Decimal::from_int(*contracts), m, kPrecision);
  const std::optional<std::int64_t> scaled = product.to_int64_truncated();
  if (!scaled) throw ValueError("Quantidade de contratos fora do limite");
  return *scaled;
}

}  // namespace zorvane
