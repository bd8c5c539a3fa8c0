// Start-up and shut-down of the framework, its option group and version.
#include "internal.h"

static gboolean initialized;
static GMutex init_lock;

gboolean fmx_is_initialized(void) { return initialized; }

// Core elements are registered at most once, under init_lock; later calls only take and drop the
// lock.
static void init_once(void) {
  g_mutex_lock(&init_lock);
  if (!initialized) {
    fmx_register_core_elements();
    initialized = TRUE;
  }
  g_mutex_unlock(&init_lock);
}

// The arguments and error are ignored and nothing here can fail, so it always returns TRUE.
gboolean fmx_init_check(int *, char ***, GError **) {
  init_once();
  return TRUE;
}

void fmx_init(int *argc, char ***argv) { fmx_init_check(argc, argv, NULL); }

static gboolean print_version_and_exit;

// Runs after the group's options are parsed: initialises the framework and, when --fmx-version was
// given, prints the version string and ends the process with status 0.
static gboolean post_parse(GOptionContext *, GOptionGroup *, gpointer, GError **) {
  init_once();
  if (print_version_and_exit) {
    char *version = fmx_version_string();
    g_print("%s\n", version);
    g_free(version);
    exit(0);
  }
  return TRUE;
}

GOptionGroup *fmx_init_get_option_group(void) {
  static const GOptionEntry entries[] = {
      {"fmx-version", 0, 0, G_OPTION_ARG_NONE, &print_version_and_exit, "Print the Flowmix version", NULL},
      {NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL},
  };
  GOptionGroup *group =
      g_option_group_new("flowmix", "Flowmix Options", "Show Flowmix Options", NULL, NULL);
  g_option_group_add_entries(group, entries);
  g_option_group_set_parse_hooks(group, NULL, post_parse);
  g_option_group_set_translation_domain(group, "flowmix-0.10");
  return group;
}

char *fmx_version_string(void) {
  return g_strdup_printf("Flowmix %d.%d.%d", FMX_VERSION_MAJOR, FMX_VERSION_MINOR, FMX_VERSION_MICRO);
}

// Nano is always 0.
void fmx_version(guint *major, guint *minor, guint *micro, guint *nano) {
  *major = FMX_VERSION_MAJOR;
  *minor = FMX_VERSION_MINOR;
  *micro = FMX_VERSION_MICRO;
  *nano = 0;
}

// Releases only the system clock; initialized stays set, so a later fmx_init does not register
// core elements again.
void fmx_deinit(void) { fmx_system_clock_release(); }
