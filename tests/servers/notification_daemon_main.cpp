// A notification server for tests: owns org.freedesktop.Notifications on the session bus, prints
// every notification it receives as one JSON line on standard output, and answers SIGUSR1 by
// clicking (invoking the "default" action of) the newest notification it still shows.
// Prints {"ready":true,"pid":N} once it owns the name; ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// The interface is parsed in main and registered from its first entry. Notify takes eight
// arguments and answers with the notification id.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// OnMethodCall and the signal handlers share this one object through their user-data pointer. All
// of them run on the main loop.
struct Daemon {
  GDBusConnection* connection = nullptr;
  GMainLoop* loop = nullptr;
  // Ids start at 1, so the new ids handed out never use 0, which Notify reads as "replaces
  // nothing".
  guint32 next_id = 1;
  // newest stays 0 until the first Notify, so a click before then finds nothing and prints a null
  // click.
  guint32 newest = 0;
  // id -> whether it offered a "default" action
  std::map<guint32, bool> shown;
};

// Every line is flushed at once, so a test reading the pipe sees it without waiting.
void Print(const nlohmann::json& line) {
  std::string text = line.dump() + "\n";
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// Strings and booleans keep their JSON types. Any other value becomes its GVariant text without
// type labels, so an int32 hint of 5 becomes the string "5".
nlohmann::json HintsJson(GVariant* hints) {
  nlohmann::json out = nlohmann::json::object();
  GVariantIter iter;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, hints);
  // The "&s" key is borrowed, but each value is a new reference, so it is released on every turn
  // of the loop.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      out[key] = g_variant_get_string(value, nullptr);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      out[key] = g_variant_get_boolean(value) != FALSE;
    } else {
      gchar* text = g_variant_print(value, FALSE);
      out[key] = text;
      g_free(text);
    }
    g_variant_unref(value);
  }
  return out;
}

void OnMethodCall(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                  const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* daemon = static_cast<Daemon*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const char* app_name = nullptr;
    guint32 replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings are borrowed from the parameters. The "@" arrays are new references,
    // released after printing.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    // A non-zero replaces value reuses that id and leaves next_id as it is. For example, the first
    // Notify gets 1 and moves next_id to 2. A later Notify that replaces 1 answers 1 again.
    guint32 id = replaces != 0 ? replaces : daemon->next_id++;
    nlohmann::json action_list = nlohmann::json::array();
    bool has_default = false;
    gsize count = 0;
    // Actions come as pairs of key and label, so only even positions are keys. A label spelled
    // "default" does not count as a default action.
    const gchar** strings = g_variant_get_strv(actions, &count);
    for (gsize i = 0; i < count; ++i) {
      action_list.push_back(strings[i]);
      if (i % 2 == 0 && std::string(strings[i]) == "default") has_default = true;
    }
    // The strings in the array are borrowed from the variant, so only the array itself is freed.
    g_free(static_cast<gpointer>(strings));
    daemon->shown[id] = has_default;
    // A replaced notification also becomes the newest one.
    daemon->newest = id;
    Print({{"id", id},
           {"replaces", replaces},
           {"appName", app_name},
           {"icon", icon},
           {"summary", summary},
           {"body", body},
           {"actions", action_list},
           {"hints", HintsJson(hints)}});
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // A closed notification can no longer be clicked. If it was the newest, the next SIGUSR1
    // prints a null click.
    daemon->shown.erase(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "nimbra-test-notifications", "nimbra", "1", "1.2"));
  } else {
    // Any other method name is answered with an UnknownMethod D-Bus error.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// Only method calls are handled; there are no property getters or setters.
const GDBusInterfaceVTable kVTable = {OnMethodCall, nullptr, nullptr, {}};

// Only the newest notification is tried. If it was closed or had no "default" action, a null click
// is printed and older ones are never considered.
gboolean OnClick(gpointer data) {
  auto* daemon = static_cast<Daemon*>(data);
  auto it = daemon->shown.find(daemon->newest);
  if (it == daemon->shown.end() || !it->second) {
    Print({{"clicked", nullptr}});
    return G_SOURCE_CONTINUE;
  }
  guint32 id = it->first;
  // A null destination broadcasts the signal, so any listener on the bus receives it.
  g_dbus_connection_emit_signal(daemon->connection, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, "default"), nullptr);
  // A desktop closes a notification once its default action ran (reason 2: dismissed by the user).
  g_dbus_connection_emit_signal(daemon->connection, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "NotificationClosed",
                                g_variant_new("(uu)", id, 2u), nullptr);
  // Removing the entry means a second SIGUSR1 for the same notification prints a null click.
  daemon->shown.erase(id);
  Print({{"clicked", id}});
  // Returning G_SOURCE_CONTINUE keeps the handler, so every later SIGUSR1 clicks again.
  return G_SOURCE_CONTINUE;
}

gboolean OnTerm(gpointer data) {
  g_main_loop_quit(static_cast<Daemon*>(data)->loop);
  // The source removes itself because the loop is ending anyway.
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  Daemon daemon;
  GError* error = nullptr;
  daemon.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (daemon.connection == nullptr) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // A bad introspection text ends the program with 1 and no message.
  if (node == nullptr) return 1;
  g_dbus_connection_register_object(daemon.connection, "/org/freedesktop/Notifications",
                                    node->interfaces[0], &kVTable, &daemon, nullptr, &error);
  if (error != nullptr) {
    fprintf(stderr, "register: %s\n", error->message);
    return 1;
  }
  // This blocks until the bus daemon replies. With the do-not-queue flag, a name that is already
  // taken fails at once instead of waiting.
  GVariant* reply = g_dbus_connection_call_sync(
      daemon.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /*DO_NOT_QUEUE*/),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    fprintf(stderr, "request name: %s\n", error->message);
    return 1;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Any other reply means this process would receive no notifications, so it stops with 1.
  if (answer != 1 /*PRIMARY_OWNER*/) {
    fprintf(stderr, "another notification server owns the name\n");
    return 1;
  }
  daemon.loop = g_main_loop_new(nullptr, FALSE);
  // GLib delivers these signals through the main loop, so the handlers touch the Daemon only
  // between method calls.
  g_unix_signal_add(SIGUSR1, OnClick, &daemon);
  g_unix_signal_add(SIGTERM, OnTerm, &daemon);
  g_unix_signal_add(SIGINT, OnTerm, &daemon);
  // This line is printed only after the name is owned and the handlers are in place. A test that
  // sends SIGUSR1 to this pid after reading it is therefore handled.
  Print({{"ready", true}, {"pid", static_cast<int>(getpid())}});
  g_main_loop_run(daemon.loop);
  // Cleanup runs only after OnTerm stops the loop.
  g_main_loop_unref(daemon.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(daemon.connection);
  return 0;
}
