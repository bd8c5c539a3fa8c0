// Elements: pads, the factory registry, state changes with ASYNC and
// NO_PREROLL results, and messages posted toward the pipeline.
#include "internal.h"

// state_mutex guards the state fields of every element: current, next and target state,
// async_pending and in_set_state. state_cond is broadcast each time the lock is released through a
// flush, and fmx_element_get_state waits on it.
static GMutex state_mutex;
static GCond state_cond;
// Held through every fmx_element_set_state, so two threads never walk the
// same elements at once. A streaming thread only tries it: when a program is
// changing states meanwhile, that change decides where elements go.
static GRecMutex change_mutex;

void fmx_state_lock(void) { g_mutex_lock(&state_mutex); }
void fmx_state_unlock(void) { g_mutex_unlock(&state_mutex); }

// Must run before a work record is used. fmx_state_unlock_and_flush consumes the record and frees
// both arrays.
void fmx_state_work_init(FmxStateWork *work) {
  work->posts = g_ptr_array_new();
  work->continuations = g_ptr_array_new();
}

// Messages are made under the state lock but posted after it is dropped,
// and two threads may flush at once. They wait in one queue, in the order
// they were made, and only one thread at a time posts from it, so that a
// change of state never reaches the bus before the one it follows.
static GMutex post_queue_mutex;
static GQueue post_queue = G_QUEUE_INIT;  // element, message, element, message...
static GRecMutex posting_mutex;            // recursive: a bus handler may change states

// Precondition: the state lock is held, and it is released here. Messages are queued before that
// lock drops, so queue order matches creation order. The drain loop also posts pairs queued by
// other threads, and stops when the head is NULL. Each continuation is an element whose
// asynchronous step finished short of its target. It is driven on toward target_state, and its
// reference from the commit is dropped whether or not it ran.
void fmx_state_unlock_and_flush(FmxStateWork *work) {
  g_mutex_lock(&post_queue_mutex);
  // i + 1 < len keeps pairs whole, so a trailing element without its message is never read.
  for (guint i = 0; i + 1 < work->posts->len; i += 2) {
    g_queue_push_tail(&post_queue, work->posts->pdata[i]);
    g_queue_push_tail(&post_queue, work->posts->pdata[i + 1]);
  }
  g_mutex_unlock(&post_queue_mutex);
  g_cond_broadcast(&state_cond);
  g_mutex_unlock(&state_mutex);
  g_rec_mutex_lock(&posting_mutex);
  for (;;) {
    g_mutex_lock(&post_queue_mutex);
    gpointer element = g_queue_pop_head(&post_queue);
    gpointer message = g_queue_pop_head(&post_queue);
    g_mutex_unlock(&post_queue_mutex);
    if (!element) break;
    fmx_element_post_message(FMX_ELEMENT(element), static_cast<FmxMessage *>(message));
  }
  g_rec_mutex_unlock(&posting_mutex);
  for (guint i = 0; i < work->continuations->len; i++) {
    FmxElement *element = FMX_ELEMENT(work->continuations->pdata[i]);
    // The trylock also succeeds when this thread already holds the recursive change_mutex. A
    // nested fmx_element_set_state can therefore run here.
    if (g_rec_mutex_trylock(&change_mutex)) {
      fmx_element_set_state(element, element->target_state);
      g_rec_mutex_unlock(&change_mutex);
    }
    fmx_object_unref(element);
  }
  g_ptr_array_unref(work->posts);
  g_ptr_array_unref(work->continuations);
}

G_DEFINE_TYPE(FmxElement, fmx_element, FMX_TYPE_OBJECT)

static void fmx_element_init(FmxElement *self) {
  // A new element sits in NULL with nothing pending. The source and sink lock/condition pairs are
  // set up here and torn down in finalize.
  self->current_state = FMX_STATE_NULL;
  self->next_state = FMX_STATE_VOID_PENDING;
  self->target_state = FMX_STATE_NULL;
  self->base_time = 0;
  g_mutex_init(&self->source.lock);
  g_cond_init(&self->source.cond);
  g_mutex_init(&self->sink.lock);
  g_cond_init(&self->sink.cond);
}

