// Bins hold elements and move them through states from the sinks upward;
// a pipeline is the top bin with the bus, the clock, and the end-of-stream
// rule (posted once every sink has seen it).
#include "internal.h"

G_DEFINE_TYPE(FmxBin, fmx_bin, FMX_TYPE_ELEMENT)

static void fmx_bin_init(FmxBin *) {}

// The list is detached and each child's parent pointer is cleared before the unrefs, so no child
// points at a bin being disposed.
static void fmx_bin_dispose(GObject *object) {
  FmxBin *bin = FMX_BIN(object);
  GList *children = bin->children;
  bin->children = NULL;
  for (GList *l = children; l; l = l->next) FMX_OBJECT(l->data)->parent_object = NULL;
  g_list_free_full(children, fmx_object_unref);
  G_OBJECT_CLASS(fmx_bin_parent_class)->dispose(object);
}

// Children ordered so that every element comes after those it feeds.
static GPtrArray *children_sinks_first(FmxBin *bin) {
  GPtrArray *order = g_ptr_array_new();
  GList *left = g_list_copy(bin->children);
  // Each round takes the first remaining child with no linked source pad leading into another
  // remaining child. With children [src, filter, sink] linked in that order, the rounds pick sink,
  // then filter, then src. The array holds no references of its own.
  while (left) {
    GList *ready = NULL;
    for (GList *l = left; l && !ready; l = l->next) {
      FmxElement *child = FMX_ELEMENT(l->data);
      gboolean feeds_waiting = FALSE;
      for (GList *p = child->pads; p && !feeds_waiting; p = p->next) {
        FmxPad *pad = FMX_PAD(p->data);
        if (pad->direction != FMX_PAD_SRC || !pad->peer) continue;
        FmxObject *downstream = pad->peer->object.parent_object;
        while (downstream && downstream->parent_object != FMX_OBJECT(bin)) downstream = downstream->parent_object;
        feeds_waiting = downstream && FMX_ELEMENT(downstream) != child && g_list_find(left, downstream);
      }
      if (!feeds_waiting) ready = l;
    }
    // When every remaining child feeds another, as in a loop, the first in list order is taken so
    // the ordering always finishes.
    if (!ready) ready = left;  // a loop: take the first
    g_ptr_array_add(order, ready->data);
    left = g_list_delete_link(left, ready);
  }
  return order;
}

// Needs the state lock. Reaches sinks at any depth of nested bins.
static void commit_no_preroll_below_locked(FmxBin *bin, FmxStateWork *work) {
  for (GList *l = bin->children; l; l = l->next) {
    FmxElement *child = FMX_ELEMENT(l->data);
    if (FMX_IS_BIN(child))
      commit_no_preroll_below_locked(FMX_BIN(child), work);
    else if (fmx_element_is_sink(child))
      fmx_element_commit_no_preroll_locked(child, work);
  }
}

// Checks direct children only; a nested bin counts through its own async_pending flag.
static gboolean any_child_pending_locked(FmxBin *bin) {
  for (GList *l = bin->children; l; l = l->next)
    if (FMX_ELEMENT(l->data)->async_pending) return TRUE;
  return FALSE;
}

