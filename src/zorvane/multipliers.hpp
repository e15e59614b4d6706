#pragma once
// Multipliers are exact decimals, 0 < m <= 100; scaled quantities are
// truncated toward zero so a fractional contract is never sent.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorvane/support/decimal.hpp"
#include "zorvane/support/json_text.hpp"

namespace zorvane {

// Whatever a caller holds as a multiplier: text typed by the user, a value
// read from config.json, an already parsed decimal, or a plain number.
class MultiplierInput {
 public:
  using Value = std::variant<std::string, json::Value, Decimal, std::int64_t, double, bool>;

  MultiplierInput(const char* text) : value_(std::string(text)) {}
  MultiplierInput(std::string text) : value_(std::move(text)) {}
  MultiplierInput(std::string_view text) : value_(std::string(text)) {}
  MultiplierInput(const json::Value& value) : value_(value) {}
  MultiplierInput(const Decimal& value) : value_(value) {}
  template <std::same_as<bool> T>
  MultiplierInput(T value) : value_(bool{value}) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  MultiplierInput(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point T>
  MultiplierInput(T value) : value_(static_cast<double>(value)) {}

  const Value& value() const noexcept { return value_; }

 private:
  Value value_;
};

// A contract quantity as the caller holds it; only integers are accepted.
class QuantityInput {
 public:
  using Value = std::variant<std::int64_t, double, bool, json::Value>;

  QuantityInput(const json::Value& value) : value_(value) {}
  template <std::same_as<bool> T>
  QuantityInput(T value) : value_(bool{value}) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  QuantityInput(T value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point T>
  QuantityInput(T value) : value_(static_cast<double>(value)) {}

  const Value& value() const noexcept { return value_; }
  // The quantity when it is an integer that fits in 64 bits.
  std::optional<std::int64_t> integer() const;

  friend bool operator==(const QuantityInput&, const QuantityInput&) = default;

 private:
  Value value_;
};

// The saved form of a multiplier: an integer, or plain decimal text.
using SavedMultiplier = std::variant<std::int64_t, std::string>;

inline constexpr const char* MULTIPLIER_RANGE_MESSAGE = "Multiplicador deve ser maior que zero e no máximo 100";
inline constexpr const char* MULTIPLIER_FORMAT_MESSAGE = "Multiplicador inválido; use, por exemplo, 0,5 ou 1";
inline constexpr const char* QUANTITY_NOT_INTEGER_MESSAGE = "Quantidade de contratos deve ser inteira";

// The validated multiplier, exactly as written (1,50 gives 1.50).
// Throws ValueError with one of the two multiplier messages.
Decimal parse_multiplier(const MultiplierInput& value);

// The form written to config.json: 2,000 gives 2, 1,50 gives "1.5".
SavedMultiplier saved_multiplier(const MultiplierInput& value);

// quantity * multiplier (28 digits, half to even), truncated toward zero.
std::int64_t scaled_contracts(const QuantityInput& quantity, const MultiplierInput& multiplier);

}  // namespace zorvane