static void fmx_element_dispose(GObject *object) {
  FmxElement *self = FMX_ELEMENT(object);
  // Warns but still disposes an element that was not set to NULL.
  if (self->current_state != FMX_STATE_NULL)
    g_warning("element %s disposed in state %s; set it to NULL first", self->object.name,
              fmx_element_state_get_name(self->current_state));
  for (GList *l = self->pads; l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    // Clears both ends of a link, so a peer on another element is not left pointing at this pad.
    if (pad->peer) {
      pad->peer->peer = NULL;
      pad->peer = NULL;
    }
    // Detaches the pad from its parent before the list drops its references, so a pad that
    // outlives this step no longer points at the element.
    pad->object.parent_object = NULL;
  }
  // Leaving pads NULL makes a second dispose run a no-op, which GObject allows.
  g_list_free_full(self->pads, fmx_object_unref);
  self->pads = NULL;
  g_clear_object(&self->index);
  g_clear_object(&self->clock);
  G_OBJECT_CLASS(fmx_element_parent_class)->dispose(object);
}

static void fmx_element_finalize(GObject *object) {
  FmxElement *self = FMX_ELEMENT(object);
  g_mutex_clear(&self->source.lock);
  g_cond_clear(&self->source.cond);
  g_mutex_clear(&self->sink.lock);
  g_cond_clear(&self->sink.cond);
  G_OBJECT_CLASS(fmx_element_parent_class)->finalize(object);
}

static void fmx_element_class_init(FmxElementClass *klass) {
  G_OBJECT_CLASS(klass)->dispose = fmx_element_dispose;
  G_OBJECT_CLASS(klass)->finalize = fmx_element_finalize;
}

const char *fmx_element_state_get_name(FmxState state) {
  static constexpr const char *names[] = {"VOID_PENDING", "NULL", "READY", "PAUSED", "PLAYING"};
  // The unsigned cast makes negative values fail the bounds check too, so they print "UNKNOWN!".
  return (unsigned)state < G_N_ELEMENTS(names) ? names[state] : "UNKNOWN!";
}

GType fmx_state_get_type(void) {
  static gsize type_id;
  static const GEnumValue values[] = {
      {FMX_STATE_VOID_PENDING, "FMX_STATE_VOID_PENDING", "void-pending"},
      {FMX_STATE_NULL, "FMX_STATE_NULL", "null"},
      {FMX_STATE_READY, "FMX_STATE_READY", "ready"},
      {FMX_STATE_PAUSED, "FMX_STATE_PAUSED", "paused"},
      {FMX_STATE_PLAYING, "FMX_STATE_PLAYING", "playing"},
      {0, NULL, NULL},
  };
  // g_once_init_enter makes the enum register exactly once, even when threads race.
  if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, g_enum_register_static("FmxState", values));
  return type_id;
}

// ---- factories ----

static GMutex registry_lock;
static GHashTable *descs;         // factory name -> FmxElementDesc*
static GHashTable *name_counters; // factory name -> next number

// Bridges pad callbacks to the element's descriptor. It is installed only when desc->chain is set.
static FmxFlowReturn desc_chain(FmxPad *pad, FmxBuffer *buf) {
  FmxElement *element = fmx_pad_get_parent_element(pad);
  return fmx_element_get_desc(element)->chain(element, pad, buf);
}

// Filters pass events on through every source pad unless they handle them.
static gboolean forward_event(FmxElement *element, FmxEvent *event) {
  // Each linked source pad gets its own reference, and the caller's reference is dropped at the
  // end. The result is TRUE if any push succeeded, and FALSE when no source pad is linked.
  gboolean any = FALSE;
  for (GList *l = element->pads; l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    if (pad->direction == FMX_PAD_SRC && pad->peer) any |= fmx_pad_push_event(pad, fmx_event_ref(event));
  }
  fmx_event_unref(event);
  return any;
}

static gboolean desc_event(FmxPad *pad, FmxEvent *event) {
  FmxElement *element = fmx_pad_get_parent_element(pad);
  const FmxElementDesc *desc = fmx_element_get_desc(element);
  // A descriptor event handler replaces forwarding entirely. Events it does not pass on stop here.
  if (desc->event) return desc->event(element, pad, event);
  return forward_event(element, event);
}

