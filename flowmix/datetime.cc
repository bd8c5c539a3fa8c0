// Dates with an optional time of day and a time-zone offset in hours.
#include <stdio.h>

#include "internal.h"

// Reference-counted calendar date with an optional time of day. When hour is -1, minute and second
// are also -1, and only year, month and day mean anything. tzoffset is in hours and may be
// fractional.
struct FmxDateTime {
  gint refcount;
  gint year, month, day;
  gint hour, minute, second;  // hour < 0: a date only
  gfloat tzoffset;
};

// Checks every field before allocating and returns NULL on any out-of-range value. Nothing is
// clamped. The day is checked against the real length of the month, so 2023-02-29 fails and
// 2024-02-29 passes. Any negative hour means date only, and minute and second are then not
// checked.
FmxDateTime *fmx_date_time_new(gfloat tzoffset, gint year, gint month, gint day, gint hour, gint minute,
                               gint second) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > g_date_get_days_in_month((GDateMonth)month, (GDateYear)year))
    return NULL;
  if (hour >= 0 && (hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)) return NULL;
  if (tzoffset < -14 || tzoffset > 14) return NULL;
  auto *dt = g_new0(FmxDateTime, 1);
  dt->refcount = 1;
  dt->year = year;
  dt->month = month;
  dt->day = day;
  // Collapses every negative hour to -1 and forces minute and second to -1 with it, so getters see
  // one consistent date-only form.
  dt->hour = hour < 0 ? -1 : hour;
  dt->minute = hour < 0 ? -1 : minute;
  dt->second = hour < 0 ? -1 : second;
  dt->tzoffset = tzoffset;
  return dt;
}

FmxDateTime *fmx_date_time_new_ymd(gint year, gint month, gint day) {
  return fmx_date_time_new(0, year, month, day, -1, -1, -1);
}

// "YYYY-MM-DD", or with "THH:MM:SS" and a zone "Z", "+HH", "+HH:MM" or "-HH:MM".
FmxDateTime *fmx_date_time_new_from_iso8601(const char *text) {
  int year, month, day, consumed = 0;
  // %n counts the characters read. Requiring exactly 10 rejects short fields: "2024-1-05" parses
  // all three numbers but consumes 9.
  if (sscanf(text, "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 || consumed != 10) return NULL;
  const char *p = text + consumed;
  if (*p == '\0') return fmx_date_time_new_ymd(year, month, day);
  int hour, minute, second;
  // Either 'T' or a space may separate date and time. The count of 8 requires the full "HH:MM:SS".
  if ((*p != 'T' && *p != ' ') || sscanf(p + 1, "%2d:%2d:%2d%n", &hour, &minute, &second, &consumed) != 3 ||
      consumed != 8)
    return NULL;
  p += 1 + consumed;
  gfloat offset = 0;
  if (*p == 'Z') {
    p++;
  } else if (*p == '+' || *p == '-') {
    int zh = 0, zm = 0;
    int n = 0;
    // The zone hours must be exactly two characters. They are not range-checked here, because
    // fmx_date_time_new rejects any offset beyond ±14.
    if (sscanf(p + 1, "%2d%n", &zh, &n) != 1 || n != 2) return NULL;
    const char *q = p + 3;
    if (*q == ':') {
      if (sscanf(q + 1, "%2d%n", &zm, &n) != 1 || n != 2 || zm > 59) return NULL;
      q += 3;
    }
    // Worked example: "-05:30" gives zh 5 and zm 30, so 5.5, negated below to -5.5.
    offset = (gfloat)(zh + zm / 60.0);
    if (*p == '-') offset = -offset;
    p = q;
  }
  // Any characters left after the zone make the whole string invalid.
  if (*p) return NULL;
  // %2d accepts a sign, so "T-1:00:00" parses an hour of -1. Without this check it would silently
  // become a date-only value.
  if (hour < 0 || minute < 0 || second < 0) return NULL;
  return fmx_date_time_new(offset, year, month, day, hour, minute, second);
}

char *fmx_date_time_to_iso8601(const FmxDateTime *dt) {
  if (dt->hour < 0) return g_strdup_printf("%04d-%02d-%02d", dt->year, dt->month, dt->day);
  // A zero offset is always written as "Z", so an input of "+00:00" comes back as "Z".
  if (dt->tzoffset == 0)
    return g_strdup_printf("%04d-%02d-%02dT%02d:%02d:%02dZ", dt->year, dt->month, dt->day, dt->hour, dt->minute,
                           dt->second);
  // Converts to whole minutes, rounding half away from zero. For example, -5.5 h gives -330 - 0.5
  // = -330.5, which truncates to -330 and prints "-05:30".
  int minutes = (int)(dt->tzoffset * 60 + (dt->tzoffset < 0 ? -0.5 : 0.5));
  int magnitude = ABS(minutes);
  return g_strdup_printf("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", dt->year, dt->month, dt->day, dt->hour,
                         dt->minute, dt->second, minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Atomic increment, so references may be shared across threads.
FmxDateTime *fmx_date_time_ref(FmxDateTime *dt) {
  g_atomic_int_inc(&dt->refcount);
  return dt;
}

void fmx_date_time_unref(FmxDateTime *dt) {
  // Accepts NULL. The struct is freed only when the last reference is dropped.
  if (dt && g_atomic_int_dec_and_test(&dt->refcount)) g_free(dt);
}

// The boxed copy function is ref, so copying a boxed value shares the same instance instead of
// duplicating it.
G_DEFINE_BOXED_TYPE(FmxDateTime, fmx_date_time, fmx_date_time_ref, fmx_date_time_unref)

gint fmx_date_time_get_year(const FmxDateTime *dt) { return dt->year; }
gint fmx_date_time_get_month(const FmxDateTime *dt) { return dt->month; }
gint fmx_date_time_get_day(const FmxDateTime *dt) { return dt->day; }
// Returns -1 for a date-only value, as do the minute and second getters.
gint fmx_date_time_get_hour(const FmxDateTime *dt) { return dt->hour; }
gint fmx_date_time_get_minute(const FmxDateTime *dt) { return dt->minute; }
gint fmx_date_time_get_second(const FmxDateTime *dt) { return dt->second; }
gfloat fmx_date_time_get_time_zone_offset(const FmxDateTime *dt) { return dt->tzoffset; }
