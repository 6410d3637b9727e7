/*
 * Builds the sheet from a compiled-in GtkBuilder file and ties its widgets to an owner that knows
 * only outlets and named actions. Loading parses the file, wraps windows and combo boxes, connects
 * the signals and then sets the outlets, in that order. Afterwards a widget's signal reaches the
 * owner through marshalAction, which drops those caused by selecting from code. Wrappers hold
 * their own references to the widgets, while closures refer to wrappers only weakly. The remaining
 * code hides a finished sheet, beeps, opens addresses and finds widgets by id.
 */
#include "hosts/gtk/GtkInterface.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/Handle.h"
#include "platform/Log.h"

// The module's compiled-in resources (glib-compile-resources --c-name quorvane_resources).
extern "C" GResource* quorvane_resources_get_resource(void);

namespace quorvane::gtk {
namespace {

// What one connected signal carries: the owner's action and the control that sends it. Both
// controls are held weakly, so a closure never keeps a widget's wrapper alive.
struct ActionData {
  NSNibOwner::Action action;
  std::weak_ptr<NSObject> sender;
  std::weak_ptr<GtkPopUpButton> menu;
};

// Stands in for a generated marshaller: the signal's own arguments are dropped and the action gets
// just the sender. The sender is null when the object has no wrapper, as with a plain button, or
// when its wrapper is gone. Signals that want a boolean get FALSE, meaning "not handled", so GTK's
// own handling goes on.
void marshalAction(GClosure* closure, GValue* returnValue, guint, const GValue*, gpointer,
                   gpointer) {
  auto* data = static_cast<ActionData*>(closure->data);
  if (const auto menu = data->menu.lock(); menu && menu->isSelectingFromCode()) return;
  const auto sender = data->sender.lock();
  data->action(sender.get());
  if (returnValue != nullptr && G_VALUE_HOLDS_BOOLEAN(returnValue)) {
    g_value_set_boolean(returnValue, FALSE);
  }
}

// Lives on loadNibNamed's stack and only borrows its pointers, which is enough because the builder
// calls connectSignal for the handlers before it returns.
struct ConnectContext {
  const NSNibOwner* owner;
  const std::map<GObject*, std::shared_ptr<NSObject>>* wrappers;
  std::vector<std::string> unknownHandlers;
};

// The builder's callback cannot report failure, so unknown handler names are collected for
// loadNibNamed to log and fail on.
void connectSignal(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler,
                   GObject*, GConnectFlags flags, gpointer user) {
  auto* context = static_cast<ConnectContext*>(user);
  auto action = context->owner->action(handler);
  if (!action) {
    context->unknownHandlers.emplace_back(handler);
    return;
  }
  auto* data = new ActionData{std::move(action), {}, {}};
  if (const auto found = context->wrappers->find(object); found != context->wrappers->end()) {
    data->sender = found->second;
    data->menu = std::dynamic_pointer_cast<GtkPopUpButton>(found->second);
  }
  GClosure* closure = g_closure_new_simple(sizeof(GClosure), data);
  g_closure_set_marshal(closure, marshalAction);
  // The closure owns the data from here on: it is deleted when the closure is finalized, for
  // instance when the widget goes.
  g_closure_add_finalize_notifier(closure, data, [](gpointer finished, GClosure*) {
    delete static_cast<ActionData*>(finished);
  });
  g_signal_connect_closure(object, signal, closure, (flags & G_CONNECT_AFTER) != 0);
}

// Windows of a file that failed half-way are toplevels GTK keeps alive: destroy them.
void destroyWindows(GtkBuilder* builder) {
  GSList* objects = gtk_builder_get_objects(builder);
  for (GSList* it = objects; it != nullptr; it = it->next) {
    // The builder still holds a reference to its objects, so the list's pointers stay valid while
    // windows are destroyed.
    if (GTK_IS_WINDOW(it->data)) gtk_widget_destroy(GTK_WIDGET(it->data));
  }
  g_slist_free(objects);
}

}  // namespace

namespace {
constexpr const char* kPopUpButtonKey = "quorvane-pop-up-button";
constexpr const char* kWatchedItemKey = "quorvane-watched-item";
}  // namespace

GtkPopUpButton::GtkPopUpButton(GtkComboBoxText* combo) : combo_(combo) {
  g_object_ref(combo_);
  // Lets onItemActivated get from the combo box back to this wrapper; the destructor clears it,
  // since the handlers on menu items are tied to the combo box and can outlive the wrapper.
  g_object_set_data(G_OBJECT(combo_), kPopUpButtonKey, this);
  g_signal_connect(combo_, "notify::popup-shown", G_CALLBACK(onPopupShown), this);
  g_signal_connect(combo_, "changed", G_CALLBACK(onChanged), this);
}

GtkPopUpButton::~GtkPopUpButton() {
  g_signal_handlers_disconnect_by_data(combo_, this);
  g_object_set_data(G_OBJECT(combo_), kPopUpButtonKey, nullptr);
  g_object_unref(combo_);
}

// The pop-up's items are made (and remade) by GTK; each is watched from the first time it shows.
void GtkPopUpButton::onPopupShown(GObject*, GParamSpec*, gpointer self) {
  auto* button = static_cast<GtkPopUpButton*>(self);
  gboolean shown = FALSE;
  g_object_get(button->combo_, "popup-shown", &shown, nullptr);
  if (!shown) return;
  // The count to compare with when an item is picked: if it has not moved by then, GTK sent no
  // "changed" for the pick.
  button->changesAtPopup_ = button->changes_;
  for (GList* menu = gtk_menu_get_for_attach_widget(GTK_WIDGET(button->combo_)); menu != nullptr;
       menu = menu->next) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu->data));
    for (GList* it = items; it != nullptr; it = it->next) {
      if (!GTK_IS_MENU_ITEM(it->data) || g_object_get_data(G_OBJECT(it->data), kWatchedItemKey)) {
        continue;
      }
      // Marks the item so that opening the pop-up again does not add another handler to it.
      g_object_set_data(G_OBJECT(it->data), kWatchedItemKey, GINT_TO_POINTER(1));
      // Runs after GTK's own handler, which has selected the item (and sent "changed" if new).
      g_signal_connect_object(it->data, "activate", G_CALLBACK(onItemActivated), button->combo_,
                              G_CONNECT_DEFAULT);
    }
    // The list of children is a copy to free; the list of menus belongs to GTK and is left alone.
    g_list_free(items);
  }
}