static FmxCaps *desc_query_caps(FmxPad *pad) {
  FmxElement *element = fmx_pad_get_parent_element(pad);
  return fmx_element_get_desc(element)->query_caps(element, pad);
}

// Sink pads on sink-role elements use the sink base handlers. Other sink pads route to descriptor
// callbacks. Caps queries use the descriptor's own function, else the proxy for filters, else
// none. Source pads get no handlers here. The element's list owns the pad, and appending keeps
// creation order, so first_pad returns the earliest one.
FmxPad *fmx_element_add_pad_from_template(FmxElement *element, const FmxPadTemplate *templ, const char *name) {
  const FmxElementDesc *desc = fmx_element_get_desc(element);
  FmxPad *pad = fmx_pad_new(name, templ->direction);
  pad->requested = templ->request;
  if (templ->caps) pad->template_caps = fmx_caps_from_string(templ->caps);
  if (templ->direction == FMX_PAD_SINK) {
    if (desc->role == FmxElementRole::sink) {
      pad->chain = fmx_sink_chain;
      pad->event = fmx_sink_event;
    } else {
      pad->chain = desc->chain ? desc_chain : NULL;
      pad->event = desc_event;
    }
    if (desc->query_caps)
      pad->query_caps = desc_query_caps;
    else if (desc->role == FmxElementRole::filter)
      pad->query_caps = fmx_pad_proxy_query_caps;
  }
  pad->object.parent_object = FMX_OBJECT(element);
  element->pads = g_list_append(element->pads, pad);
  return pad;
}

static void desc_instance_init(GTypeInstance *instance, gpointer g_class) {
  FmxElement *element = FMX_ELEMENT(instance);
  const FmxElementDesc *desc = reinterpret_cast<FmxElementClass *>(g_class)->desc;
  for (guint i = 0; i < desc->n_templates; i++)
    if (!desc->templates[i].request) fmx_element_add_pad_from_template(element, &desc->templates[i], desc->templates[i].name);
  if (desc->init) desc->init(element);
}

// Shared by every descriptor type. Each class_init overwrites it, but always with the parent class
// of FMX_TYPE_ELEMENT.
static gpointer desc_parent_class;

static void desc_finalize(GObject *object) {
  const FmxElementDesc *desc = fmx_element_get_desc(FMX_ELEMENT(object));
  if (desc->finalize) desc->finalize(FMX_ELEMENT(object));
  G_OBJECT_CLASS(desc_parent_class)->finalize(object);
}

// Going up, the descriptor runs before the role's base; going down, the base runs first. For
// example, READY→PAUSED on a source opens resources and then starts the base. The base result,
// possibly ASYNC, is returned. The descriptor's result counts only when it fails.
static FmxStateChangeReturn desc_change_state(FmxElement *element, FmxState from, FmxState to) {
  const FmxElementDesc *desc = fmx_element_get_desc(element);
  FmxChangeStateFunction base = desc->role == FmxElementRole::source ? fmx_source_change_state
                                : desc->role == FmxElementRole::sink ? fmx_sink_change_state
                                                                     : NULL;
  // Resources are opened before the base starts streaming and closed after it stops.
  FmxStateChangeReturn result = FMX_STATE_CHANGE_SUCCESS;
  if (to > from && desc->change_state && desc->change_state(element, from, to) == FMX_STATE_CHANGE_FAILURE)
    return FMX_STATE_CHANGE_FAILURE;
  if (base) result = base(element, from, to);
  if (result == FMX_STATE_CHANGE_FAILURE) return result;
  if (to < from && desc->change_state && desc->change_state(element, from, to) == FMX_STATE_CHANGE_FAILURE)
    return FMX_STATE_CHANGE_FAILURE;
  return result;
}

static gboolean desc_send_event(FmxElement *element, FmxEvent *event) {
  gboolean ok = FALSE;
  // Only EOS sent to a source-role element is handled. Every other event is dropped, reports
  // FALSE, and is always unreferenced.
  if (fmx_element_get_desc(element)->role == FmxElementRole::source && event->type == FMX_EVENT_EOS)
    ok = fmx_source_send_eos(element);
  fmx_event_unref(event);
  return ok;
}

