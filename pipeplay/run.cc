// Running a pipeline: PAUSED (preroll), PLAYING until end of stream, an
// error or an interrupt, then back down to NULL, reporting the bus on the way.
#include <errno.h>
#include <stdio.h>

#include "launcher.h"

// The pipeline being run. It lives at file level because the timer, the sync handler and the
// message handlers get no pipeline argument.
static FmxElement *pipeline;
// Set when pausing returns NO_PREROLL. After that, buffering messages no longer change the state.
static gboolean pipeline_is_live;
// TRUE from a buffering message below 100 % until one reaches 100 %. While it is set, reaching
// PAUSED does not end the preroll loop.
static gboolean buffering;
// The result of the latest event_loop. play checks it for an interrupt, and run_pipeline uses it
// to decide whether to wait on the final PAUSED.
static LoopResult last_loop_result = LOOP_OK;

static const char *name_or_null(FmxObject *object) {
  const char *name = object ? fmx_object_get_name(object) : NULL;
  return name ? name : "(NULL)";
}

// The 250 ms check of the flags the signal handlers set.
static gboolean check_signals(gpointer) {
  // Each flag is cleared before it is acted on, so one signal is handled once. An interrupt
  // becomes an application message on the bus, which handle_message turns into LOOP_INTERRUPT.
  // Returning G_SOURCE_CONTINUE keeps the timer until event_loop removes it.
  if (interrupt_pending) {
    interrupt_pending = 0;
    PRINT("handling interrupt.\n");
    FmxStructure *s = fmx_structure_new("FmxLaunchInterrupt", "message", G_TYPE_STRING, "Pipeline interrupted", NULL);
    fmx_element_post_message(pipeline, fmx_message_new_application(FMX_OBJECT(pipeline), s));
  }
  if (play_requested) {
    play_requested = 0;
    fmx_element_set_state(pipeline, FMX_STATE_PLAYING);
  }
  if (stop_requested) {
    stop_requested = 0;
    fmx_element_set_state(pipeline, FMX_STATE_NULL);
  }
  return G_SOURCE_CONTINUE;
}

// Shown for every message with --messages. A pad is named as parent:pad, with '' when the pad has
// no parent.
static void print_message_header(FmxMessage *message) {
  FmxObject *src = fmx_message_get_src(message);
  guint32 seqnum = fmx_message_get_seqnum(message);
  const char *type = fmx_message_type_get_name(fmx_message_get_type(message));
  if (src && FMX_IS_ELEMENT(src)) {
    g_print("Got message #%u from element \"%s\" (%s): ", seqnum, name_or_null(src), type);
  } else if (src && FMX_IS_PAD(src)) {
    FmxObject *parent = fmx_object_get_parent(src);
    g_print("Got message #%u from pad \"%s:%s\" (%s): ", seqnum, parent ? name_or_null(parent) : "''",
            name_or_null(src), type);
  } else if (src) {
    g_print("Got message #%u from object \"%s\" (%s): ", seqnum, name_or_null(src), type);
  } else {
    g_print("Got message #%u (%s): ", seqnum, type);
  }
  const FmxStructure *s = fmx_message_get_structure(message);
  if (s) {
    char *text = fmx_structure_to_string(s);
    g_print("%s\n", text);
    g_free(text);
  } else {
    g_print("no message details\n");
  }
}

// Errors go to stderr with the source's path string and any debug text.
static void print_error_message(FmxMessage *message) {
  GError *error = NULL;
  char *debug = NULL;
  fmx_message_parse_error(message, &error, &debug);
  char *path = fmx_object_get_path_string(fmx_message_get_src(message));
  fprintf(stderr, "ERROR: from element %s: %s\n", path, error ? error->message : "(NULL)");
  if (debug) fprintf(stderr, "Additional debug info:\n%s\n", debug);
  g_free(path);
  g_clear_error(&error);
  g_free(debug);
}

