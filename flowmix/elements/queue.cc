// queue: decouples its two sides with a streaming thread of its own; data
// and serialised events wait in a bounded list. With "use-buffering" it
// reports its fill level as buffering messages.
#include "../internal.h"

namespace {

struct Item {
  FmxBuffer *buffer;
  FmxEvent *event;
};

struct Queue {
  FmxElement element;
  gint max_buffers;
  gboolean use_buffering;
  GMutex lock;
  GCond cond;
  GQueue items;  // Item*
  gint buffers;
  gboolean flushing;
  FmxFlowReturn src_result;
  gint last_percent;
  GThread *thread;
};

enum { PROP_0, PROP_MAX_SIZE_BUFFERS, PROP_USE_BUFFERING, PROP_CURRENT_LEVEL_BUFFERS };
constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void install(GObjectClass *klass) {
  g_object_class_install_property(
      klass, PROP_MAX_SIZE_BUFFERS,
      g_param_spec_int("max-size-buffers", "Max buffers", "Buffers held at most", 1, G_MAXINT, 200, rw));
  g_object_class_install_property(
      klass, PROP_USE_BUFFERING,
      g_param_spec_boolean("use-buffering", "Use buffering", "Post buffering messages", FALSE, rw));
  g_object_class_install_property(
      klass, PROP_CURRENT_LEVEL_BUFFERS,
      g_param_spec_int("current-level-buffers", "Current level", "Buffers held now", 0, G_MAXINT, 0,
                       static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

void free_item(gpointer data) {
  auto *item = static_cast<Item *>(data);
  if (item->buffer) fmx_buffer_unref(item->buffer);
  if (item->event) fmx_event_unref(item->event);
  g_free(item);
}

void init(FmxElement *element) {
  auto *self = reinterpret_cast<Queue *>(element);
  self->max_buffers = 200;
  g_mutex_init(&self->lock);
  g_cond_init(&self->cond);
  g_queue_init(&self->items);
}

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<Queue *>(element);
  g_queue_clear_full(&self->items, free_item);
  g_mutex_clear(&self->lock);
  g_cond_clear(&self->cond);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<Queue *>(object);
  g_mutex_lock(&self->lock);
  if (id == PROP_MAX_SIZE_BUFFERS)
    self->max_buffers = g_value_get_int(value);
  else if (id == PROP_USE_BUFFERING)
    self->use_buffering = g_value_get_boolean(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  g_cond_broadcast(&self->cond);
  g_mutex_unlock(&self->lock);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<Queue *>(object);
  g_mutex_lock(&self->lock);
  if (id == PROP_MAX_SIZE_BUFFERS)
    g_value_set_int(value, self->max_buffers);
  else if (id == PROP_USE_BUFFERING)
    g_value_set_boolean(value, self->use_buffering);
  else if (id == PROP_CURRENT_LEVEL_BUFFERS)
    g_value_set_int(value, self->buffers);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  g_mutex_unlock(&self->lock);
}

// Called with the lock held; posts when the level moves to another tenth.
void report_level_locked(Queue *self, gboolean at_eos) {
  if (!self->use_buffering) return;
  gint percent = at_eos ? 100 : MIN(100, self->buffers * 100 / self->max_buffers);
  if (percent / 10 == self->last_percent / 10) return;
  self->last_percent = percent;
  g_mutex_unlock(&self->lock);
  fmx_element_post_message(&self->element, fmx_message_new_buffering(FMX_OBJECT(self), percent));
  g_mutex_lock(&self->lock);
}

gpointer queue_loop(gpointer data) {
  auto *self = static_cast<Queue *>(data);
  FmxPad *src = fmx_element_get_src_pad(&self->element);
  g_mutex_lock(&self->lock);
  for (;;) {
    while (!self->flushing && g_queue_is_empty(&self->items)) g_cond_wait(&self->cond, &self->lock);
    if (self->flushing) break;
    auto *item = static_cast<Item *>(g_queue_pop_head(&self->items));
    if (item->buffer) self->buffers--;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    FmxFlowReturn ret = FMX_FLOW_OK;
    if (item->buffer)
      ret = fmx_pad_push(src, item->buffer);
    else
      fmx_pad_push_event(src, item->event);
    g_free(item);
    g_mutex_lock(&self->lock);
    // Only the first failure is kept. FLUSHING and EOS just stop upstream through enqueue. Any
    // other result also posts an error and sends EOS downstream, with the lock released around
    // both calls.
    if (ret != FMX_FLOW_OK && self->src_result == FMX_FLOW_OK) {
      self->src_result = ret;
      if (ret != FMX_FLOW_FLUSHING && ret != FMX_FLOW_EOS) {
        g_mutex_unlock(&self->lock);
        FMX_ELEMENT_ERROR(&self->element, FMX_STREAM_ERROR, FMX_STREAM_ERROR_FAILED,
                          g_strdup("Internal data flow error."),
                          g_strdup_printf("streaming task paused, reason %s (%d)", fmx_flow_get_name(ret), ret));
        fmx_pad_push_event(src, fmx_event_new_eos());
        g_mutex_lock(&self->lock);
      }
    }
  }
  g_mutex_unlock(&self->lock);
  return NULL;
}

FmxFlowReturn enqueue(Queue *self, FmxBuffer *buf, FmxEvent *ev) {
  g_mutex_lock(&self->lock);
  while (buf && !self->flushing && self->src_result == FMX_FLOW_OK && self->buffers >= self->max_buffers)
    g_cond_wait(&self->cond, &self->lock);
  // Flushing wins over a stored downstream result. In both cases the item is dropped here and the
  // code is returned, which event turns into FALSE.
  FmxFlowReturn ret = self->flushing ? FMX_FLOW_FLUSHING : self->src_result;
  if (ret != FMX_FLOW_OK) {
    g_mutex_unlock(&self->lock);
    if (buf) fmx_buffer_unref(buf);
    if (ev) fmx_event_unref(ev);
    return ret;
  }
  Item *item = g_new0(Item, 1);
  item->buffer = buf;
  item->event = ev;
  g_queue_push_tail(&self->items, item);
  if (buf) self->buffers++;
  g_cond_broadcast(&self->cond);
  // The lock is still held here, and report_level_locked may drop and retake it.
  report_level_locked(self, ev && fmx_event_get_type(ev) == FMX_EVENT_EOS);
  g_mutex_unlock(&self->lock);
  return FMX_FLOW_OK;
}

FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  return enqueue(reinterpret_cast<Queue *>(element), buf, NULL);
}

gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  return enqueue(reinterpret_cast<Queue *>(element), NULL, ev) == FMX_FLOW_OK;
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<Queue *>(element);
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    g_mutex_lock(&self->lock);
    self->flushing = FALSE;
    self->src_result = FMX_FLOW_OK;
    self->last_percent = -10;
    g_mutex_unlock(&self->lock);
    // The thread starts only after the state is reset and the lock released, so the loop first
    // sees flushing FALSE and an OK src_result.
    self->thread = g_thread_new(element->object.name, queue_loop, self);
  }
  if (from == FMX_STATE_PAUSED && to == FMX_STATE_READY) {
    g_mutex_lock(&self->lock);
    self->flushing = TRUE;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    // The downstream sink is already flushing, so a push in progress returns.
    if (self->thread) g_thread_join(self->thread);
    self->thread = NULL;
    // Anything still queued after the join is freed and the count zeroed, so the next READY to
    // PAUSED starts with an empty list.
    g_mutex_lock(&self->lock);
    g_queue_clear_full(&self->items, free_item);
    self->buffers = 0;
    g_mutex_unlock(&self->lock);
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}, {"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_queue_desc = {
    .factory = "queue",
    .type_name = "FmxQueue",
    .instance_size = sizeof(Queue),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .chain = chain,
    .event = event,
};
