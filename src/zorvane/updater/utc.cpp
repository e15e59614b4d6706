#include "zorvane/updater/utc.hpp"

#include <cstdio>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/text.hpp"

namespace zorvane::updater {
namespace {

// Two digits of a time text at pos, or none.
std::optional<int> two_digits(std::string_view s, std::size_t pos) {
  if (pos + 2 > s.size() || s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9')
    return std::nullopt;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

}  // namespace

UtcTime utc_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string format_utc(UtcTime time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day ymd(day);
  const hh_mm_ss hms(seconds - day);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

// Hand-written: the standard library of our compilers has no ISO-8601 reader
// with offsets (std::chrono::parse is missing from GCC 12), and the accepted
// forms are few: YYYY-MM-DD, then optionally T or blank, HH[:MM[:SS[.f]]]
// and an offset +HH[:MM[:SS]] or +HHMM.
std::optional<UtcTime> parse_utc(std::string_view raw) {
  using namespace std::chrono;
  std::string s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  const std::string original = s;
  if (s.back() == 'Z') s = s.substr(0, s.size() - 1) + "+00:00";
  auto fail = [&]() -> ValueError { return ValueError("Data e hora inválidas: '" + original + "'"); };

  auto digits = [&](std::size_t pos, std::size_t count) -> std::optional<int> {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      value = value * 10 + (s[i] - '0');
    }
    return value;
  };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
  if (!y || !mo || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') throw fail();
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (*y < 1 || !date.ok()) throw fail();
  UtcTime result = sys_days(date);
  if (s.size() == 10) return result;

  if (s[10] != 'T' && s[10] != ' ') throw fail();
  std::size_t pos = 11;
  const auto hour = two_digits(s, pos);
  if (!hour || *hour > 23) throw fail();
  pos += 2;
  int minute = 0, second = 0;
  std::int64_t micros = 0;
  if (pos < s.size() && s[pos] == ':') {
    const auto m = two_digits(s, pos + 1);
    if (!m || *m > 59) throw fail();
    minute = *m;
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      const auto sec = two_digits(s, pos + 1);
      if (!sec || *sec > 59) throw fail();
      second = *sec;
      pos += 3;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (count < 6) micros = micros * 10 + (s[pos] - '0');
          ++pos;
          ++count;
        }
        if (count == 0) throw fail();
        for (std::size_t i = count; i < 6; ++i) micros *= 10;
      }
    }
  }
  result += hours{*hour} + minutes{minute} + seconds{second} + microseconds{micros};
  if (pos == s.size()) return result;

  if (s[pos] != '+' && s[pos] != '-') throw fail();
  const bool behind = s[pos] == '-';
  ++pos;
  const auto oh = two_digits(s, pos);
  if (!oh || *oh > 23) throw fail();
  pos += 2;
  int om = 0, os = 0;
  if (pos < s.size()) {
    const bool colon = s[pos] == ':';
    if (colon) ++pos;
    const auto m = two_digits(s, pos);
    if (!m || *m > 59) throw fail();
    om = *m;
    pos += 2;
    if (colon && pos < s.size() && s[pos] == ':') {
      const auto sec = two_digits(s, pos + 1);
      if (!sec || *sec > 59) throw fail();
      os = *sec;
      pos += 3;
    }
  }
  if (pos != s.size()) throw fail();
  const auto offset = hours{*oh} + minutes{om} + seconds{os};
  return behind ? result + offset : result - offset;
}

}  // namespace zorvane::updater
