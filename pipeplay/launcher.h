// pipeplay: loads a pipeline from XML (or builds it from a description),
// runs it to the end and reports what happens on its bus.
#pragma once

#include <signal.h>

#include "flowmix/flowmix.h"

// Options, set once during start-up.
extern gboolean opt_tags, opt_verbose, opt_quiet, opt_messages, opt_no_fault, opt_no_sigusr_handler, opt_trace,
    opt_eos_on_shutdown, opt_index, opt_version;
extern gchar *opt_exclude;
extern gchar *opt_output;

// Flags shared with the signal handlers.
extern volatile sig_atomic_t interrupt_pending;
extern volatile sig_atomic_t awaiting_eos;
extern volatile sig_atomic_t play_requested;
extern volatile sig_atomic_t stop_requested;

enum LoopResult { LOOP_OK = 0, LOOP_ERROR = 1, LOOP_INTERRUPT = 2 };

// Progress output, silenced by --quiet.
#define PRINT(...)                      \
  do {                                  \
    if (!opt_quiet) g_print(__VA_ARGS__); \
  } while (0)

// signals.cc
void install_signal_handlers(void);

// xml_mode.cc: the top element of FILE with the property overrides applied,
// or NULL after printing why (the exit status is then 1).
FmxElement *load_pipeline_from_xml(int argc, char **argv);

// run.cc: runs a constructed pipeline to the end and frees it; returns the exit status.
int run_pipeline(FmxElement *pipeline);

// tag_print.cc
void print_tag(const FmxTagList *list, const char *tag, gpointer user_data);
// The text of one value of a tag, as the tag listing shows it.
char *format_tag_value(const FmxTagList *list, const char *tag, guint index);

// index_stats.cc
void index_entry_added(FmxIndex *index, FmxIndexEntry *entry, gpointer user_data);
void print_index_stats(void);
// Time as hours:minutes:seconds.nanoseconds; the no-time value as 99:99:99.999999999.
char *format_index_time(FmxClockTime time);
