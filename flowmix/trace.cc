// Allocation trace: every framework object and plain value registers its
// birth and death here, so a program can show what is still alive.
#include "internal.h"

// Per-name record: `live` goes up in fmx_trace_new and down in fmx_trace_free.
struct FmxTrace {
  char *name;
  gint live;
  GHashTable *addresses;  // live addresses, kept only with FMX_ALLOC_TRACE_MEM_LIVE
};

// One lock guards the registry, every counter and address set, and the flags.
static GMutex trace_lock;
static GPtrArray *traces;
static guint trace_flags;

// If the name is already registered, the existing record is returned, so callers using the same
// name share one counter; records are never removed.
FmxTrace *fmx_trace_register(const char *name) {
  g_mutex_lock(&trace_lock);
  if (!traces) traces = g_ptr_array_new();
  FmxTrace *found = NULL;
  for (guint i = 0; i < traces->len && !found; i++) {
    auto *t = static_cast<FmxTrace *>(g_ptr_array_index(traces, i));
    if (strcmp(t->name, name) == 0) found = t;
  }
  if (!found) {
    found = g_new0(FmxTrace, 1);
    found->name = g_strdup(name);
    found->addresses = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_ptr_array_add(traces, found);
  }
  g_mutex_unlock(&trace_lock);
  return found;
}

void fmx_trace_new(FmxTrace *trace, gconstpointer address) {
  g_mutex_lock(&trace_lock);
  trace->live++;
  // An address is recorded only if the flag was set when the object was created; objects made
  // earlier still count in `live` but have no address to print.
  if (trace_flags & FMX_ALLOC_TRACE_MEM_LIVE) g_hash_table_add(trace->addresses, const_cast<gpointer>(address));
  g_mutex_unlock(&trace_lock);
}

void fmx_trace_free(FmxTrace *trace, gconstpointer address) {
  g_mutex_lock(&trace_lock);
  trace->live--;
  // Removed without checking the flag; removing an address that was never recorded does nothing.
  g_hash_table_remove(trace->addresses, address);
  g_mutex_unlock(&trace_lock);
}

gboolean fmx_alloc_trace_available(void) { return TRUE; }

void fmx_alloc_trace_set_flags_all(FmxAllocTraceFlags flags) {
  g_mutex_lock(&trace_lock);
  trace_flags = flags;
  g_mutex_unlock(&trace_lock);
}

gint fmx_alloc_trace_live_all(void) {
  gint total = 0;
  g_mutex_lock(&trace_lock);
  for (guint i = 0; traces && i < traces->len; i++)
    total += static_cast<FmxTrace *>(g_ptr_array_index(traces, i))->live;
  g_mutex_unlock(&trace_lock);
  return total;
}

void fmx_alloc_trace_print_live(void) {
  g_mutex_lock(&trace_lock);
  gboolean any = FALSE;
  for (guint i = 0; traces && i < traces->len; i++) {
    auto *t = static_cast<FmxTrace *>(g_ptr_array_index(traces, i));
    // Names whose count is zero are skipped entirely.
    if (t->live == 0) continue;
    any = TRUE;
    g_print("%-20s: %d\n", t->name, t->live);
    // Addresses are listed according to the flag at print time, not at creation time.
    if (!(trace_flags & FMX_ALLOC_TRACE_MEM_LIVE)) continue;
    GHashTableIter iter;
    gpointer address;
    g_hash_table_iter_init(&iter, t->addresses);
    while (g_hash_table_iter_next(&iter, &address, NULL)) g_print("  %p\n", address);
  }
  if (!any) g_print("no live objects\n");
  g_mutex_unlock(&trace_lock);
}