static FmxStateChangeReturn bin_change_state(FmxElement *element, FmxState from, FmxState to) {
  FmxBin *bin = FMX_BIN(element);
  GPtrArray *order = children_sinks_first(bin);
  gboolean no_preroll = FALSE;
  gboolean some_async = FALSE;
  FmxStateChangeReturn result = FMX_STATE_CHANGE_SUCCESS;
  for (guint i = 0; i < order->len; i++) {
    FmxElement *child = FMX_ELEMENT(order->pdata[i]);
    // Base time and clock are handed down before each child changes state. A child already on the
    // bin's clock keeps its existing reference.
    child->base_time = element->base_time;
    if (element->clock && child->clock != element->clock) {
      if (child->clock) fmx_object_unref(child->clock);
      child->clock = static_cast<FmxClock *>(fmx_object_ref(element->clock));
    }
    FmxStateChangeReturn ret = fmx_element_set_state(child, to);
    // The first failure stops the loop, and children already changed keep their new state.
    if (ret == FMX_STATE_CHANGE_FAILURE) {
      result = FMX_STATE_CHANGE_FAILURE;
      break;
    }
    if (ret == FMX_STATE_CHANGE_NO_PREROLL) no_preroll = TRUE;
    if (ret == FMX_STATE_CHANGE_ASYNC) some_async = TRUE;
  }
  g_ptr_array_unref(order);
  if (result == FMX_STATE_CHANGE_FAILURE) return result;
  FmxStateWork work;
  fmx_state_work_init(&work);
  fmx_state_lock();
  // With a live source below, sinks going from READY to PAUSED would wait for a buffer that only
  // comes in PLAYING. Their preroll is therefore committed at once.
  if (no_preroll && from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    commit_no_preroll_below_locked(bin, &work);
    result = FMX_STATE_CHANGE_NO_PREROLL;
  } else if (to > from && any_child_pending_locked(bin)) {
    fmx_element_mark_async_locked(element);
    result = FMX_STATE_CHANGE_ASYNC;
  } else if (some_async) {
    result = FMX_STATE_CHANGE_ASYNC;
  } else if (no_preroll) {
    result = FMX_STATE_CHANGE_NO_PREROLL;
  }
  fmx_state_unlock_and_flush(&work);
  return result;
}

// Needs the state lock. Commits the bin only when it is itself waiting and none of its direct
// children is still pending.
void fmx_bin_child_done_locked(FmxBin *bin, FmxStateWork *work) {
  if (!bin->element.async_pending || any_child_pending_locked(bin)) return;
  fmx_element_commit_locked(FMX_ELEMENT(bin), work);
}

static gboolean bin_send_event(FmxElement *element, FmxEvent *event) {
  gboolean any = FALSE;
  for (GList *l = FMX_BIN(element)->children; l; l = l->next) {
    FmxElement *child = FMX_ELEMENT(l->data);
    // Only bins and sources receive the event, each with its own reference. The result is TRUE
    // when at least one accepted it, and the caller's reference is dropped.
    if (FMX_IS_BIN(child) || fmx_element_is_source(child)) any |= fmx_element_send_event(child, fmx_event_ref(event));
  }
  fmx_event_unref(event);
  return any;
}

static void bin_set_index(FmxElement *element, FmxIndex *index) {
  // The new index is referenced before the old one is dropped, so setting the same index again
  // keeps it alive. Every direct child receives the index too.
  if (index) fmx_object_ref(index);
  if (element->index) fmx_object_unref(element->index);
  element->index = index;
  for (GList *l = FMX_BIN(element)->children; l; l = l->next) fmx_element_set_index(FMX_ELEMENT(l->data), index);
}

static void fmx_bin_class_init(FmxBinClass *klass) {
  G_OBJECT_CLASS(klass)->dispose = fmx_bin_dispose;
  auto *element_class = reinterpret_cast<FmxElementClass *>(klass);
  element_class->change_state = bin_change_state;
  element_class->send_event = bin_send_event;
  element_class->set_index = bin_set_index;
}

gboolean fmx_bin_add(FmxBin *bin, FmxElement *element) {
  FmxObject *child = FMX_OBJECT(element);
  // An element that already has a parent, or the bin itself, is refused. The bin keeps the
  // caller's reference, which fmx_bin_remove or dispose drops later.
  if (child->parent_object || element == FMX_ELEMENT(bin)) return FALSE;
  // Only direct children are compared, so a nested bin may hold the same name.
  for (GList *l = bin->children; l; l = l->next)
    if (g_strcmp0(FMX_OBJECT(l->data)->name, child->name) == 0) return FALSE;  // names are unique in a bin
  child->parent_object = FMX_OBJECT(bin);
  bin->children = g_list_append(bin->children, element);
  // A new child inherits the bin's index.
  if (bin->element.index) fmx_element_set_index(element, bin->element.index);
  return TRUE;
}

