// The bus carries messages from streaming threads to the application. Its
// poll keeps GLib's default main context running while it waits, so timers
// of the application fire.
#include "internal.h"

struct FmxBus {
  FmxObject object;
  // Messages waiting for the application, oldest first; the queue owns one reference to each.
  GQueue queue;  // FmxMessage*
  // Called on the posting thread for each message before it is queued.
  FmxBusSyncHandler sync_handler;
  gpointer sync_data;
};

G_DEFINE_TYPE(FmxBus, fmx_bus, FMX_TYPE_OBJECT)

static void fmx_bus_init(FmxBus *self) { g_queue_init(&self->queue); }

static void fmx_bus_finalize(GObject *object) {
  FmxBus *self = reinterpret_cast<FmxBus *>(object);
  g_queue_clear_full(&self->queue, reinterpret_cast<GDestroyNotify>(fmx_message_unref));
  G_OBJECT_CLASS(fmx_bus_parent_class)->finalize(object);
}

static void fmx_bus_class_init(FmxBusClass *klass) { G_OBJECT_CLASS(klass)->finalize = fmx_bus_finalize; }

FmxBus *fmx_bus_new(void) { return static_cast<FmxBus *>(g_object_new(fmx_bus_get_type(), "name", "bus", NULL)); }

void fmx_bus_set_sync_handler(FmxBus *bus, FmxBusSyncHandler func, gpointer data) {
  g_mutex_lock(&bus->object.lock);
  bus->sync_handler = func;
  bus->sync_data = data;
  g_mutex_unlock(&bus->object.lock);
}

gboolean fmx_bus_post(FmxBus *bus, FmxMessage *message) {
  g_mutex_lock(&bus->object.lock);
  FmxBusSyncHandler handler = bus->sync_handler;
  gpointer data = bus->sync_data;
  g_mutex_unlock(&bus->object.lock);
  // The handler runs outside the lock. FMX_BUS_DROP consumes the message and anything else queues
  // it; either way the post returns TRUE.
  if (handler && handler(bus, message, data) == FMX_BUS_DROP) {
    fmx_message_unref(message);
    return TRUE;
  }
  g_mutex_lock(&bus->object.lock);
  g_queue_push_tail(&bus->queue, message);
  g_mutex_unlock(&bus->object.lock);
  // Waking the default context ends a blocking iteration in fmx_bus_poll, so the poll drains the
  // queue again.
  g_main_context_wakeup(g_main_context_default());
  return TRUE;
}

void fmx_bus_flush(FmxBus *bus) {
  GQueue dropped = G_QUEUE_INIT;
  g_mutex_lock(&bus->object.lock);
  // The queue is taken over under the lock, and its messages are released after the lock is
  // dropped.
  dropped = bus->queue;
  g_queue_init(&bus->queue);
  g_mutex_unlock(&bus->object.lock);
  g_queue_clear_full(&dropped, reinterpret_cast<GDestroyNotify>(fmx_message_unref));
}

// Returns NULL when the queue is empty; the caller owns any message returned.
FmxMessage *fmx_bus_pop(FmxBus *bus) {
  g_mutex_lock(&bus->object.lock);
  auto *message = static_cast<FmxMessage *>(g_queue_pop_head(&bus->queue));
  g_mutex_unlock(&bus->object.lock);
  return message;
}

// One-shot timer whose only job is to wake the blocking iteration.
static gboolean wake_up(gpointer) { return G_SOURCE_REMOVE; }

FmxMessage *fmx_bus_poll(FmxBus *bus, FmxMessageType events, gint64 timeout) {
  // timeout is in nanoseconds. For example, 3000000000 ns gives a deadline 3000000 µs ahead and a
  // 3000 ms timer. A negative timeout waits without limit; zero drains the queue once without
  // blocking.
  gint64 deadline = timeout > 0 ? g_get_monotonic_time() + timeout / 1000 : 0;
  GSource *timer = NULL;
  if (timeout > 0) {
    timer = g_timeout_source_new((guint)MAX(1, timeout / 1000000));
    g_source_set_callback(timer, wake_up, NULL, NULL);
    g_source_attach(timer, NULL);
  }
  FmxMessage *found = NULL;
  for (;;) {
    FmxMessage *message;
    while (!found && (message = fmx_bus_pop(bus))) {
      // Messages whose type is not in the events mask are discarded.
      if (message->type & events)
        found = message;
      else
        fmx_message_unref(message);
    }
    if (found || timeout == 0 || (timeout > 0 && g_get_monotonic_time() >= deadline)) break;
    g_main_context_iteration(NULL, TRUE);
  }
  if (timer) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  return found;
}
