/*
 * Takes over a web view's drag and drop with four signal handlers that share one DropTarget, which
 * is kept as data on the view and freed with it. A drag's first motion starts tracking it and, if
 * it offers a URI list, requests that data so Enter can carry the paths; later motions report
 * Over. A leave is put off to an idle callback because the toolkit also sends one before a drop,
 * and a drop or motion that arrives first cancels it. A drop whose data hasn't arrived waits for
 * it, then reports Drop, finishes the drag and resets the state.
 */
#include "host/drop_target.h"

#include <memory>

namespace tarnel {
namespace {

// The single drag over the view; `dropping` marks a drop waiting for its data, and `pending_leave`
// is the idle source of a deferred leave, 0 when none.
struct DropTarget {
  std::function<void(const DragDropEvent&)> deliver;
  GdkDragContext* drag = nullptr;  // the drag over the view, not owned
  bool entered = false;            // Enter has been reported for it
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0, y = 0;
  guint pending_leave = 0;

  ~DropTarget() {
    // Removing the source keeps leave_now from running on a freed target.
    if (pending_leave) g_source_remove(pending_leave);
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* target = gdk_drag_context_list_targets(drag); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

void emit(DropTarget& target, DragDropEvent::Kind kind) {
  DragDropEvent event;
  event.kind = kind;
  // Paths go only with Enter and Drop, and the position with everything but Leave.
  if (kind == DragDropEvent::Kind::Enter || kind == DragDropEvent::Kind::Drop) event.paths = target.paths;
  if (kind != DragDropEvent::Kind::Leave) {
    event.x = target.x;
    event.y = target.y;
  }
  if (target.deliver) target.deliver(event);
}

void reset(DropTarget& target) {
  // Position and any pending leave are kept; only the per-drag state is cleared.
  target.drag = nullptr;
  target.entered = false;
  target.dropping = false;
  target.paths.clear();
}

void remember_position(DropTarget& target, GtkWidget* view, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(view);
  // Widget coordinates times the scale factor: (10, 20) at scale 2 becomes (20, 40).
  target.x = static_cast<double>(x) * scale;
  target.y = static_cast<double>(y) * scale;
}

// The toolkit reports "leave" right before a drop too; a leave that no drop
// follows within the same turn of the loop is a real one.
gboolean leave_now(gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  // Zeroed first, so nothing later tries to remove a source that is already finishing.
  target->pending_leave = 0;
  // A drag whose Enter never came ends without a Leave.
  if (target->entered) emit(*target, DragDropEvent::Kind::Leave);
  reset(*target);
  return G_SOURCE_REMOVE;
}

void finish_drop(DropTarget& target, GdkDragContext* drag, guint time) {
  emit(target, DragDropEvent::Kind::Drop);
  // Accepted, so the source does not animate a failed drop; nothing is opened.
  gtk_drag_finish(drag, TRUE, FALSE, time);
  reset(target);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* drag, int x, int y, guint time, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  // Another drag arrived while a leave was pending, so the old drag's Leave is reported now,
  // before the new one's Enter.
  if (target.pending_leave && target.drag != drag) {
    g_source_remove(target.pending_leave);
    leave_now(&target);
  } else if (target.pending_leave) {
    // The pointer came back before the leave was reported.
    g_source_remove(target.pending_leave);
    target.pending_leave = 0;
  }
  remember_position(target, view, x, y);
  // Every motion is answered with a copy action, whatever the drag offers.
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  if (target.drag != drag) {
    reset(target);
    target.drag = drag;
    // With a URI list, Enter waits for on_data; otherwise it is reported now with no paths.
    if (offers_uri_list(drag)) {
      gtk_drag_get_data(view, drag, uri_list_atom(), time);  // Enter follows with the paths
    } else {
      target.entered = true;
      emit(target, DragDropEvent::Kind::Enter);
    }
  } else if (target.entered) {
    emit(target, DragDropEvent::Kind::Over);
  }
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext*, guint, gpointer data) {
  // Stopping the emission keeps later handlers, the view's own among them, from seeing the leave.
  g_signal_stop_emission_by_name(view, "drag-leave");
  auto& target = *static_cast<DropTarget*>(data);
  // Leaves that repeat before the idle runs share one pending source.
  if (!target.pending_leave) target.pending_leave = g_idle_add(leave_now, &target);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* drag, int x, int y, guint time, gpointer data) {
  auto& target = *static_cast<DropTarget*>(data);
  if (target.pending_leave) {
    g_source_remove(target.pending_leave);
    target.pending_leave = 0;
  }
  remember_position(target, view, x, y);
  // A drop with no earlier motion from this drag starts fresh state.
  if (target.drag != drag) {
    reset(target);
    target.drag = drag;
  }
  target.dropping = true;
  // The drop finishes now if Enter already carried the paths or there is nothing to fetch;
  // otherwise on_data finishes it.
  if (target.entered || !offers_uri_list(drag)) {
    finish_drop(target, drag, time);
  } else {
    gtk_drag_get_data(view, drag, uri_list_atom(), time);  // the drop follows with the paths
  }
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* drag, int, int, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  g_signal_stop_emission_by_name(view, "drag-data-received");
  auto& target = *static_cast<DropTarget*>(data);
  // Data for a drag that is no longer tracked is dropped.
  if (drag != target.drag) return;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const int length = gtk_selection_data_get_length(selection);
  target.paths = bytes && length > 0
                     ? paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length))
                     : std::vector<std::string>{};
  // Missing or empty data still reports Enter, with no paths.
  if (!target.entered) {
    target.entered = true;
    emit(target, DragDropEvent::Kind::Enter);
  }
  // Set by on_drop: that drop was waiting for these paths.
  if (target.dropping) finish_drop(target, drag, time);
}

}  // namespace

void take_drops(WebKitWebView* view, std::function<void(const DragDropEvent&)> deliver) {
  auto* target = new DropTarget;
  target->deliver = std::move(deliver);
  // The view's data owns the target and deletes it with the view; the handlers get only the
  // pointer.
  g_object_set_data_full(G_OBJECT(view), "tarnel-drop-target", target,
                         [](gpointer data) { delete static_cast<DropTarget*>(data); });
  // Connected before the view's own handlers, which never run for a drag.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), target);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), target);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), target);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), target);
}

}  // namespace tarnel
