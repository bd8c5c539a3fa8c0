// tagsetter: adds the tags given as properties to the stream, ahead of the
// first buffer.
#include "../internal.h"

namespace {

struct TagSetter {
  FmxElement element;
  // Owned copies of the string properties, indexed like text_tags. NULL means that tag is not
  // added.
  char *texts[5];
  FmxDateTime *date;
  // Set once the first buffer has passed, so tags go out ahead of the first buffer only.
  // change_state clears it on READY to PAUSED.
  gboolean sent;
};

constexpr const char *text_tags[] = {FMX_TAG_TITLE, FMX_TAG_ARTIST, FMX_TAG_ALBUM, FMX_TAG_COMMENT, FMX_TAG_GENRE};
// Text properties take ids PROP_FIRST_TEXT to PROP_FIRST_TEXT + 4, and PROP_DATE follows at 6. For
// example, id 2 maps to text_tags[1] and texts[1]. Adding an entry to text_tags moves PROP_DATE
// and needs texts to grow too.
enum { PROP_0, PROP_FIRST_TEXT, PROP_DATE = PROP_FIRST_TEXT + G_N_ELEMENTS(text_tags) };
constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void install(GObjectClass *klass) {
  for (guint i = 0; i < G_N_ELEMENTS(text_tags); i++)
    g_object_class_install_property(klass, PROP_FIRST_TEXT + i,
                                    g_param_spec_string(text_tags[i], text_tags[i], "Tag to add", NULL, rw));
  g_object_class_install_property(
      klass, PROP_DATE,
      g_param_spec_boxed("date", "Date", "Date (and time) to add, as YYYY-MM-DD[THH:MM:SS[Z|+HH:MM]]",
                         FMX_TYPE_DATE_TIME, rw));
}

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<TagSetter *>(element);
  for (char *text : self->texts) g_free(text);
  if (self->date) fmx_date_time_unref(self->date);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<TagSetter *>(object);
  if (id >= PROP_FIRST_TEXT && id < PROP_DATE) {
    g_free(self->texts[id - PROP_FIRST_TEXT]);
    // The previous copy is freed before the new duplicate is stored. Setting NULL removes the tag.
    self->texts[id - PROP_FIRST_TEXT] = g_value_dup_string(value);
  } else if (id == PROP_DATE) {
    if (self->date) fmx_date_time_unref(self->date);
    // g_value_dup_boxed gives this element its own copy or reference, released in finalize or on
    // the next set.
    self->date = static_cast<FmxDateTime *>(g_value_dup_boxed(value));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<TagSetter *>(object);
  if (id >= PROP_FIRST_TEXT && id < PROP_DATE)
    g_value_set_string(value, self->texts[id - PROP_FIRST_TEXT]);
  else if (id == PROP_DATE)
    g_value_set_boxed(value, self->date);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) reinterpret_cast<TagSetter *>(element)->sent = FALSE;
  return FMX_STATE_CHANGE_SUCCESS;
}

FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<TagSetter *>(element);
  FmxPad *src = fmx_element_get_src_pad(element);
  if (!self->sent) {
    self->sent = TRUE;
    FmxTagList *tags = fmx_tag_list_new_empty();
    for (guint i = 0; i < G_N_ELEMENTS(text_tags); i++)
      if (self->texts[i]) fmx_tag_list_add_string(tags, text_tags[i], self->texts[i]);
    if (self->date) {
      GValue value = G_VALUE_INIT;
      g_value_init(&value, FMX_TYPE_DATE_TIME);
      // The GValue holds its own copy from g_value_set_boxed, and g_value_unset drops it, so
      // self->date is kept for later runs.
      g_value_set_boxed(&value, self->date);
      fmx_tag_list_add_value(tags, FMX_TAG_DATE_TIME, &value);
      g_value_unset(&value);
    }
    // With no property set, no tag event is sent at all and the empty list is freed.
    if (fmx_tag_list_is_empty(tags))
      fmx_tag_list_free(tags);
    else
      fmx_pad_push_event(src, fmx_event_new_tag(tags));
  }
  // Every buffer, the first included, is passed on unchanged after any tag event.
  return fmx_pad_push(src, buf);
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}, {"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_tagsetter_desc = {
    .factory = "tagsetter",
    .type_name = "FmxTagSetter",
    .instance_size = sizeof(TagSetter),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .chain = chain,
};