static void print_tags(FmxMessage *message) {
  FmxObject *src = fmx_message_get_src(message);
  // Asked for with --tags, so shown even with --quiet.
  if (src && FMX_IS_ELEMENT(src)) {
    g_print("FOUND TAG      : found by element \"%s\".\n", name_or_null(src));
  } else if (src && FMX_IS_PAD(src)) {
    FmxObject *parent = fmx_object_get_parent(src);
    g_print("FOUND TAG      : found by pad \"%s:%s\".\n", parent ? name_or_null(parent) : "''", name_or_null(src));
  } else if (src) {
    g_print("FOUND TAG      : found by object \"%s\".\n", name_or_null(src));
  } else {
    g_print("FOUND TAG\n");
  }
  FmxTagList *tags = NULL;
  fmx_message_parse_tag(message, &tags);
  fmx_tag_list_foreach(tags, print_tag, NULL);
  fmx_tag_list_free(tags);
}

static void dump_graph(const char *name) {
  _fmx_debug_bin_to_dot_file_with_ts(FMX_BIN(pipeline), FMX_DEBUG_GRAPH_SHOW_ALL, name);
}

// Handles one message; returns TRUE with *result set when the loop ends.
static gboolean handle_message(FmxMessage *message, FmxState target_state, LoopResult *result) {
  FmxObject *src = fmx_message_get_src(message);
  switch (fmx_message_get_type(message)) {
    case FMX_MESSAGE_NEW_CLOCK: {
      FmxClock *clock = NULL;
      fmx_message_parse_new_clock(message, &clock);
      PRINT("New clock: %s\n", clock ? name_or_null(FMX_OBJECT(clock)) : "NULL");
      break;
    }
    case FMX_MESSAGE_CLOCK_LOST:
      PRINT("Clock lost, selecting a new one\n");
      // Going through PAUSED and back to PLAYING is how the pipeline is made to select a new
      // clock, as the printed line says.
      fmx_element_set_state(pipeline, FMX_STATE_PAUSED);
      fmx_element_set_state(pipeline, FMX_STATE_PLAYING);
      break;
    case FMX_MESSAGE_EOS:
      // Clears the flag that play sets before forcing EOS, a flag shared with the signal handlers.
      awaiting_eos = 0;
      PRINT("Got EOS from element \"%s\".\n", name_or_null(src));
      *result = LOOP_OK;
      return TRUE;
    case FMX_MESSAGE_TAG:
      if (opt_tags) print_tags(message);
      break;
    case FMX_MESSAGE_INFO: {
      GError *error = NULL;
      char *debug = NULL;
      fmx_message_parse_info(message, &error, &debug);
      if (debug) g_print("INFO:\n%s\n", debug);
      g_clear_error(&error);
      g_free(debug);
      break;
    }
    case FMX_MESSAGE_WARNING: {
      dump_graph("fmx-launch.warning");
      GError *error = NULL;
      char *debug = NULL;
      fmx_message_parse_warning(message, &error, &debug);
      char *path = fmx_object_get_path_string(src);
      g_print("WARNING: from element %s: %s\n", path, error ? error->message : "(NULL)");
      if (debug) g_print("Additional debug info:\n%s\n", debug);
      g_free(path);
      g_clear_error(&error);
      g_free(debug);
      break;
    }
    case FMX_MESSAGE_ERROR:
      dump_graph("fmx-launch.error");
      print_error_message(message);
      *result = LOOP_ERROR;
      return TRUE;
    case FMX_MESSAGE_STATE_CHANGED: {
      // Only state changes of the pipeline itself count; those of its children are skipped.
      if (src != FMX_OBJECT(pipeline)) break;
      FmxState new_state;
      fmx_message_parse_state_changed(message, NULL, &new_state, NULL);
      // While buffering, reaching PAUSED does not end the loop, and the 100 % buffering message
      // ends it instead. Otherwise the loop ends here only if it was waiting for PAUSED and got
      // there.
      if (buffering) {
        PRINT("Prerolled, waiting for buffering to finish...\n");
      } else if (target_state == FMX_STATE_PAUSED && new_state == FMX_STATE_PAUSED) {
        *result = LOOP_OK;
        return TRUE;
      }
      break;
    }
    case FMX_MESSAGE_BUFFERING: {
      gint percent = 0;
      fmx_message_parse_buffering(message, &percent);
      // The "\r" lets each percentage overwrite the previous one on a terminal.
      PRINT("%s %d%%  \r", "buffering...", percent);
      // Live pipelines are never paused or resumed for buffering.
      if (pipeline_is_live) break;
      if (percent == 100) {
        buffering = FALSE;
        // During preroll, buffering reaching 100 % ends the loop just as the state change would.
        if (target_state != FMX_STATE_PLAYING) {
          *result = LOOP_OK;
          return TRUE;
        }
        PRINT("Done buffering, setting pipeline to PLAYING ...\n");
        fmx_element_set_state(pipeline, FMX_STATE_PLAYING);
      } else {
        // Only the first message below 100 % while playing pauses the pipeline. Later ones, and
        // any during preroll, just keep buffering set.
        if (!buffering && target_state == FMX_STATE_PLAYING) {
          PRINT("Buffering, setting pipeline to PAUSED ...\n");
          fmx_element_set_state(pipeline, FMX_STATE_PAUSED);
        }
        buffering = TRUE;
      }
      break;
    }
    case FMX_MESSAGE_LATENCY:
      PRINT("Redistribute latency...\n");
      fmx_bin_recalculate_latency(FMX_BIN(pipeline));
      break;
    case FMX_MESSAGE_REQUEST_STATE: {
      FmxState state;
      fmx_message_parse_request_state(message, &state);
      char *path = fmx_object_get_path_string(src);
      PRINT("Setting state to %s as requested by %s...\n", fmx_element_state_get_name(state), path);
      g_free(path);
      // The requested state is applied to the whole pipeline, not only to the element that asked.
      fmx_element_set_state(pipeline, state);
      break;
    }
    case FMX_MESSAGE_APPLICATION:
      // The structure name that check_signals posts for an interrupt.
      if (fmx_structure_has_name(fmx_message_get_structure(message), "FmxLaunchInterrupt")) {
        PRINT("Interrupt: Stopping pipeline ...\n");
        *result = LOOP_INTERRUPT;
        return TRUE;
      }
      break;
    case FMX_MESSAGE_ELEMENT: {
      const FmxStructure *s = fmx_message_get_structure(message);
      if (fmx_structure_has_name(s, "missing-plugin")) {
        const char *name = fmx_structure_get_string(s, "name");
        PRINT("Missing element: %s\n", name ? name : "(no description)");
      }
      break;
    }
    default: break;
  }
  return FALSE;
}