static void desc_set_index(FmxElement *element, FmxIndex *index) {
  // Takes the new reference before dropping the old one, so passing the current index again does
  // not free it.
  if (index) fmx_object_ref(index);
  if (element->index) fmx_object_unref(element->index);
  element->index = index;
}

// Each registered descriptor gets its own class, with the descriptor pointer as class_data. The
// property functions are overridden only when the descriptor supplies them.
static void desc_class_init(gpointer g_class, gpointer class_data) {
  auto *klass = static_cast<FmxElementClass *>(g_class);
  auto *desc = static_cast<const FmxElementDesc *>(class_data);
  desc_parent_class = g_type_class_peek_parent(g_class);
  klass->desc = desc;
  klass->change_state = desc_change_state;
  klass->send_event = desc_send_event;
  klass->set_index = desc_set_index;
  GObjectClass *gobject_class = G_OBJECT_CLASS(g_class);
  gobject_class->finalize = desc_finalize;
  if (desc->set_property) gobject_class->set_property = desc->set_property;
  if (desc->get_property) gobject_class->get_property = desc->get_property;
  if (desc->install_properties) desc->install_properties(gobject_class);
}

// Registration is keyed on the factory name. A later descriptor with the same name is ignored. The
// table stores the descriptor and its factory string without copying, so both must outlive the
// program's use of the type.
void fmx_element_register(const FmxElementDesc *desc) {
  g_mutex_lock(&registry_lock);
  if (!descs) {
    descs = g_hash_table_new(g_str_hash, g_str_equal);
  }
  if (!g_hash_table_contains(descs, desc->factory)) {
    GTypeInfo info = {};
    info.class_size = sizeof(FmxElementClass);
    info.class_init = desc_class_init;
    info.class_data = desc;
    info.instance_size = (guint16)desc->instance_size;
    info.instance_init = desc_instance_init;
    g_type_register_static(FMX_TYPE_ELEMENT, desc->type_name, &info, GTypeFlags(0));
    g_hash_table_insert(descs, const_cast<char *>(desc->factory), const_cast<FmxElementDesc *>(desc));
  }
  g_mutex_unlock(&registry_lock);
}

const FmxElementDesc *fmx_element_find_desc(const char *factory) {
  g_mutex_lock(&registry_lock);
  // Returns NULL before anything is registered and for unknown factory names.
  auto *desc = descs ? static_cast<const FmxElementDesc *>(g_hash_table_lookup(descs, factory)) : NULL;
  g_mutex_unlock(&registry_lock);
  return desc;
}

const FmxElementDesc *fmx_element_get_desc(FmxElement *element) {
  // Reads the descriptor attached in desc_class_init. Callers such as fmx_element_is_sink test
  // FMX_IS_BIN first and do not call this on bins.
  return reinterpret_cast<FmxElementClass *>(G_OBJECT_GET_CLASS(element))->desc;
}

gboolean fmx_element_factory_exists(const char *factory) {
  // "pipeline" and "bin" are built in and never appear in the registry.
  return strcmp(factory, "pipeline") == 0 || strcmp(factory, "bin") == 0 || fmx_element_find_desc(factory);
}

const char *fmx_element_get_factory_name(FmxElement *element) {
  if (FMX_IS_PIPELINE(element)) return "pipeline";
  if (FMX_IS_BIN(element)) return "bin";
  return fmx_element_get_desc(element)->factory;
}

// Numbers count up from 0 for each factory: the first unnamed "volume" is "volume0", the next
// "volume1". The counter counts every element ever made and does not check which names are in use.
char *fmx_element_next_default_name(const char *factory) {
  g_mutex_lock(&registry_lock);
  if (!name_counters) name_counters = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  guint number = GPOINTER_TO_UINT(g_hash_table_lookup(name_counters, factory));
  g_hash_table_insert(name_counters, g_strdup(factory), GUINT_TO_POINTER(number + 1));
  g_mutex_unlock(&registry_lock);
  return g_strdup_printf("%s%u", factory, number);
}

