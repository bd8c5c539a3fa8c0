// Statistics of the index: per writer, how many frames and key frames it
// recorded and the gaps between key frames.
#include "launcher.h"

namespace {

// Clock times hold FMX_CLOCK_TIME_NONE until a first valid value arrives. The counters start at
// zero from g_new0.
struct WriterStats {
  gint id;
  char *description;
  guint32 frames, keyframes, deltaframes;
  FmxClockTime last_keyframe, last_deltaframe;
  FmxClockTime min_gap, max_gap, avg_gap;
  guint32 gaps;  // key-frame gaps counted into avg_gap
};

// A slot stays NULL for an id that has had no ID entry. g_ptr_array_set_size fills new slots with
// NULL, and free_writer runs on each slot when the array is released.
GPtrArray *index_stats;  // WriterStats*, indexed by writer id

WriterStats *new_writer(gint id, const char *description) {
  auto *stats = g_new0(WriterStats, 1);
  stats->id = id;
  stats->description = g_strdup(description);
  stats->last_keyframe = stats->last_deltaframe = FMX_CLOCK_TIME_NONE;
  stats->min_gap = stats->max_gap = stats->avg_gap = FMX_CLOCK_TIME_NONE;
  return stats;
}

// Accepts NULL because it is called on slots that may never have been filled.
void free_writer(gpointer data) {
  auto *stats = static_cast<WriterStats *>(data);
  if (!stats) return;
  g_free(stats->description);
  g_free(stats);
}

// Every key frame is counted, but a gap is measured only between two key frames that both have
// valid times. A key frame without a time leaves last_keyframe unchanged.
void add_keyframe(WriterStats *stats, FmxClockTime time) {
  stats->keyframes++;
  if (!FMX_CLOCK_TIME_IS_VALID(time)) return;
  if (FMX_CLOCK_TIME_IS_VALID(stats->last_keyframe)) {
    FmxClockTime gap;
    // A time earlier than the last one still gives a positive gap, the absolute difference.
    if (time < stats->last_keyframe) {
      gap = stats->last_keyframe - time;
      char *text = format_index_time(time);
      g_debug("received out-of-order keyframe at %s", text);
      g_free(text);
    } else {
      gap = time - stats->last_keyframe;
    }
    if (!FMX_CLOCK_TIME_IS_VALID(stats->min_gap) || gap < stats->min_gap) stats->min_gap = gap;
    if (!FMX_CLOCK_TIME_IS_VALID(stats->max_gap) || gap > stats->max_gap) stats->max_gap = gap;
    // A true running mean over the gaps seen so far.
    if (!FMX_CLOCK_TIME_IS_VALID(stats->avg_gap))
      stats->avg_gap = gap;
    else
      stats->avg_gap = (FmxClockTime)((gap + (long double)stats->avg_gap * stats->gaps) / (stats->gaps + 1));
    // gaps is the weight of the mean above. With avg_gap 2 s over 2 gaps, a new gap of 5 s gives
    // (5 + 2 × 2) / 3 = 3 s. The sum is taken in long double so that avg_gap × gaps cannot
    // overflow 64 bits.
    stats->gaps++;
  }
  stats->last_keyframe = time;
}

}  // namespace

// For example, 3723.5 s prints as "1:02:03.500000000", and hours do not wrap at 24. The caller
// frees the string.
char *format_index_time(FmxClockTime time) {
  if (!FMX_CLOCK_TIME_IS_VALID(time)) return g_strdup("99:99:99.999999999");
  return g_strdup_printf("%u:%02u:%02u.%09u", (guint)(time / (FMX_SECOND * 3600)),
                         (guint)(time / (FMX_SECOND * 60) % 60), (guint)(time / FMX_SECOND % 60),
                         (guint)(time % FMX_SECOND));
}

void index_entry_added(FmxIndex *, FmxIndexEntry *entry, gpointer) {
  // The table is created on the first entry of any kind.
  if (!index_stats) index_stats = g_ptr_array_new_with_free_func(free_writer);
  gint id = fmx_index_entry_get_id(entry);
  // Ids outside 0..G_MAXINT/2 are dropped, which keeps id + 1 from overflowing in the resize
  // below.
  if (id < 0 || id > G_MAXINT / 2) return;
  // An ID entry registers its writer anew and discards any stats kept for that id.
  if (fmx_index_entry_get_kind(entry) == FMX_INDEX_ENTRY_ID) {
    if ((guint)id >= index_stats->len) g_ptr_array_set_size(index_stats, id + 1);
    free_writer(index_stats->pdata[id]);
    index_stats->pdata[id] = new_writer(id, fmx_index_entry_get_description(entry));
    return;
  }
  // Entries for ids never registered are ignored.
  if ((guint)id >= index_stats->len || !index_stats->pdata[id]) return;
  auto *stats = static_cast<WriterStats *>(index_stats->pdata[id]);
  gint64 value;
  // The entry's time, or no time when the entry has no time association.
  FmxClockTime time = fmx_index_entry_assoc_map(entry, FMX_FORMAT_TIME, &value) ? (FmxClockTime)value
                                                                                : FMX_CLOCK_TIME_NONE;
  FmxAssocFlags flags = fmx_index_entry_get_assoc_flags(entry);
  // A frame flagged both key and delta counts in both tallies, but only once in frames.
  if (flags & FMX_ASSOCIATION_FLAG_KEY_UNIT) add_keyframe(stats, time);
  if (flags & FMX_ASSOCIATION_FLAG_DELTA_UNIT) {
    stats->deltaframes++;
    if (FMX_CLOCK_TIME_IS_VALID(time)) stats->last_deltaframe = time;
  }
  stats->frames++;
}

// Prints every registered writer, then releases the table so that later entries start a new one.
void print_index_stats(void) {
  g_print("%s:\n", "Index statistics");
  for (guint i = 0; index_stats && i < index_stats->len; i++) {
    auto *stats = static_cast<WriterStats *>(index_stats->pdata[i]);
    if (!stats) continue;
    g_print("id %d, %s\n", stats->id, stats->description);
    if (!stats->frames) {
      g_print("  no stats\n");
      continue;
    }
    FmxClockTime total = FMX_CLOCK_TIME_NONE;
    // Total time is the later of the last key-frame time and the last delta-frame time.
    if (FMX_CLOCK_TIME_IS_VALID(stats->last_keyframe)) total = stats->last_keyframe;
    if (FMX_CLOCK_TIME_IS_VALID(stats->last_deltaframe) &&
        (!FMX_CLOCK_TIME_IS_VALID(total) || stats->last_deltaframe > total))
      total = stats->last_deltaframe;
    char *total_text = format_index_time(total);
    g_print("  total time               = %s\n", total_text);
    g_free(total_text);
    g_print("  frame/keyframe rate      = %u / %u = ", stats->frames, stats->keyframes);
    if (stats->keyframes)
      g_print("%lf\n", (double)stats->frames / stats->keyframes);
    else
      g_print("-\n");
    // With fewer than two timed key frames the gaps are still unset, so they print as
    // 99:99:99.999999999.
    if (stats->keyframes) {
      char *min = format_index_time(stats->min_gap);
      char *avg = format_index_time(stats->avg_gap);
      char *max = format_index_time(stats->max_gap);
      g_print("  min/avg/max keyframe gap = %s, %s, %s\n", min, avg, max);
      g_free(min);
      g_free(avg);
      g_free(max);
    }
  }
  if (index_stats) g_ptr_array_unref(index_stats);
  index_stats = NULL;
}
