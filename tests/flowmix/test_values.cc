// Structures, capabilities, dates and the text form of values.
#include <gtest/gtest.h>

#include <string>

#include "flowmix/flowmix.h"

// Frees the text it takes; a null result becomes "(null)", so a refusal shows as a mismatch
// instead of building a string from null.
static std::string take(char *text) {
  std::string copy = text ? text : "(null)";
  g_free(text);
  return copy;
}

// Each text must come back byte for byte, including escaped quotes and backslashes, the largest
// uint64 and a structure with no fields.
TEST(Structure, TextRoundTrip) {
  const char *texts[] = {
      "FmxLaunchInterrupt, message=(string)\"Pipeline interrupted\";",
      "audio/x-raw-int, rate=(int)8000, signed=(boolean)true;",
      "s, quoted=(string)\"a \\\"b\\\" \\\\c\", big=(uint64)18446744073709551615, d=(double)0.5;",
      "empty;",
  };
  for (const char *text : texts) {
    FmxStructure *s = fmx_structure_from_string(text, nullptr);
    ASSERT_NE(s, nullptr) << text;
    EXPECT_EQ(take(fmx_structure_to_string(s)), text);
    fmx_structure_free(s);
  }
}

// Untyped values are guessed: digits as int, a decimal point as double, true as boolean, and a
// bare word or a quoted "7" as string.
TEST(Structure, UntypedValuesAreGuessed) {
  FmxStructure *s = fmx_structure_from_string("x, a=3, b=0.25, c=true, d=word, e=\"7\"", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(fmx_structure_to_string(s)),
            "x, a=(int)3, b=(double)0.25, c=(boolean)true, d=(string)word, e=(string)7;");
  fmx_structure_free(s);
}

// Each text breaks one rule: empty, a name starting with a digit, an empty or missing value, an
// unknown type, an open quote, trailing characters after a number, or an unclosed type.
TEST(Structure, BadTextIsRefused) {
  const char *texts[] = {"", "1abc", "a, =3", "a, b", "a, b=(nosuchtype)3", "a, b=\"open",
                         "a, b=(int)12x", "a, b=(int"};
  for (const char *text : texts) {
    FmxStructure *s = fmx_structure_from_string(text, nullptr);
    EXPECT_EQ(s, nullptr) << text;
    fmx_structure_free(s);
  }
}

