// The system clock: monotonic time in nanoseconds, shared by all pipelines.
#include "internal.h"

// Holds no state; the time comes from GLib's monotonic clock.
struct FmxClock {
  FmxObject object;
};

G_DEFINE_TYPE(FmxClock, fmx_clock, FMX_TYPE_OBJECT)

static void fmx_clock_init(FmxClock *) {}
static void fmx_clock_class_init(FmxClockClass *) {}

static GMutex clock_lock;
static FmxClock *system_clock;

// Created on the first call under clock_lock and returned without a new reference, so every caller
// shares one object.
FmxClock *fmx_system_clock_get(void) {
  g_mutex_lock(&clock_lock);
  if (!system_clock) system_clock = static_cast<FmxClock *>(g_object_new(FMX_TYPE_CLOCK, "name", "FmxSystemClock", NULL));
  g_mutex_unlock(&clock_lock);
  return system_clock;
}

// Clears the pointer under the lock and drops the reference outside it; a later get creates a new
// clock.
void fmx_system_clock_release(void) {
  g_mutex_lock(&clock_lock);
  FmxClock *clock = system_clock;
  system_clock = NULL;
  g_mutex_unlock(&clock_lock);
  if (clock) fmx_object_unref(clock);
}

// Microseconds times 1000, giving nanoseconds in steps of one microsecond.
FmxClockTime fmx_clock_get_time(FmxClock *) { return (FmxClockTime)g_get_monotonic_time() * 1000; }

FmxClockTime fmx_util_get_timestamp(void) { return (FmxClockTime)g_get_monotonic_time() * 1000; }
