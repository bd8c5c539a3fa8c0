// pipeplay start-up: options, signal handlers, and the pipeline from an XML
// file (when invoked as pipeplay) or from a description (any other name).
#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "launcher.h"

#ifndef PIPEPLAY_PACKAGE_ORIGIN
// Printed as the last line of --version.
#define PIPEPLAY_PACKAGE_ORIGIN "Unknown package origin"
#endif

// Filled by g_option_context_parse through the pointers in the entries table.
gboolean opt_tags, opt_verbose, opt_quiet, opt_messages, opt_no_fault, opt_no_sigusr_handler, opt_trace,
    opt_eos_on_shutdown, opt_index, opt_version;
gchar *opt_exclude;
gchar *opt_output;

// Serves both as the gettext domain and as the translation domain of the option descriptions.
static constexpr const char *message_domain = "flowmix-0.10";

// fmx's own option group is parsed too, and argc and argv are rewritten so that only the pipeline
// arguments follow argv[0]. On failure the error is printed and FALSE makes main exit with 1.
static gboolean parse_options(int *argc, char ***argv) {
  const GOptionEntry entries[] = {
      {"tags", 't', 0, G_OPTION_ARG_NONE, &opt_tags, "Output tags (also known as metadata)", NULL},
      {"verbose", 'v', 0, G_OPTION_ARG_NONE, &opt_verbose, "Output status information and property notifications",
       NULL},
      {"quiet", 'q', 0, G_OPTION_ARG_NONE, &opt_quiet, "Do not print any progress information", NULL},
      {"messages", 'm', 0, G_OPTION_ARG_NONE, &opt_messages, "Output messages", NULL},
      {"exclude", 'X', 0, G_OPTION_ARG_STRING, &opt_exclude, "Do not output status information of TYPE",
       "TYPE1,TYPE2,..."},
      {"output", 'o', 0, G_OPTION_ARG_STRING, &opt_output, "Save xml representation of pipeline to FILE and exit",
       "FILE"},
      {"no-fault", 'f', 0, G_OPTION_ARG_NONE, &opt_no_fault, "Do not install a fault handler", NULL},
      {"no-sigusr-handler", 0, 0, G_OPTION_ARG_NONE, &opt_no_sigusr_handler,
       "Do not install signal handlers for SIGUSR1 and SIGUSR2", NULL},
      {"trace", 'T', 0, G_OPTION_ARG_NONE, &opt_trace, "Print alloc trace (if enabled at compile time)", NULL},
      {"eos-on-shutdown", 'e', 0, G_OPTION_ARG_NONE, &opt_eos_on_shutdown,
       "Force EOS on sources before shutting the pipeline down", NULL},
      {"index", 'i', 0, G_OPTION_ARG_NONE, &opt_index, "Gather and print index statistics", NULL},
      {"version", 0, 0, G_OPTION_ARG_NONE, &opt_version, "Print version information and exit", NULL},
      {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
  };
  GOptionContext *context = g_option_context_new("PIPELINE-DESCRIPTION");
  g_option_context_add_main_entries(context, entries, message_domain);
  g_option_context_add_group(context, fmx_init_get_option_group());
  GError *error = NULL;
  gboolean ok = g_option_context_parse(context, argc, argv, &error);
  g_option_context_free(context);
  if (!ok) {
    if (error)
      g_print("Error initializing: %s\n", error->message ? error->message : "(NULL)");
    else
      g_print("Error initializing: Unknown error!\n");
    g_clear_error(&error);
  }
  return ok;
}

static FmxElement *build_pipeline(int argc, char **argv, const char *invoked_as) {
  // The array has argc slots for argc - 1 arguments, so its last slot stays NULL from g_new0 and
  // ends the vector for fmx_parse_launchv. The strings still belong to argv, so only the array is
  // freed.
  char **arguments = g_new0(char *, argc);
  for (int i = 1; i < argc; i++) arguments[i - 1] = argv[i];
  FmxElement *pipeline = NULL;
  GError *error = NULL;
  // Any program name that contains "pipeplay" takes the XML path, which has already reported its
  // own failure.
  if (strstr(invoked_as, "pipeplay")) {
    g_warning("pipeplay is deprecated and broken for all but the most simple pipelines. It will most likely be "
              "removed in future. Don't use it.\n");
    pipeline = load_pipeline_from_xml(argc - 1, arguments);
    if (!pipeline) {
      g_free(arguments);
      return NULL;
    }
  } else {
    pipeline = fmx_parse_launchv(const_cast<const char **>(arguments), &error);
  }
  g_free(arguments);
  if (!pipeline) {
    if (error)
      fprintf(stderr, "ERROR: pipeline could not be constructed: %s.\n", error->message ? error->message : "(NULL)");
    else
      fprintf(stderr, "ERROR: pipeline could not be constructed.\n");
  } else if (error) {
    // A pipeline built with an error is discarded anyway, so the caller only ever sees NULL for
    // failure.
    fprintf(stderr, "WARNING: erroneous pipeline: %s\n", error->message);
    fmx_object_unref(pipeline);
    pipeline = NULL;
  }
  g_clear_error(&error);
  return pipeline;
}

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  bindtextdomain(message_domain, "/usr/share/locale");
  bind_textdomain_codeset(message_domain, "UTF-8");
  textdomain(message_domain);
  // Lines reach the terminal (or a pipe) in the order they are printed,
  // also relative to what the signal handlers write directly.
  setvbuf(stdout, NULL, _IOLBF, 0);
  // The program name becomes "fmx-launch-0.10", which --version prints.
  char *program_name = g_strdup_printf("%s-%u.%u", "fmx-launch", 0u, 10u);
  g_set_prgname(program_name);
  g_free(program_name);

  // A parse failure ends the program with status 1 before any handler is installed.
  if (!parse_options(&argc, &argv)) return 1;
  if (opt_version) {
    g_print("%s version %u.%u.%u\n", g_get_prgname(), 0u, 10u, 36u);
    char *version = fmx_version_string();
    g_print("%s\n", version);
    g_free(version);
    g_print("%s\n", PIPEPLAY_PACKAGE_ORIGIN);
    return 0;
  }
  // Signal handlers are installed only after the --version exit, and before the pipeline exists.
  install_signal_handlers();
  // The live-object trace prints once before the pipeline is built and again after fmx_deinit, so
  // the two can be compared.
  if (opt_trace) {
    if (!fmx_alloc_trace_available()) g_warning("Trace not available (recompile with trace enabled).");
    fmx_alloc_trace_set_flags_all(static_cast<FmxAllocTraceFlags>(FMX_ALLOC_TRACE_LIVE | FMX_ALLOC_TRACE_MEM_LIVE));
    fmx_alloc_trace_print_live();
  }
  char *invoked_as = g_path_get_basename(argv[0]);
  FmxElement *pipeline = build_pipeline(argc, argv, invoked_as);
  g_free(invoked_as);
  // run_pipeline frees the pipeline itself, before fmx_deinit runs.
  int status = pipeline ? run_pipeline(pipeline) : 1;
  fmx_deinit();
  if (opt_trace) fmx_alloc_trace_print_live();
  g_free(opt_exclude);
  g_free(opt_output);
  // run_pipeline returns -1 when the pipeline refused to pause or play, and that becomes exit
  // status 255.
  return status == -1 ? 255 : status;
}