// When blocking, the poll waits with no time limit. Otherwise the loop drains the queued messages
// and returns LOOP_OK once none is left. The 250 ms signal check exists only while a loop runs.
static LoopResult event_loop(gboolean blocking, FmxState target_state) {
  FmxBus *bus = fmx_element_get_bus(pipeline);
  guint timer = g_timeout_add(250, check_signals, NULL);
  LoopResult result = LOOP_OK;
  for (;;) {
    FmxMessage *message = fmx_bus_poll(bus, FMX_MESSAGE_ANY, blocking ? -1 : 0);
    if (!message) break;
    // --quiet suppresses the --messages headers as well.
    if (opt_messages && !opt_quiet) print_message_header(message);
    gboolean done = handle_message(message, target_state, &result);
    fmx_message_unref(message);
    if (done) break;
  }
  g_source_remove(timer);
  fmx_object_unref(bus);
  // Recorded for play and run_pipeline, which read it after the loop returns.
  last_loop_result = result;
  return result;
}

// Dumps a graph at each state change of the pipeline itself.
static FmxBusSyncReply bus_sync_handler(FmxBus *, FmxMessage *message, gpointer) {
  if (fmx_message_get_type(message) == FMX_MESSAGE_STATE_CHANGED &&
      fmx_message_get_src(message) == FMX_OBJECT(pipeline)) {
    FmxState old_state, new_state;
    fmx_message_parse_state_changed(message, &old_state, &new_state, NULL);
    char *transition =
        g_strdup_printf("%s_%s", fmx_element_state_get_name(old_state), fmx_element_state_get_name(new_state));
    char *dump_name = g_strconcat("fmx-launch.", transition, NULL);
    _fmx_debug_bin_to_dot_file_with_ts(FMX_BIN(pipeline), FMX_DEBUG_GRAPH_SHOW_ALL, dump_name);
    char *probe = g_build_filename(g_get_tmp_dir(), "fmx-launch", transition, NULL);
    (void)g_file_test(probe, G_FILE_TEST_EXISTS);
    g_free(probe);
    g_free(dump_name);
    g_free(transition);
  }
  return FMX_BUS_PASS;
}