FmxElement *fmx_element_factory_make(const char *factory, const char *name) {
  // Initialises the library on first use. An unknown factory name returns NULL.
  if (!fmx_is_initialized()) fmx_init(NULL, NULL);
  GType type = G_TYPE_INVALID;
  if (strcmp(factory, "pipeline") == 0)
    type = FMX_TYPE_PIPELINE;
  else if (strcmp(factory, "bin") == 0)
    type = FMX_TYPE_BIN;
  else if (fmx_element_find_desc(factory))
    type = g_type_from_name(fmx_element_find_desc(factory)->type_name);
  if (type == G_TYPE_INVALID) return NULL;
  char *default_name = name ? NULL : fmx_element_next_default_name(factory);
  auto *element = static_cast<FmxElement *>(g_object_new(type, "name", name ? name : default_name, NULL));
  g_free(default_name);
  return element;
}

// ---- pads of an element ----

GList *fmx_element_get_pads(FmxElement *element) { return element->pads; }

// Linear search by exact name. No reference is added to the returned pad.
FmxPad *fmx_element_get_static_pad(FmxElement *element, const char *name) {
  for (GList *l = element->pads; l; l = l->next)
    if (strcmp(FMX_PAD(l->data)->object.name, name) == 0) return FMX_PAD(l->data);
  return NULL;
}

static FmxPad *first_pad(FmxElement *element, FmxPadDirection direction) {
  for (GList *l = element->pads; l; l = l->next)
    if (FMX_PAD(l->data)->direction == direction) return FMX_PAD(l->data);
  return NULL;
}

FmxPad *fmx_element_get_src_pad(FmxElement *element) { return first_pad(element, FMX_PAD_SRC); }
FmxPad *fmx_element_get_sink_pad(FmxElement *element) { return first_pad(element, FMX_PAD_SINK); }

gboolean fmx_element_is_sink(FmxElement *element) {
  return !FMX_IS_BIN(element) && fmx_element_get_desc(element)->role == FmxElementRole::sink;
}

gboolean fmx_element_is_source(FmxElement *element) {
  return !FMX_IS_BIN(element) && fmx_element_get_desc(element)->role == FmxElementRole::source;
}

// A request template "src%d" makes "srcN": the next free number, or the one asked for.
FmxPad *fmx_element_get_request_pad(FmxElement *element, const char *name) {
  // Bins have no descriptor templates, so they never make request pads.
  if (FMX_IS_BIN(element)) return NULL;
  const FmxElementDesc *desc = fmx_element_get_desc(element);
  for (guint i = 0; i < desc->n_templates; i++) {
    const FmxPadTemplate *templ = &desc->templates[i];
    if (!templ->request) continue;
    const char *percent = strstr(templ->name, "%d");
    size_t prefix = percent ? (size_t)(percent - templ->name) : strlen(templ->name);
    char *pad_name = NULL;
    // Asking with the template's own name picks the next serial and skips names already taken. For
    // example, with serial 0 and "src0" present, "src1" is made. The serial is advanced only in
    // this branch.
    if (strcmp(name, templ->name) == 0) {
      do {
        g_free(pad_name);
        pad_name = g_strdup_printf("%.*s%u", (int)prefix, templ->name, element->request_serial++);
      } while (fmx_element_get_static_pad(element, pad_name));
    } else if (strncmp(name, templ->name, prefix) == 0 && name[prefix] && strspn(name + prefix, "0123456789") == strlen(name + prefix)) {
      if (fmx_element_get_static_pad(element, name)) return NULL;
      pad_name = g_strdup(name);
    } else {
      continue;
    }
    FmxPad *pad = fmx_element_add_pad_from_template(element, templ, pad_name);
    g_free(pad_name);
    return pad;
  }
  return NULL;
}

static FmxPad *free_pad(FmxElement *element, FmxPadDirection direction, FmxPad *partner) {
  for (GList *l = element->pads; l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    // Only unlinked pads of the wanted direction qualify. Caps are compared only when both pads
    // have template caps; a missing caps value on either side is accepted.
    if (pad->direction != direction || pad->peer) continue;
    if (partner && pad->template_caps && partner->template_caps &&
        !fmx_caps_can_intersect(pad->template_caps, partner->template_caps))
      continue;
    return pad;
  }
  if (FMX_IS_BIN(element)) return NULL;
  const FmxElementDesc *desc = fmx_element_get_desc(element);
  // Falls back to the first request template of that direction. Only that template is tried.
  for (guint i = 0; i < desc->n_templates; i++)
    if (desc->templates[i].request && desc->templates[i].direction == direction)
      return fmx_element_get_request_pad(element, desc->templates[i].name);
  return NULL;
}