// ANY gives back the other side, fields of both sides merge, a conflicting rate or a different
// media type gives EMPTY, and from a list only the matching structure is kept.
TEST(Caps, Intersection) {
  struct Case {
    const char *a, *b, *expected;
  } cases[] = {
      {"ANY", "audio/x-raw-int, rate=(int)8000", "audio/x-raw-int, rate=(int)8000"},
      {"audio/x-raw-int, rate=(int)8000", "audio/x-raw-int, channels=(int)2",
       "audio/x-raw-int, rate=(int)8000, channels=(int)2"},
      {"audio/x-raw-int, rate=(int)8000", "audio/x-raw-int, rate=(int)44100", "EMPTY"},
      {"audio/x-raw-int", "audio/x-raw-float", "EMPTY"},
      {"audio/x-raw-int; audio/x-raw-float, width=(int)32", "audio/x-raw-float", "audio/x-raw-float, width=(int)32"},
  };
  for (const Case &c : cases) {
    FmxCaps *a = fmx_caps_from_string(c.a);
    FmxCaps *b = fmx_caps_from_string(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    FmxCaps *both = fmx_caps_intersect(a, b);
    EXPECT_EQ(take(fmx_caps_to_string(both)), c.expected) << c.a << " / " << c.b;
    fmx_caps_unref(both);
    fmx_caps_unref(a);
    fmx_caps_unref(b);
  }
}

// Hex is accepted for ints, while 99999999999 is beyond the int range and exponent form is
// refused; states are read by nick, full name or number (4 is playing, 7 is out of range); 2023
// has no February 29 and hour 25 does not exist.
TEST(Value, FromText) {
  struct Case {
    GType type;
    const char *text;
    const char *expected;  // nullptr: refused
  } cases[] = {
      {G_TYPE_INT, "12", "12"},
      {G_TYPE_INT, "0x10", "16"},
      {G_TYPE_INT, "99999999999", nullptr},
      {G_TYPE_INT, "1e3", nullptr},
      {G_TYPE_INT, "", nullptr},
      {G_TYPE_UINT, "-1", nullptr},
      {G_TYPE_DOUBLE, "0.5", "0.5"},
      {G_TYPE_DOUBLE, "half", nullptr},
      {G_TYPE_BOOLEAN, "yes", "true"},
      {G_TYPE_BOOLEAN, "maybe", nullptr},
      {FMX_TYPE_STATE, "paused", "paused"},
      {FMX_TYPE_STATE, "FMX_STATE_READY", "ready"},
      {FMX_TYPE_STATE, "4", "playing"},
      {FMX_TYPE_STATE, "7", nullptr},
      {FMX_TYPE_CAPS, "audio/x-raw-int,rate=8000", "audio/x-raw-int, rate=(int)8000"},
      {FMX_TYPE_DATE_TIME, "2024-02-29T10:00:00+05:30", "2024-02-29T10:00:00+05:30"},
      {FMX_TYPE_DATE_TIME, "2023-02-29", nullptr},
      {FMX_TYPE_DATE_TIME, "2024-01-01T25:00:00Z", nullptr},
      {FMX_TYPE_DATE_TIME, "2024-01-01T10:00:00Zjunk", nullptr},
  };
  for (const Case &c : cases) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, c.type);
    gboolean ok = fmx_value_deserialize(&value, c.text);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.text;
      // Serialized only after success, so a refused case reports one failure, not two.
      if (ok) EXPECT_EQ(take(fmx_value_serialize(&value)), c.expected) << c.text;
    } else {
      EXPECT_FALSE(ok) << c.text;
    }
    g_value_unset(&value);
  }
}

TEST(DateTime, DateOnlyHasNoHour) {
  FmxDateTime *dt = fmx_date_time_new_from_iso8601("2024-05-06");
  ASSERT_NE(dt, nullptr);
  // A negative hour marks a date without a time, and such a date writes back without one; the
  // offset -03:30 reads as -3.5 hours.
  EXPECT_LT(fmx_date_time_get_hour(dt), 0);
  EXPECT_EQ(take(fmx_date_time_to_iso8601(dt)), "2024-05-06");
  fmx_date_time_unref(dt);
  dt = fmx_date_time_new_from_iso8601("2024-05-06T01:02:03-03:30");
  ASSERT_NE(dt, nullptr);
  EXPECT_FLOAT_EQ(fmx_date_time_get_time_zone_offset(dt), -3.5f);
  fmx_date_time_unref(dt);
}

// Repeated artist values keep their order, so index 1 is "two" and index 2 is past the end; an int
// is refused both for a text tag and for an unknown tag.
TEST(TagList, ValuesKeepTheirOrderAndType) {
  FmxTagList *tags = fmx_tag_list_new_empty();
  fmx_tag_list_add_string(tags, FMX_TAG_ARTIST, "one");
  fmx_tag_list_add_string(tags, FMX_TAG_ARTIST, "two");
  GValue number = G_VALUE_INIT;
  g_value_init(&number, G_TYPE_INT);
  EXPECT_FALSE(fmx_tag_list_add_value(tags, FMX_TAG_TITLE, &number));  // titles are text
  EXPECT_FALSE(fmx_tag_list_add_value(tags, "no-such-tag", &number));
  g_value_unset(&number);
  EXPECT_EQ(fmx_tag_list_get_tag_size(tags, FMX_TAG_ARTIST), 2u);
  char *second = nullptr;
  ASSERT_TRUE(fmx_tag_list_get_string_index(tags, FMX_TAG_ARTIST, 1, &second));
  EXPECT_EQ(take(second), "two");
  EXPECT_EQ(fmx_tag_list_get_value_index(tags, FMX_TAG_ARTIST, 2), nullptr);
  fmx_tag_list_free(tags);
}
