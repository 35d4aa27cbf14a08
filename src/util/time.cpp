#include "util/time.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "util/json.hpp"

namespace util::time {

namespace {

using namespace std::chrono;

// An RFC 3339 time taken apart. The fraction stays as its digits, so no precision is lost on
// the way from one text form to the other.
struct Parsed {
  sys_seconds utc;  // the whole seconds of the instant, in UTC
  std::string_view fraction;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    if (pos_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view digit_run() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<Parsed> read(std::string_view text) {
  Reader in(text);
  auto year = in.digits(4);
  if (!year || !in.accept('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.accept('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !(in.accept('T') || in.accept('t'))) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.accept(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.accept(':')) return std::nullopt;
  // A leap second (60) has no place on the clock the stored times count with.
  auto second = in.digits(2);
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::string_view fraction;
  if (in.accept('.')) {
    fraction = in.digit_run();
    if (fraction.empty()) return std::nullopt;
  }

  int offset_minutes = 0;
  if (!(in.accept('Z') || in.accept('z'))) {
    int sign = in.accept('+') ? 1 : in.accept('-') ? -1 : 0;
    if (sign == 0) return std::nullopt;
    auto off_hour = in.digits(2);
    if (!off_hour || !in.accept(':')) return std::nullopt;
    auto off_minute = in.digits(2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset_minutes = sign * (*off_hour * 60 + *off_minute);
  }
  if (!in.done()) return std::nullopt;

  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;

  sys_seconds local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
  return Parsed{local - minutes(offset_minutes), fraction};
}

AppError not_a_time(std::string_view text) {
  // The text can come from outside; the JSON form shows it quoted and never fails on bad bytes.
  return AppError::message(fmt::format("not an RFC 3339 time: {}",
                                       util::json::to_text(util::json::Json(std::string(text)))));
}

std::string format_utc(sys_seconds utc, std::string_view fraction) {
  year_month_day date{floor<days>(utc)};
  hh_mm_ss clock{utc - floor<days>(utc)};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  out += "+00:00";
  return out;
}

}  // namespace

std::string to_stored(Clock::time_point t) {
  auto micro = floor<microseconds>(t);
  auto whole = floor<seconds>(micro);
  return format_utc(whole, fmt::format("{:06}", (micro - whole).count()));
}

std::string now_stored() {
  return to_stored(Clock::now());
}

Result<std::string> normalise(std::string_view rfc3339) {
  auto parsed = read(rfc3339);
  if (!parsed) return std::unexpected(not_a_time(rfc3339));
  // Stored times are compared as text, so they must keep four-digit years after the shift.
  int year = static_cast<int>(year_month_day{floor<days>(parsed->utc)}.year());
  if (year < 0 || year > 9999) return std::unexpected(not_a_time(rfc3339));

  std::string fraction(parsed->fraction.substr(0, 9));
  if (!fraction.empty()) fraction.resize((fraction.size() + 2) / 3 * 3, '0');
  return format_utc(parsed->utc, fraction);
}

Result<Clock::time_point> parse(std::string_view rfc3339) {
  auto parsed = read(rfc3339);
  if (!parsed) return std::unexpected(not_a_time(rfc3339));
  // One second of room on either side leaves space for the fraction.
  constexpr auto kReach = duration_cast<seconds>(Clock::duration::max()) - seconds(1);
  if (parsed->utc.time_since_epoch() > kReach || parsed->utc.time_since_epoch() < -kReach)
    return std::unexpected(AppError::message(
        fmt::format("{} is beyond the times this clock can count",
                    util::json::to_text(util::json::Json(std::string(rfc3339))))));
  std::int64_t nanos = 0;
  std::string_view fraction = parsed->fraction.substr(0, 9);
  for (std::size_t i = 0; i < 9; ++i)
    nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return time_point_cast<Clock::duration>(parsed->utc + nanoseconds(nanos));
}

Result<std::string> stored_bound(std::string_view rfc3339) {
  auto parsed = read(rfc3339);
  if (!parsed) return std::unexpected(not_a_time(rfc3339));

  // Whole seconds and microseconds apart: the count stays small whatever the year, where one
  // count of nanoseconds would wrap outside 1677 to 2262.
  std::int64_t micros = 0;
  bool below_a_micro = false;
  for (std::size_t i = 0; i < parsed->fraction.size(); ++i) {
    const int digit = parsed->fraction[i] - '0';
    if (i < 6)
      micros = micros * 10 + digit;
    else if (digit != 0)
      below_a_micro = true;
  }
  for (std::size_t i = parsed->fraction.size(); i < 6; ++i) micros *= 10;
  // Stored times have whole microseconds: a bound between two of them moves up to the later.
  if (below_a_micro) ++micros;
  const sys_seconds whole = parsed->utc + seconds(micros / 1'000'000);
  micros %= 1'000'000;

  // Stored times are compared as text, so years outside 0000-9999 have no stored form. The
  // first stored time is at or after anything earlier; the end of the last day, written the
  // ISO 8601 way with hour 24, is after every stored time.
  constexpr sys_days kFirstDay = std::chrono::year(0) / January / 1;
  constexpr sys_days kPastLastDay = std::chrono::year(10000) / January / 1;
  if (whole < kFirstDay) return std::string("0000-01-01T00:00:00.000000+00:00");
  if (whole >= kPastLastDay) return std::string("9999-12-31T24:00:00.000000+00:00");
  return format_utc(whole, fmt::format("{:06}", micros));
}

}  // namespace util::time