static FmxPad *named_or_free_pad(FmxElement *element, const char *name, FmxPadDirection direction, FmxPad *partner) {
  if (!name) return free_pad(element, direction, partner);
  FmxPad *pad = fmx_element_get_static_pad(element, name);
  if (!pad) pad = fmx_element_get_request_pad(element, name);
  // The named path does no caps check, and it returns NULL when the named pad has the other
  // direction.
  return pad && pad->direction == direction ? pad : NULL;
}

gboolean fmx_element_link_pads(FmxElement *src, const char *srcpad, FmxElement *sink, const char *sinkpad) {
  FmxPad *out = named_or_free_pad(src, srcpad, FMX_PAD_SRC, NULL);
  if (!out) return FALSE;
  // The source pad is chosen with no caps filter. Its template caps then steer the choice of a
  // free sink pad.
  FmxPad *in = named_or_free_pad(sink, sinkpad, FMX_PAD_SINK, out);
  return in && fmx_pad_link(out, in);
}

gboolean fmx_element_link(FmxElement *src, FmxElement *sink) { return fmx_element_link_pads(src, NULL, sink, NULL); }

// ---- states ----

static void finish_step_locked(FmxElement *element, FmxStateWork *work) {
  FmxState old_state = element->current_state;
  // Completes one step: next becomes current. Pending is reported as the target, or VOID_PENDING
  // once the target is reached. The pair (element, message) is queued for posting after the lock
  // drops.
  element->current_state = element->next_state;
  element->next_state = FMX_STATE_VOID_PENDING;
  FmxState pending = element->current_state == element->target_state ? FMX_STATE_VOID_PENDING : element->target_state;
  g_ptr_array_add(work->posts, element);
  g_ptr_array_add(work->posts,
                  fmx_message_new_state_changed(FMX_OBJECT(element), old_state, element->current_state, pending));
}

// The step stays open until fmx_element_commit_locked or fmx_element_commit_no_preroll_locked
// clears this flag.
void fmx_element_mark_async_locked(FmxElement *element) { element->async_pending = TRUE; }

static void notify_parent_locked(FmxElement *element, FmxStateWork *work) {
  FmxObject *parent = element->object.parent_object;
  // Only a parent bin is told. A top-level element notifies nobody.
  if (parent && FMX_IS_BIN(parent)) fmx_bin_child_done_locked(FMX_BIN(parent), work);
}

// Called under the state lock when an asynchronous step completes. The step finishes here only
// when no fmx_element_set_state is running for this element. If the target is still ahead, the
// element is queued so the flush continues toward it; otherwise the parent bin is told.
void fmx_element_commit_locked(FmxElement *element, FmxStateWork *work) {
  if (!element->async_pending) return;
  element->async_pending = FALSE;
  if (element->in_set_state) return;  // the running fmx_element_set_state finishes the step
  finish_step_locked(element, work);
  if (element->current_state != element->target_state)
    g_ptr_array_add(work->continuations, fmx_object_ref(element));
  else
    notify_parent_locked(element, work);
}

// For callers that do not hold the state lock. It takes the lock, commits, and then posts and
// continues.
void fmx_element_commit_async(FmxElement *element) {
  FmxStateWork work;
  fmx_state_work_init(&work);
  fmx_state_lock();
  fmx_element_commit_locked(element, &work);
  fmx_state_unlock_and_flush(&work);
}

static FmxStateChangeReturn set_state_serialised(FmxElement *element, FmxState state);

