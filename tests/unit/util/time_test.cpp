/*
 * Checks the RFC 3339 time helpers: normalise rewrites accepted text as the same instant in UTC,
 * parse turns it into a clock time point, to_stored and now_stored write the fixed stored form,
 * and stored_bound turns query text into a limit that compares with stored text. Normalise and
 * parse refuse the same inputs, and a refusal is a Message error that quotes the input. Stored
 * text comes back unchanged through normalise, and through parse followed by to_stored.
 */
#include "util/time.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using util::time::Clock;

// 2026-12-14 09:30:00 UTC
constexpr sys_seconds kInstant{seconds(1'797'240'600)};

// Z in either case and -00:00 both become +00:00, and any other offset is taken off, so 11:04 at
// +08:00 is 03:04 in UTC, even when that crosses a day, year or leap-day boundary; a fraction is
// padded to 3, 6 or 9 digits, so .5 gives .500 and .1234 gives .123400, and digits past the ninth
// are dropped.
TEST(TimeTest, NormaliseRewritesAnyRfc3339TimeForTheSameInstantInUtc) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05+00:00"},
      {"2026-01-02t03:04:05z", "2026-01-02T03:04:05+00:00"},
      {"2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05+00:00"},
      {"2026-01-02T03:04:05-00:00", "2026-01-02T03:04:05+00:00"},
      {"2026-01-02T11:04:05+08:00", "2026-01-02T03:04:05+00:00"},
      {"2026-01-01T21:34:05-05:30", "2026-01-02T03:04:05+00:00"},
      {"2026-01-01T02:00:00+08:00", "2025-12-31T18:00:00+00:00"},
      {"2024-02-29T23:30:00-01:00", "2024-03-01T00:30:00+00:00"},
      {"2026-01-02T03:04:05.5Z", "2026-01-02T03:04:05.500+00:00"},
      {"2026-01-02T03:04:05.123Z", "2026-01-02T03:04:05.123+00:00"},
      {"2026-01-02T03:04:05.1234Z", "2026-01-02T03:04:05.123400+00:00"},
      {"2026-01-02T03:04:05.1234567Z", "2026-01-02T03:04:05.123456700+00:00"},
      {"2026-01-02T03:04:05.123456789123Z", "2026-01-02T03:04:05.123456789+00:00"},
      {"2026-01-02T11:04:05.000001+08:00", "2026-01-02T03:04:05.000001+00:00"},
  };
  for (const auto& c : cases) {
    auto got = util::time::normalise(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(TimeTest, NormaliseRefusesAnythingElse) {
  const char* refused[] = {
      "",
      "garbage",
      "2026-01-02",
      "2026-01-02T03:04:05",        // no offset
      "2026-01-02 03:04:05Z",       // a blank for the T
      "2026-01-02T03:04Z",          // no seconds
      "2026-1-02T03:04:05Z",        // one-digit month
      "2026-13-02T03:04:05Z",       // month 13
      "2025-02-29T03:04:05Z",       // not a leap year
      "2026-04-31T03:04:05Z",       // April has 30 days
      "2026-01-02T24:00:00Z",       // hour 24
      "2026-12-31T23:59:60Z",       // a leap second
      "2026-01-02T03:04:05.Z",      // a point without digits
      "2026-01-02T03:04:05+0800",   // offset without its colon
      "2026-01-02T03:04:05+24:00",  // offset hour 24
      "2026-01-02T03:04:05Z ",      // trailing text
  };
  for (const char* text : refused) {
    auto got = util::time::normalise(text);
    ASSERT_FALSE(got) << text << " gave " << *got;
    // Bad input is a plain message error rather than another kind, and parse refuses exactly the
    // same texts.
    EXPECT_EQ(got.error().kind(), AppError::Kind::Message) << text;
    EXPECT_FALSE(util::time::parse(text)) << text;
  }
  // A real instant, but its UTC year would not have the four digits text comparison needs.
  EXPECT_FALSE(util::time::normalise("0000-01-01T00:00:00+00:01"));

  EXPECT_EQ(util::time::normalise("garbage").error().text(), "not an RFC 3339 time: \"garbage\"");
  // Text from outside may be anything; the message must still be valid text.
  EXPECT_EQ(util::time::normalise("\xff").error().text(), "not an RFC 3339 time: \"\xEF\xBF\xBD\"");
}

TEST(TimeTest, TheStoredFormHasMicrosecondsAndTheUtcOffset) {
  // The stored form drops digits below the microsecond instead of rounding them, so 123,456,789 ns
  // past the instant is written .123456, not .123457.
  EXPECT_EQ(util::time::to_stored(kInstant + nanoseconds(123'456'789)),
            "2026-12-14T09:30:00.123456+00:00");
  EXPECT_EQ(util::time::to_stored(Clock::time_point{}), "1970-01-01T00:00:00.000000+00:00");
  EXPECT_EQ(util::time::to_stored(kInstant - microseconds(1)), "2026-12-14T09:29:59.999999+00:00");

  std::string now = util::time::now_stored();
  // Ten date characters, the T, eight for the time, a point with six digits and six for the offset
  // make 32.
  EXPECT_EQ(now.size(), 32u) << now;
  EXPECT_EQ(util::time::normalise(now).value_or(""), now)
      << "the stored form is its own normal form";
}

TEST(TimeTest, ParseGivesTheInstant) {
  // The +08:00 is taken off, so 17:30 local is the 09:30 UTC instant and .5 is 500 ms; parse keeps
  // nanoseconds, cutting twelve fraction digits down to nine.
  EXPECT_EQ(util::time::parse("2026-12-14T17:30:00.5+08:00").value(), kInstant + milliseconds(500));
  EXPECT_EQ(util::time::parse("2026-12-14T09:30:00Z").value(), kInstant);
  EXPECT_EQ(util::time::parse("2026-12-14T09:30:00.123456789123Z").value(),
            kInstant + nanoseconds(123'456'789));
  auto stored = util::time::to_stored(kInstant + microseconds(42));
  // A stored text parses to a time point that writes the same text again.
  EXPECT_EQ(util::time::to_stored(util::time::parse(stored).value()), stored);
}

TEST(TimeTest, ParseRefusesInstantsTheClockCannotHoldInsteadOfWrapping) {
  // These instants lie outside the span the clock can hold, on either side, so parse fails rather
  // than giving a wrapped time point.
  for (const char* text : {"9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z", "0000-01-01T00:00:00Z",
                           "2262-04-12T00:00:00Z", "1677-09-21T00:00:00Z"}) {
    auto got = util::time::parse(text);
    EXPECT_FALSE(got) << text << " gave " << util::time::to_stored(*got);
  }
  // 106,750 whole days after the clock's zero still fit, while the instant two days later, listed
  // above, is refused.
  EXPECT_EQ(util::time::parse("2262-04-10T00:00:00Z").value(), Clock::time_point{} + days(106'750));
}

// Unlike parse, stored_bound accepts years the clock cannot hold. A time between two microseconds
// rounds up, so .0000001 becomes .000001. Text past the last UTC day becomes 24:00:00 of that day,
// which sorts after every stored time of it, and text before the first day is clamped to its
// midnight.
TEST(TimeTest, StoredBoundKeepsFarInstantsInTheirPlace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // The far ends of the four-digit years, where a count of nanoseconds would wrap.
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000000+00:00"},
      {"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999+00:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000000+00:00"},
      {"1600-01-01T00:00:00Z", "1600-01-01T00:00:00.000000+00:00"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145225+00:00"},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854776+00:00"},
      {"3000-06-15T12:00:00.5+02:00", "3000-06-15T10:00:00.500000+00:00"},
      // Between two stored microseconds: the later one, so ">= from" and "< to" stay exact.
      {"2026-03-02T00:00:00.0000001Z", "2026-03-02T00:00:00.000001+00:00"},
      {"2026-03-02T00:00:00.999999000001Z", "2026-03-02T00:00:01.000000+00:00"},
      {"2026-03-02T00:00:00.1234560000Z", "2026-03-02T00:00:00.123456+00:00"},
      // Past the last or before the first day in UTC: a text beyond every stored time.
      {"9999-12-31T23:59:59.9999991Z", "9999-12-31T24:00:00.000000+00:00"},
      {"9999-12-31T23:00:00-05:00", "9999-12-31T24:00:00.000000+00:00"},
      {"0000-01-01T00:00:00+00:01", "0000-01-01T00:00:00.000000+00:00"},
  };
  for (const auto& c : cases) {
    auto got = util::time::stored_bound(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Unreadable text is refused with the same message that normalise gives.
  EXPECT_EQ(util::time::stored_bound("1 March").error().text(),
            "not an RFC 3339 time: \"1 March\"");
}

}  // namespace
