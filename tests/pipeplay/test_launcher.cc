// The launcher's tag listing and index statistics.
#include <gtest/gtest.h>

#include <string>

#include "launcher.h"

namespace {

// Collects everything the GLib print handler receives while capture is installed.
std::string printed;
void capture(const gchar *text) { printed += text; }

// Formats one value of tag through a fresh single-entry list, giving (none) when format_tag_value
// returns null. The list and the text are freed before returning.
std::string value_text(const char *tag, const GValue *value) {
  FmxTagList *list = fmx_tag_list_new_empty();
  EXPECT_TRUE(fmx_tag_list_add_value(list, tag, value));
  char *text = format_tag_value(list, tag, 0);
  std::string copy = text ? text : "(none)";
  g_free(text);
  fmx_tag_list_free(list);
  return copy;
}

// Parses the ISO 8601 text into a date-time. take_boxed hands ownership to the value, so unsetting
// it frees the date.
std::string date_text(const char *iso) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, FMX_TYPE_DATE_TIME);
  g_value_take_boxed(&value, fmx_date_time_new_from_iso8601(iso));
  std::string text = value_text(FMX_TAG_DATE_TIME, &value);
  g_value_unset(&value);
  return text;
}

}  // namespace

// A date alone prints as day-month-year. With a time it prints year-month-day and the UTC offset
// in hours, so -03:30 shows as -3.5h.
TEST(TagListing, DatesAndTimes) {
  struct Case {
    const char *iso, *expected;
  } cases[] = {
      {"2024-05-06", "06-05-2024"},
      {"2024-05-06T07:08:09Z", "2024-05-06 07:08:09 (UTC)"},
      {"2024-05-06T07:08:09+02:00", "2024-05-06 07:08:09 (UTC +2h)"},
      {"2024-05-06T07:08:09-03:30", "2024-05-06 07:08:09 (UTC -3.5h)"},
  };
  for (const Case &c : cases) EXPECT_EQ(date_text(c.iso), c.expected) << c.iso;
}

// The value owns buf after take_boxed, so setting caps on buf changes the next listing. A null
// boxed value prints NULL buffer, and a plain uint prints as its number.
TEST(TagListing, BuffersAndOtherValues) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, FMX_TYPE_BUFFER);
  FmxBuffer *buf = fmx_buffer_new_and_alloc(12);
  g_value_take_boxed(&value, buf);
  EXPECT_EQ(value_text(FMX_TAG_IMAGE, &value), "buffer of 12 bytes, type: unknown");
  FmxCaps *caps = fmx_caps_from_string("image/png");
  fmx_buffer_set_caps(buf, caps);
  fmx_caps_unref(caps);
  EXPECT_EQ(value_text(FMX_TAG_IMAGE, &value), "buffer of 12 bytes, type: image/png");
  g_value_set_boxed(&value, NULL);
  EXPECT_EQ(value_text(FMX_TAG_IMAGE, &value), "NULL buffer");
  g_value_unset(&value);
  g_value_init(&value, G_TYPE_UINT);
  g_value_set_uint(&value, 705600);
  EXPECT_EQ(value_text(FMX_TAG_BITRATE, &value), "705600");
  g_value_unset(&value);
}

// Two values under one tag: the first line carries the right-aligned tag name, and the second
// blanks the label but keeps the colon column.
TEST(TagListing, FurtherValuesHaveNoLabel) {
  FmxTagList *list = fmx_tag_list_new_empty();
  fmx_tag_list_add_string(list, FMX_TAG_ARTIST, "one");
  fmx_tag_list_add_string(list, FMX_TAG_ARTIST, "two");
  printed.clear();
  GPrintFunc old = g_set_print_handler(capture);
  fmx_tag_list_foreach(list, print_tag, NULL);
  g_set_print_handler(old);
  EXPECT_EQ(printed, "          artist: one\n                : two\n");
  fmx_tag_list_free(list);
}

namespace {

// Adds a key-unit entry at the given time for writer id, with no second format.
FmxIndexEntry *key_frame(FmxIndex *index, gint id, FmxClockTime time) {
  return fmx_index_add_association(index, id, FMX_ASSOCIATION_FLAG_KEY_UNIT, FMX_FORMAT_TIME, (gint64)time,
                                   FMX_FORMAT_UNDEFINED);
}

}  // namespace

TEST(IndexStats, GapsAreATrueMeanAndOutOfOrderGapsCountPositive) {
  FmxIndex *index = fmx_index_new();
  // index_entry_added gathers the per-writer data that print_index_stats reports afterwards.
  g_signal_connect(index, "entry-added", G_CALLBACK(index_entry_added), NULL);
  g_object_set(index, "resolver", 1, NULL);  // writers described by their type, as the launcher does
  FmxElement *writer = fmx_element_factory_make("wavwriter", "w");
  FmxElement *idle = fmx_element_factory_make("wavwriter", "idle");
  gint id, idle_id;
  fmx_index_get_writer_id(index, FMX_OBJECT(writer), &id);
  // The idle writer never receives entries, so it is listed with no stats.
  fmx_index_get_writer_id(index, FMX_OBJECT(idle), &idle_id);
  // Gaps 1 s, 2 s and (out of order) 0.5 s: mean 7/6 s, not a mean weighted by the frame count.
  key_frame(index, id, 0);
  key_frame(index, id, 1 * FMX_SECOND);
  // A delta unit counts as a frame but not a keyframe, giving 5 frames over 4 keyframes; its 4 s
  // time sets the total.
  fmx_index_add_association(index, id, FMX_ASSOCIATION_FLAG_DELTA_UNIT, FMX_FORMAT_TIME,
                            (gint64)(4 * FMX_SECOND), FMX_FORMAT_UNDEFINED);
  key_frame(index, id, 3 * FMX_SECOND);
  // The gaps run 0 to 1 s, 1 to 3 s, then 3 to 2.5 s taken as 0.5 s. That sums to 3.5 s over 3
  // gaps, printed as 1.166666666 s.
  key_frame(index, id, 2500 * FMX_MSECOND);
  printed.clear();
  GPrintFunc old = g_set_print_handler(capture);
  print_index_stats();
  g_set_print_handler(old);
  EXPECT_EQ(printed,
            "Index statistics:\n"
            "id 1, FmxWavWriter\n"
            "  total time               = 0:00:04.000000000\n"
            "  frame/keyframe rate      = 5 / 4 = 1.250000\n"
            "  min/avg/max keyframe gap = 0:00:00.500000000, 0:00:01.166666666, 0:00:02.000000000\n"
            "id 2, FmxWavWriter\n"
            "  no stats\n");
  fmx_object_unref(writer);
  fmx_object_unref(idle);
  fmx_object_unref(index);
}

// Hours are not wrapped, so 3725 s plus 5 ns prints as 1:02:05.000000005. The none value prints as
// all nines.
TEST(IndexStats, TimeFormat) {
  struct Case {
    FmxClockTime time;
    const char *expected;
  } cases[] = {
      {0, "0:00:00.000000000"},
      {3725 * FMX_SECOND + 5, "1:02:05.000000005"},
      {FMX_CLOCK_TIME_NONE, "99:99:99.999999999"},
  };
  for (const Case &c : cases) {
    char *text = format_index_time(c.time);
    EXPECT_STREQ(text, c.expected);
    g_free(text);
  }
}