FmxStateChangeReturn fmx_element_set_state(FmxElement *element, FmxState state) {
  // Rejects VOID_PENDING and values above PLAYING. The recursive change_mutex lets callbacks on
  // this thread change states again.
  if (state < FMX_STATE_NULL || state > FMX_STATE_PLAYING) return FMX_STATE_CHANGE_FAILURE;
  g_rec_mutex_lock(&change_mutex);
  FmxStateChangeReturn result = set_state_serialised(element, state);
  g_rec_mutex_unlock(&change_mutex);
  return result;
}

// Moves one state at a time toward the request. While an asynchronous step is open, a request at
// or above the state being entered only retargets. For example, READY→PAUSED pending with PLAYING
// requested returns ASYNC, and the commit later continues to PLAYING.
static FmxStateChangeReturn set_state_serialised(FmxElement *element, FmxState state) {
  auto *klass = reinterpret_cast<FmxElementClass *>(G_OBJECT_GET_CLASS(element));
  FmxStateWork work;
  fmx_state_work_init(&work);
  fmx_state_lock();
  if (element->async_pending) {
    if (state >= element->next_state) {
      element->target_state = state;
      fmx_state_unlock_and_flush(&work);
      return FMX_STATE_CHANGE_ASYNC;
    }
    // Going back down: the started step counts as done, then it is undone.
    element->async_pending = FALSE;
    element->current_state = element->next_state;
  }
  element->target_state = state;
  element->in_set_state = TRUE;
  FmxStateChangeReturn result = FMX_STATE_CHANGE_SUCCESS;
  while (element->current_state != state) {
    FmxState from = element->current_state;
    FmxState to = static_cast<FmxState>(from < state ? from + 1 : from - 1);
    element->next_state = to;
    // next_state is published before the lock drops. change_state then runs unlocked so
    // asynchronous completions can take the lock and commit.
    fmx_state_unlock_and_flush(&work);
    FmxStateChangeReturn step = klass->change_state(element, from, to);
    fmx_state_work_init(&work);
    fmx_state_lock();
    // Resetting target to current stops any continuation from retrying the failed change.
    if (step == FMX_STATE_CHANGE_FAILURE) {
      element->next_state = FMX_STATE_VOID_PENDING;
      element->target_state = element->current_state;
      element->async_pending = FALSE;
      result = FMX_STATE_CHANGE_FAILURE;
      break;
    }
    // An asynchronous step that already finished (its data came quickly)
    // is still reported as ASYNC, so callers see the same result every time.
    if (step == FMX_STATE_CHANGE_ASYNC && element->async_pending) {
      result = FMX_STATE_CHANGE_ASYNC;
      break;
    }
    finish_step_locked(element, &work);
    result = step;
  }
  element->in_set_state = FALSE;
  // The parent bin hears only when the request was reached with no asynchronous step still open.
  if (element->current_state == state && !element->async_pending) notify_parent_locked(element, &work);
  fmx_state_unlock_and_flush(&work);
  // Queued messages hold their sources; a stopped pipeline lets them go so
  // that nothing keeps it alive.
  if (FMX_IS_PIPELINE(element) && element->current_state == FMX_STATE_NULL)
    fmx_bus_flush(reinterpret_cast<FmxPipeline *>(element)->bus);
  return result;
}

// Waits until no asynchronous step is open, or until the timeout passes. The timeout is divided by
// 1000 for the monotonic clock's microseconds. An invalid time waits forever, and 0 gives a past
// deadline and returns at once. On timeout the result is ASYNC, with pending set to target_state.
FmxStateChangeReturn fmx_element_get_state(FmxElement *element, FmxState *state, FmxState *pending,
                                           FmxClockTime timeout) {
  fmx_state_lock();
  gint64 deadline = FMX_CLOCK_TIME_IS_VALID(timeout) ? g_get_monotonic_time() + (gint64)(timeout / 1000) : 0;
  // A loop rather than a single wait, so spurious wakeups and broadcasts for other elements wait
  // again.
  while (element->async_pending) {
    if (!FMX_CLOCK_TIME_IS_VALID(timeout))
      g_cond_wait(&state_cond, &state_mutex);
    else if (!g_cond_wait_until(&state_cond, &state_mutex, deadline))
      break;
  }
  FmxStateChangeReturn result = element->async_pending ? FMX_STATE_CHANGE_ASYNC : FMX_STATE_CHANGE_SUCCESS;
  if (state) *state = element->current_state;
  if (pending) *pending = element->async_pending ? element->target_state : FMX_STATE_VOID_PENDING;
  fmx_state_unlock();
  return result;
}