void GtkPopUpButton::onChanged(GtkComboBox*, gpointer self) {
  ++static_cast<GtkPopUpButton*>(self)->changes_;
}

// Say the count was 3 when the pop-up opened. Picking another item makes GTK send "changed", the
// count is 4 and nothing more is done. Picking the selected item leaves it at 3, so "changed" is
// sent from here, which runs the owner's action and brings the count to 4.
void GtkPopUpButton::onItemActivated(GtkMenuItem*, gpointer combo) {
  auto* button = static_cast<GtkPopUpButton*>(g_object_get_data(G_OBJECT(combo), kPopUpButtonKey));
  if (button == nullptr || button->changes_ != button->changesAtPopup_) return;
  g_signal_emit_by_name(combo, "changed");
}

std::int64_t GtkPopUpButton::numberOfItems() const {
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo_));
  return model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
}

void GtkPopUpButton::select(std::int64_t index) {
  // Checked before narrowing: GTK would warn about, or misread, a position it lacks.
  if (index < 0 || index >= numberOfItems()) return;
  // GTK sends "changed" from within the call below, so marshalAction sees the flag and skips the
  // action. An index of -1, GTK's "nothing selected", has been turned away above, so this cannot
  // clear a selection.
  selectingFromCode_ = true;
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo_), static_cast<gint>(index));
  selectingFromCode_ = false;
}

void GtkPopUpButton::selectItemAtIndex(std::int64_t index) {
  select(index);
}

// Compares titles exactly and takes the first row that matches, so a later duplicate can only be
// reached by index. The choice goes through select() to keep the action from being sent.
void GtkPopUpButton::selectItemWithTitle(const std::string& title) {
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo_));
  GtkTreeIter iter;
  if (model == nullptr || !gtk_tree_model_get_iter_first(model, &iter)) return;
  std::int64_t index = 0;
  do {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);  // a GtkComboBoxText's text column
    const bool match = text != nullptr && title == text;
    g_free(text);
    if (match) {
      select(index);
      return;
    }
    ++index;
  } while (gtk_tree_model_iter_next(model, &iter));
}

// Gives -1 when nothing is selected.
std::int64_t GtkPopUpButton::indexOfSelectedItem() const {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(combo_));
}

std::optional<std::string> GtkPopUpButton::titleOfSelectedItem() const {
  gchar* text = gtk_combo_box_text_get_active_text(combo_);
  if (text == nullptr) return std::nullopt;
  std::string title(text);
  g_free(text);
  return title;
}

void GtkPopUpButton::setEnabled(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(combo_), enabled ? TRUE : FALSE);
}

GtkSheetWindow::GtkSheetWindow(GtkWindow* window) : window_(window) {
  // Keeps window_ a valid pointer even after the window is destroyed, until the destructor lets go
  // of it.
  g_object_ref(window_);
  // The view owns the window for its whole life: closing it only hides it, like a cancel.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
}