gboolean fmx_bin_remove(FmxBin *bin, FmxElement *element) {
  // Only direct children can be removed. The bin's reference is dropped here.
  GList *link = g_list_find(bin->children, element);
  if (!link) return FALSE;
  bin->children = g_list_delete_link(bin->children, link);
  FMX_OBJECT(element)->parent_object = NULL;
  fmx_object_unref(element);
  return TRUE;
}

// Returns the bin's own list, not a copy; add and remove change it.
GList *fmx_bin_get_children(FmxBin *bin) { return bin->children; }

// Searches direct children first and then each nested bin depth first, so a nearer match wins. The
// element is returned with a new reference that the caller must drop.
FmxElement *fmx_bin_get_by_name(FmxBin *bin, const char *name) {
  for (GList *l = bin->children; l; l = l->next)
    if (g_strcmp0(FMX_OBJECT(l->data)->name, name) == 0) return FMX_ELEMENT(fmx_object_ref(l->data));
  for (GList *l = bin->children; l; l = l->next)
    if (FMX_IS_BIN(l->data)) {
      FmxElement *found = fmx_bin_get_by_name(FMX_BIN(l->data), name);
      if (found) return found;
    }
  return NULL;
}

// Appends sinks at any depth in child order, without taking references.
void fmx_bin_collect_sinks(FmxBin *bin, GPtrArray *out) {
  for (GList *l = bin->children; l; l = l->next) {
    FmxElement *child = FMX_ELEMENT(l->data);
    if (FMX_IS_BIN(child))
      fmx_bin_collect_sinks(FMX_BIN(child), out);
    else if (fmx_element_is_sink(child))
      g_ptr_array_add(out, child);
  }
}

// Our elements add no latency of their own, so there is nothing to spread.
gboolean fmx_bin_recalculate_latency(FmxBin *bin) { return bin != NULL; }

// ---- pipeline ----

G_DEFINE_TYPE(FmxPipeline, fmx_pipeline, FMX_TYPE_BIN)

static void fmx_pipeline_init(FmxPipeline *self) {
  self->bus = fmx_bus_new();
  // Set of sink pointers that have reported end of stream.
  self->eos_seen = g_hash_table_new(g_direct_hash, g_direct_equal);
}

static void fmx_pipeline_finalize(GObject *object) {
  FmxPipeline *self = reinterpret_cast<FmxPipeline *>(object);
  fmx_object_unref(self->bus);
  g_hash_table_unref(self->eos_seen);
  G_OBJECT_CLASS(fmx_pipeline_parent_class)->finalize(object);
}

static FmxStateChangeReturn pipeline_change_state(FmxElement *element, FmxState from, FmxState to) {
  FmxPipeline *self = reinterpret_cast<FmxPipeline *>(element);
  FmxClock *clock = fmx_system_clock_get();
  gboolean announce = FALSE;
  // Reset under the same object lock that post_own_state_change and fmx_pipeline_handle_message
  // take.
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    g_mutex_lock(&element->object.lock);
    g_hash_table_remove_all(self->eos_seen);
    self->eos_posted = FALSE;
    self->eos_held = FALSE;
    g_mutex_unlock(&element->object.lock);
    self->running_time = 0;
  }
  if (from == FMX_STATE_PAUSED && to == FMX_STATE_PLAYING) {
    if (!element->clock) element->clock = static_cast<FmxClock *>(fmx_object_ref(clock));
    // Base time trails the clock by the running time already played. For example, a stored running
    // time of 2 s with the clock at 10 s gives a base time of 8 s.
    element->base_time = fmx_clock_get_time(clock) - self->running_time;
    // The new-clock message goes out once per trip up from NULL; clock_announced is cleared again
    // on READY to NULL.
    announce = !self->clock_announced;
    self->clock_announced = TRUE;
  }
  if (from == FMX_STATE_PLAYING && to == FMX_STATE_PAUSED)
    self->running_time = fmx_element_get_running_time(element);
  if (announce) fmx_bus_post(self->bus, fmx_message_new_new_clock(FMX_OBJECT(element), clock));
  // Children change state only after the clock message is posted and the new base time is set.
  FmxStateChangeReturn result =
      reinterpret_cast<FmxElementClass *>(fmx_pipeline_parent_class)->change_state(element, from, to);
  if (from == FMX_STATE_READY && to == FMX_STATE_NULL) self->clock_announced = FALSE;
  return result;
}

