/* A stand-in StatusNotifier watcher for tests: owns org.kde.StatusNotifierWatcher on the
 * session bus, says a host is present, and accepts item registrations. Prints "ready" once it
 * owns the name and "item <bus name> <object path>" for each registered item, one line each,
 * so that a test can find the item and read its properties and menu. Ends on SIGTERM or
 * SIGINT, or with status 1 when it cannot own the name. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

static const char introspection[] =
    "<node>"
    "  <interface name='org.kde.StatusNotifierWatcher'>"
    "    <method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
    "direction='in'/></method>"
    "    <method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
    "direction='in'/></method>"
    "    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "    <property name='ProtocolVersion' type='i' access='read'/>"
    "    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierHostRegistered'/>"
    "  </interface>"
    "</node>";

static GMainLoop* loop;
static GPtrArray* items; /* "<bus name><object path>" */
static int status;

static void method_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* iface, const gchar* method, GVariant* params,
                        GDBusMethodInvocation* call, gpointer data) {
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = NULL;
    g_variant_get(params, "(&s)", &service);
    /* Items name either their object path (on the caller's connection) or a bus name that
     * serves the default path. */
    const gchar* name = service[0] == '/' ? sender : service;
    const gchar* object = service[0] == '/' ? service : "/StatusNotifierItem";
    gchar* entry = g_strconcat(name, object, NULL);
    g_ptr_array_add(items, entry);
    printf("item %s %s\n", name, object);
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, path, iface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry), NULL);
  }
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* get_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                              const gchar* iface, const gchar* name, GError** error,
                              gpointer data) {
  if (strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < items->len; i++)
      g_variant_builder_add(&b, "s", (const gchar*)g_ptr_array_index(items, i));
    return g_variant_builder_end(&b);
  }
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return NULL;
}

static const GDBusInterfaceVTable vtable = {method_call, get_property, NULL, {0}};

static void bus_acquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  GDBusNodeInfo* node = data;
  GError* error = NULL;
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                         &vtable, NULL, NULL, &error)) {
    fprintf(stderr, "could not export the watcher: %s\n", error->message);
    g_error_free(error);
    status = 1;
    g_main_loop_quit(loop);
  }
}

static void name_acquired(GDBusConnection* bus, const gchar* name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}

static void name_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  fprintf(stderr, "could not own %s\n", name);
  status = 1;
  g_main_loop_quit(loop);
}

static gboolean stop(gpointer data) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  items = g_ptr_array_new_with_free_func(g_free);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, stop, NULL);
  g_unix_signal_add(SIGINT, stop, NULL);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, bus_acquired, name_acquired,
                               name_lost, node, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_ptr_array_unref(items);
  g_dbus_node_info_unref(node);
  return status;
}