GtkSheetWindow::~GtkSheetWindow() {
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

// For example, "Sheet" becomes "/org/quorvane/saver/Sheet.ui".
std::string interfaceResourcePath(std::string_view name) {
  return "/org/quorvane/saver/" + std::string(name) + ".ui";
}

bool GtkNibLoader::loadNibNamed(const NSBundle&, std::string_view name, const NSNibOwner& owner,
                                std::vector<std::shared_ptr<NSObject>>* topLevelObjects) {
  const std::string path = interfaceResourcePath(name);
  GError* error = nullptr;
  GBytes* bytes = g_resource_lookup_data(quorvane_resources_get_resource(), path.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == nullptr) {
    log::warning("%s: %s", path.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  Handle<GtkBuilder, g_object_unref> builder(gtk_builder_new());
  gsize size = 0;
  const auto* text = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
  const bool parsed = gtk_builder_add_from_string(builder.get(), text, size, &error) != 0;
  g_bytes_unref(bytes);
  if (!parsed) {
    log::warning("%s: %s", path.c_str(), error->message);
    g_error_free(error);
    // No wrappers exist yet that would destroy these windows.
    destroyWindows(builder.get());
    return false;
  }

  // Wrap what the module can talk to; a wrapper nobody keeps destroys its window on return.
  std::map<GObject*, std::shared_ptr<NSObject>> wrappers;
  GSList* objects = gtk_builder_get_objects(builder.get());
  for (GSList* it = objects; it != nullptr; it = it->next) {
    auto* object = G_OBJECT(it->data);
    if (GTK_IS_WINDOW(object)) {
      wrappers[object] = std::make_shared<GtkSheetWindow>(GTK_WINDOW(object));
    } else if (GTK_IS_COMBO_BOX_TEXT(object)) {
      wrappers[object] = std::make_shared<GtkPopUpButton>(GTK_COMBO_BOX_TEXT(object));
    }
  }
  g_slist_free(objects);

  // The wrappers must exist by now, as connectSignal looks up each sender among them.
  ConnectContext context{&owner, &wrappers, {}};
  gtk_builder_connect_signals_full(builder.get(), connectSignal, &context);
  // Every unknown name is logged before giving up. No outlet has been set at this point, so the
  // owner is not left holding parts of a failed sheet; the wrappers destroy their windows on
  // return.
  if (!context.unknownHandlers.empty()) {
    for (const auto& handler : context.unknownHandlers) {
      log::warning("%s: the owner has no action \"%s\"", path.c_str(), handler.c_str());
    }
    return false;
  }

  // The map is ordered by address, so top-level windows need not come out in the file's order. An
  // outlet of the wrong class is logged, but the load still succeeds.
  for (const auto& [object, wrapper] : wrappers) {
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(object));
    if (id != nullptr && owner.hasOutlet(id) && !owner.setOutlet(id, wrapper)) {
      log::warning("%s: \"%s\" is not of the outlet's class", path.c_str(), id);
    }
    if (topLevelObjects != nullptr && GTK_IS_WINDOW(object)) topLevelObjects->push_back(wrapper);
  }
  return true;
}

void GtkSheetBackend::endSheet(NSWindow& sheet) {
  if (auto* window = dynamic_cast<GtkSheetWindow*>(&sheet)) {
    gtk_widget_hide(GTK_WIDGET(window->widget()));
  }
  // Called after the hiding, and also for a sheet that is not a GtkSheetWindow.
  if (ended_) ended_(sheet);
}

void GtkAlertSound::beep() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

bool GtkWorkspace::openURL(const NSURL& url) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a display the address is opened with no launch context. The context is a new
  // reference, released below.
  GAppLaunchContext* launch =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  GError* error = nullptr;
  const bool opened =
      g_app_info_launch_default_for_uri(url.absoluteString().c_str(), launch, &error) != 0;
  if (!opened) {
    NSLog("cannot open %s: %s", url.absoluteString().c_str(), error->message);
    g_error_free(error);
  }
  if (launch != nullptr) g_object_unref(launch);
  return opened;
}

void installGtkInterface(std::function<void(NSWindow&)> sheetEnded) {
  interface::installNibLoader(std::make_shared<GtkNibLoader>());
  interface::installSheetBackend(std::make_shared<GtkSheetBackend>(std::move(sheetEnded)));
  interface::installAlertSound(std::make_shared<GtkAlertSound>());
  interface::installWorkspace(std::make_shared<GtkWorkspace>());
}

namespace {
struct FindContext {
  const char* id;
  GtkWidget* found;
};

// Searches depth first, a widget before its children. gtk_container_forall cannot be stopped
// early, so once something is found the remaining calls return at once. Unlike
// gtk_container_foreach it also visits a container's internal children.
void findIn(GtkWidget* widget, gpointer user) {
  auto* context = static_cast<FindContext*>(user);
  if (context->found != nullptr) return;
  const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
  if (name != nullptr && g_strcmp0(name, context->id) == 0) {
    context->found = widget;
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), findIn, context);
}
}  // namespace

GtkWidget* findWidget(GtkWidget* root, const char* id) {
  FindContext context{id, nullptr};
  findIn(root, &context);
  return context.found;
}

}  // namespace quorvane::gtk