static void fmx_pipeline_class_init(FmxPipelineClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = fmx_pipeline_finalize;
  reinterpret_cast<FmxElementClass *>(klass)->change_state = pipeline_change_state;
}

// Always returns the shared system clock, whatever the pipeline, without adding a reference.
FmxClock *fmx_pipeline_get_clock(FmxPipeline *) { return fmx_system_clock_get(); }

// The pipeline's own state changes pass through here too: once its change
// to PLAYING is on the bus, an end of stream held back for it follows.
static void post_own_state_change(FmxPipeline *pipeline, FmxMessage *message) {
  FmxState old_state = FMX_STATE_VOID_PENDING, new_state = FMX_STATE_VOID_PENDING;
  fmx_message_parse_state_changed(message, &old_state, &new_state, NULL);
  // The state change is posted before playing_announced is updated, so a released end of stream
  // follows it on the bus.
  fmx_bus_post(pipeline->bus, message);
  FmxObject *lock_holder = FMX_OBJECT(pipeline);
  g_mutex_lock(&lock_holder->lock);
  // Only changes into or out of PLAYING touch the flag; PAUSED to READY, for example, leaves it as
  // it was.
  if (new_state == FMX_STATE_PLAYING || old_state == FMX_STATE_PLAYING)
    pipeline->playing_announced = new_state == FMX_STATE_PLAYING;
  gboolean release = pipeline->playing_announced && pipeline->eos_held;
  if (release) pipeline->eos_held = FALSE;
  g_mutex_unlock(&lock_holder->lock);
  if (release) fmx_bus_post(pipeline->bus, fmx_message_new_eos(FMX_OBJECT(pipeline)));
}

void fmx_pipeline_handle_message(FmxPipeline *pipeline, FmxMessage *message) {
  if (message->src == FMX_OBJECT(pipeline) && message->type == FMX_MESSAGE_STATE_CHANGED) {
    post_own_state_change(pipeline, message);
    return;
  }
  if (message->type != FMX_MESSAGE_EOS || message->src == FMX_OBJECT(pipeline)) {
    fmx_bus_post(pipeline->bus, message);
    return;
  }
  // End of stream from one sink: the pipeline reports it once all have it,
  // and not before its own change to PLAYING.
  GPtrArray *sinks = g_ptr_array_new();
  // The sink list is gathered again for each message, before the lock is taken.
  fmx_bin_collect_sinks(FMX_BIN(pipeline), sinks);
  FmxObject *lock_holder = FMX_OBJECT(pipeline);
  g_mutex_lock(&lock_holder->lock);
  g_hash_table_add(pipeline->eos_seen, message->src);
  // eos_posted allows one end of stream per READY to PAUSED. With sinks A and B, A's message finds
  // B missing and posts nothing; B's message then completes the set.
  gboolean all = !pipeline->eos_posted;
  for (guint i = 0; i < sinks->len && all; i++) all = g_hash_table_contains(pipeline->eos_seen, sinks->pdata[i]);
  if (all) pipeline->eos_posted = TRUE;
  gboolean post = all && pipeline->playing_announced;
  // The set is complete but the pipeline is not yet announced as playing, so post_own_state_change
  // posts the end of stream after the PLAYING change.
  if (all && !post) pipeline->eos_held = TRUE;
  g_mutex_unlock(&lock_holder->lock);
  g_ptr_array_unref(sinks);
  // The sink's message is consumed; the pipeline posts its own end of stream in its place.
  fmx_message_unref(message);
  if (post) fmx_bus_post(pipeline->bus, fmx_message_new_eos(FMX_OBJECT(pipeline)));
}