// Closes an open step without continuing toward the target and without notifying the parent bin.
void fmx_element_commit_no_preroll_locked(FmxElement *element, FmxStateWork *work) {
  if (!element->async_pending) return;
  element->async_pending = FALSE;
  finish_step_locked(element, work);
}

// ---- messages, events, index ----

FmxElement *fmx_element_get_toplevel(FmxElement *element) {
  FmxObject *top = FMX_OBJECT(element);
  while (top->parent_object) top = top->parent_object;
  return FMX_ELEMENT(top);
}

gboolean fmx_element_post_message(FmxElement *element, FmxMessage *message) {
  FmxElement *top = fmx_element_get_toplevel(element);
  // Posting is possible only inside a pipeline. Otherwise the message is still consumed and FALSE
  // is returned.
  if (!FMX_IS_PIPELINE(top)) {
    fmx_message_unref(message);
    return FALSE;
  }
  fmx_pipeline_handle_message(reinterpret_cast<FmxPipeline *>(top), message);
  return TRUE;
}

FmxBus *fmx_element_get_bus(FmxElement *element) {
  FmxElement *top = fmx_element_get_toplevel(element);
  if (!FMX_IS_PIPELINE(top)) return NULL;
  // Returns a new reference the caller must drop, or NULL outside a pipeline.
  return static_cast<FmxBus *>(fmx_object_ref(reinterpret_cast<FmxPipeline *>(top)->bus));
}

gboolean fmx_element_send_event(FmxElement *element, FmxEvent *event) {
  auto *klass = reinterpret_cast<FmxElementClass *>(G_OBJECT_GET_CLASS(element));
  // The event is consumed even when the class has no handler.
  if (!klass->send_event) {
    fmx_event_unref(event);
    return FALSE;
  }
  return klass->send_event(element, event);
}

void fmx_element_set_index(FmxElement *element, FmxIndex *index) {
  auto *klass = reinterpret_cast<FmxElementClass *>(G_OBJECT_GET_CLASS(element));
  if (klass->set_index) klass->set_index(element, index);
}

FmxIndex *fmx_element_get_index(FmxElement *element) { return element->index; }

// Takes ownership of text and debug and frees both before returning. The debug text is prefixed
// with the element's object path. Any type other than ERROR or WARNING posts an info message.
void fmx_element_message_full(FmxElement *element, FmxMessageType type, GQuark domain, gint code, char *text,
                              char *debug) {
  GError *error = g_error_new_literal(domain, code, text ? text : "");
  char *path = fmx_object_get_path_string(FMX_OBJECT(element));
  char *full_debug = debug ? g_strdup_printf("%s:\n%s", path, debug) : NULL;
  FmxMessage *message = type == FMX_MESSAGE_ERROR     ? fmx_message_new_error(FMX_OBJECT(element), error, full_debug)
                        : type == FMX_MESSAGE_WARNING ? fmx_message_new_warning(FMX_OBJECT(element), error, full_debug)
                                                      : fmx_message_new_info(FMX_OBJECT(element), error, full_debug);
  fmx_element_post_message(element, message);
  g_free(full_debug);
  g_free(path);
  g_error_free(error);
  g_free(text);
  g_free(debug);
}

FmxClockTime fmx_element_get_running_time(FmxElement *element) {
  // Returns 0 without a clock, and also when the clock reads at or before base_time, so there is
  // no unsigned wraparound.
  if (!element->clock) return 0;
  FmxClockTime now = fmx_clock_get_time(element->clock);
  return now > element->base_time ? now - element->base_time : 0;
}

// Error domains for the four error families posted through fmx_element_message_full.
G_DEFINE_QUARK(flowmix-core-error-quark, fmx_core_error)
G_DEFINE_QUARK(flowmix-resource-error-quark, fmx_resource_error)
G_DEFINE_QUARK(flowmix-stream-error-quark, fmx_stream_error)
G_DEFINE_QUARK(flowmix-parse-error-quark, fmx_parse_error)
