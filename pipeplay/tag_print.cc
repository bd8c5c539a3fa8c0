// Printing the tags of a tag message.
#include "launcher.h"

// Turns value number INDEX of TAG into a newly allocated string that the caller frees with g_free,
// or NULL when that value cannot be read. Strings are returned as stored, buffers as a size and
// caps summary, and date-times as text built here. Any other type is rendered by
// g_strdup_value_contents. print_tag loops over every value of the tag and prints each one in a
// 16-column right-aligned label column, skipping values that come back NULL.
char *format_tag_value(const FmxTagList *list, const char *tag, guint index) {
  GType type = fmx_tag_get_type(tag);
  if (type == G_TYPE_STRING) {
    char *text = NULL;
    if (!fmx_tag_list_get_string_index(list, tag, index, &text)) return NULL;
    return text;
  }
  if (type == FMX_TYPE_BUFFER) {
    const GValue *value = fmx_tag_list_get_value_index(list, tag, index);
    FmxBuffer *buf = value ? fmx_value_get_buffer(value) : NULL;
    // A missing value and a value holding no buffer both print as "NULL buffer"; neither is
    // skipped.
    if (!buf) return g_strdup("NULL buffer");
    FmxCaps *caps = fmx_buffer_get_caps(buf);
    char *caps_text = caps ? fmx_caps_to_string(caps) : NULL;
    char *text = g_strdup_printf("buffer of %u bytes, type: %s", (guint)fmx_buffer_get_size(buf),
                                 caps_text ? caps_text : "unknown");
    g_free(caps_text);
    return text;
  }
  if (type == FMX_TYPE_DATE_TIME) {
    FmxDateTime *dt = NULL;
    if (!fmx_tag_list_get_date_time_index(list, tag, index, &dt)) return NULL;
    char *text;
    // A negative hour takes this branch, which prints only the date, day first.
    if (fmx_date_time_get_hour(dt) < 0) {
      text = g_strdup_printf("%02u-%02u-%04u", fmx_date_time_get_day(dt), fmx_date_time_get_month(dt),
                             fmx_date_time_get_year(dt));
    } else {
      gfloat offset = fmx_date_time_get_time_zone_offset(dt);
      // %g writes the minus sign itself, so an offset of 5.5 gives "(UTC +5.5h)" and -3 gives
      // "(UTC -3h)".
      char *zone = offset == 0 ? g_strdup("(UTC)") : g_strdup_printf("(UTC %s%gh)", offset > 0 ? "+" : "", offset);
      text = g_strdup_printf("%04u-%02u-%02u %02u:%02u:%02u %s", fmx_date_time_get_year(dt),
                             fmx_date_time_get_month(dt), fmx_date_time_get_day(dt), fmx_date_time_get_hour(dt),
                             fmx_date_time_get_minute(dt), fmx_date_time_get_second(dt), zone);
      g_free(zone);
    }
    fmx_date_time_unref(dt);
    return text;
  }
  const GValue *value = fmx_tag_list_get_value_index(list, tag, index);
  return value ? g_strdup_value_contents(value) : NULL;
}

void print_tag(const FmxTagList *list, const char *tag, gpointer) {
  guint count = fmx_tag_list_get_tag_size(list, tag);
  for (guint i = 0; i < count; i++) {
    char *text = format_tag_value(list, tag, i);
    // The nick appears only on the first value; later values of the same tag get a blank label, so
    // they line up under it.
    if (text) g_print("%16s: %s\n", i == 0 ? fmx_tag_get_nick(tag) : "", text);
    g_free(text);
  }
}