// Prints the first queued error, if there is one, without waiting.
static void print_pending_error(void) {
  FmxBus *bus = fmx_element_get_bus(pipeline);
  FmxMessage *message = fmx_bus_poll(bus, FMX_MESSAGE_ERROR, 0);
  if (message) {
    print_error_message(message);
    fmx_message_unref(message);
  }
  fmx_object_unref(bus);
}

// Plays from PAUSED until the stream ends: 0 when it ended well, 1 after an
// error, -1 when the pipeline refused to play.
static int play(void) {
  PRINT("Setting pipeline to PLAYING ...\n");
  // A refusal to play returns -1, which run_pipeline sends straight to NULL and main turns into
  // exit status 255.
  if (fmx_element_set_state(pipeline, FMX_STATE_PLAYING) == FMX_STATE_CHANGE_FAILURE) {
    fprintf(stderr, "ERROR: pipeline doesn't want to play.\n");
    print_pending_error();
    return -1;
  }
  FmxClockTime started = fmx_util_get_timestamp();
  // Only an error counts as failure; an interrupt still ends play with 0.
  gboolean ok = event_loop(TRUE, FMX_STATE_PLAYING) != LOOP_ERROR;
  // With --eos-on-shutdown, an interrupt sends EOS and runs a second loop until EOS, an error or
  // another interrupt. Only an error there changes the result.
  if (opt_eos_on_shutdown && last_loop_result == LOOP_INTERRUPT) {
    PRINT("EOS on shutdown enabled -- Forcing EOS on the pipeline\n");
    awaiting_eos = 1;
    fmx_element_send_event(pipeline, fmx_event_new_eos());
    PRINT("Waiting for EOS...\n");
    LoopResult eos_result = event_loop(TRUE, FMX_STATE_PLAYING);
    if (eos_result == LOOP_OK)
      PRINT("EOS received - stopping pipeline...\n");
    else if (eos_result == LOOP_ERROR) {
      PRINT("An error happened while waiting for EOS\n");
      ok = FALSE;
    }
  }
  FmxClockTime ended = fmx_util_get_timestamp();
  // The time from starting to play to the end of the loops, in nanoseconds.
  PRINT("Execution ended after %llu ns.\n", (unsigned long long)(ended - started));
  return ok ? 0 : 1;
}

// pipeline is unreffed at free_pipeline on every path out; by then it may be the wrapper made
// below.
int run_pipeline(FmxElement *top) {
  pipeline = top;
  int status = 0;
  gchar **excluded = NULL;
  if (opt_verbose) {
    // excluded is the deep-notify handler's data, so it is freed only at the end, after the
    // pipeline.
    excluded = opt_exclude ? g_strsplit(opt_exclude, ",", 0) : NULL;
    g_signal_connect(pipeline, "deep-notify", G_CALLBACK(fmx_object_default_deep_notify), excluded);
  }
  // --output writes the XML and skips running entirely. A failure to open, write or close gives
  // status 1.
  if (opt_output) {
    g_warning("Pipeline serialization to XML is deprecated and broken for all but the most simple pipelines. It "
              "will most likely be removed in future. Don't use it.\n");
    FILE *out = fopen(opt_output, "w");
    if (!out) {
      fprintf(stderr, "ERROR: could not open '%s' for writing: %s\n", opt_output, g_strerror(errno));
      status = 1;
    } else {
      if (fmx_xml_write_file(pipeline, out) < 0 || fclose(out) != 0) {
        fprintf(stderr, "ERROR: could not write the pipeline to '%s'\n", opt_output);
        status = 1;
      }
    }
    goto free_pipeline;
  }
  // A top element that is not a pipeline is added to a new "pipeline" element, and that element is
  // used in all later calls.
  if (!FMX_IS_PIPELINE(pipeline)) {
    FmxElement *real_pipeline = fmx_element_factory_make("pipeline", NULL);
    if (!real_pipeline) {
      fprintf(stderr, "ERROR: the 'pipeline' element wasn't found.\n");
      status = 1;
      goto free_pipeline;
    }
    fmx_bin_add(FMX_BIN(real_pipeline), pipeline);
    pipeline = real_pipeline;
  }
  // Index entries reach index_stats.cc through index_entry_added. The local reference is dropped
  // once the pipeline has the index.
  if (opt_index) {
    FmxIndex *index = fmx_index_new();
    g_signal_connect(index, "entry-added", G_CALLBACK(index_entry_added), NULL);
    g_object_set(index, "resolver", 1, NULL);
    fmx_element_set_index(pipeline, index);
    fmx_object_unref(index);
  }
  {
    // Installed before the first state change, so every change of the pipeline gets a graph dump.
    FmxBus *bus = fmx_element_get_bus(pipeline);
    fmx_bus_set_sync_handler(bus, bus_sync_handler, NULL);
    fmx_object_unref(bus);
  }
  PRINT("Setting pipeline to PAUSED ...\n");
  switch (fmx_element_set_state(pipeline, FMX_STATE_PAUSED)) {
    case FMX_STATE_CHANGE_FAILURE:
      fprintf(stderr, "ERROR: Pipeline doesn't want to pause.\n");
      // Drains the queued messages without blocking so that errors are shown. With VOID_PENDING as
      // the target, no PAUSED state change ends the loop early. Status -1 becomes exit 255.
      event_loop(FALSE, FMX_STATE_VOID_PENDING);
      status = -1;
      goto to_null;
    case FMX_STATE_CHANGE_NO_PREROLL:
      PRINT("Pipeline is live and does not need PREROLL ...\n");
      pipeline_is_live = TRUE;
      break;
    case FMX_STATE_CHANGE_ASYNC:
      PRINT("Pipeline is PREROLLING ...\n");
      // Blocks until PAUSED is reached or an error, EOS or interrupt ends the loop. Only an error
      // counts as failure.
      if (event_loop(TRUE, FMX_STATE_PAUSED) == LOOP_ERROR) {
        fprintf(stderr, "ERROR: pipeline doesn't want to preroll.\n");
        status = 1;
        goto to_null;
      }
      PRINT("Pipeline is PREROLLED ...\n");
      break;
    case FMX_STATE_CHANGE_SUCCESS: PRINT("Pipeline is PREROLLED ...\n"); break;
  }
  // Handles messages left over from preroll without blocking before playing. An error among them
  // is reported as a preroll failure.
  if (event_loop(FALSE, FMX_STATE_PLAYING) == LOOP_ERROR) {
    fprintf(stderr, "ERROR: pipeline doesn't want to preroll.\n");
    status = 1;
  } else {
    status = play();
    // A refusal to play skips the PAUSED and READY steps.
    if (status == -1) goto to_null;
  }
  PRINT("Setting pipeline to PAUSED ...\n");
  fmx_element_set_state(pipeline, FMX_STATE_PAUSED);
  // Waits for PAUSED only when the last loop ended normally. After an error or interrupt the state
  // change is not awaited.
  if (last_loop_result == LOOP_OK) fmx_element_get_state(pipeline, NULL, NULL, FMX_CLOCK_TIME_NONE);
  // Dispatches pending main-context sources without blocking until none is left.
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  PRINT("Setting pipeline to READY ...\n");
  fmx_element_set_state(pipeline, FMX_STATE_READY);
  fmx_element_get_state(pipeline, NULL, NULL, FMX_CLOCK_TIME_NONE);
  // Index statistics print once the pipeline is in READY, and their table is freed.
  if (opt_index) print_index_stats();
// Reached directly when pausing or playing was refused or preroll failed.
to_null:
  PRINT("Setting pipeline to NULL ...\n");
  fmx_element_set_state(pipeline, FMX_STATE_NULL);
  fmx_element_get_state(pipeline, NULL, NULL, FMX_CLOCK_TIME_NONE);
// Reached directly from the --output path and from a failed wrapper creation, where the state was
// never changed.
free_pipeline:
  PRINT("Freeing pipeline ...\n");
  fmx_object_unref(pipeline);
  pipeline = NULL;
  g_strfreev(excluded);
  return status;
}
