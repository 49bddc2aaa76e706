// The benchmarks' baseline: the least a GTK 3 + WebKitGTK 4.1 program needs to do what the
// client's bridge does, with nothing around it. One window with one web view; an "ipc" scheme
// (registered as secure) whose handler echoes; a script message handler "ipc" answered by
// evaluating a callback script; and the single-instance relay method on the session bus,
// answered at once. The figures of the client are compared with the figures of this program.
//
//   quizora-bench-baseline URL CERT.pem
//
// Scheme addresses (ipc://localhost/...): "raw-up" answers the body's size, "raw-down" 16 MiB of
// bytes, "store" keeps the body, "stored" answers the kept body as JSON; anything else answers
// the body itself as JSON ("kite" with the client's answer headers as well), and "emit" also hands
// the body to window.__benchEvent first. A script message "ID JSON" is answered by
// window.__benchAnswer(ID, JSON); "e ID JSON" is an emit: window.__benchEvent(JSON), then the
// answer null.
//
//   quizora-bench-baseline --relay LINK
//
// only calls the relay method of the running first copy with LINK and exits, before anything
// of GTK or WebKit is set up: what a second start costs in a program linked with them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr gsize kRawDownSize = 16u << 20;
constexpr char kBusName[] = "com.quizora.quizora.SingleInstance";
constexpr char kObjectPath[] = "/com/quizora/quizora/SingleInstance";
constexpr char kIntrospection[] =
    "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
    "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
    "</method></interface></node>";

WebKitWebView* g_view = nullptr;
GBytes* g_raw_down = nullptr;
GBytes* g_stored = nullptr;

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

GBytes* read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  GByteArray* bytes = g_byte_array_new();
  if (stream) {
    guint8 buffer[65536];
    gssize n;
    while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      g_byte_array_append(bytes, buffer, static_cast<guint>(n));
    }
    g_object_unref(stream);  // a new stream on each call, holding the body
  }
  return g_byte_array_free_to_bytes(bytes);
}

void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type,
            bool kite_headers = false) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  if (kite_headers) {
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Kite-Response");
    soup_message_headers_append(headers, "Kite-Response", "ok");
  }
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (g_str_equal(path, "/raw-down")) {
    answer(request, g_raw_down, "application/octet-stream");
    return;
  }
  if (g_str_equal(path, "/stored")) {
    answer(request, g_stored, "application/json");
    return;
  }
  GBytes* body = read_body(request);
  if (g_str_equal(path, "/emit")) {
    std::string script = "window.__benchEvent(";
    script.append(static_cast<const char*>(g_bytes_get_data(body, nullptr)),
                  g_bytes_get_size(body));
    script.append(")");
    evaluate(script);
    GBytes* reply = g_bytes_new_static("null", 4);
    answer(request, reply, "application/json");
    g_bytes_unref(reply);
  } else if (g_str_equal(path, "/raw-up")) {
    std::string size = std::to_string(g_bytes_get_size(body));
    GBytes* reply = g_bytes_new(size.data(), size.size());
    answer(request, reply, "application/json");
    g_bytes_unref(reply);
  } else if (g_str_equal(path, "/store")) {
    g_bytes_unref(g_stored);
    g_stored = g_bytes_ref(body);
    GBytes* reply = g_bytes_new_static("null", 4);
    answer(request, reply, "application/json");
    g_bytes_unref(reply);
  } else {
    answer(request, body, "application/json", g_str_equal(path, "/kite"));
  }
  g_bytes_unref(body);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  bool emit = text[0] == 'e' && text[1] == ' ';
  const char* id = emit ? text + 2 : text;
  const char* space = std::strchr(id, ' ');
  if (space && emit) {
    std::string script = "window.__benchEvent(";
    script.append(space + 1);
    script.append(")");
    evaluate(script);
    script = "window.__benchAnswer(";
    script.append(id, static_cast<std::size_t>(space - id));
    script.append(",null)");
    evaluate(script);
  } else if (space) {
    std::string script = "window.__benchAnswer(";
    script.append(text, static_cast<std::size_t>(space - text));
    script.append(",");
    script.append(space + 1);
    script.append(")");
    evaluate(script);
  }
  g_free(text);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  // The page hears of the call after it has been answered, as the client's relay does it.
  (void)parameters;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  std::string script = "window.__benchDeepLink && window.__benchDeepLink()";
  evaluate(script);
}

void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

// The second start of the relay, for the floor of a program linked with GTK and WebKit.
int relay(const char* link) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  const char* args[] = {link, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, "org.SingleInstance.DBus", "ExecuteCallback",
      g_variant_new("(^ass)", args, "/"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  return reply ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--relay") == 0) return relay(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL CERT.pem\n", argv[0]);
    return 2;
  }
  // The same engine environment as the client.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);

  guint8* raw = static_cast<guint8*>(g_malloc(kRawDownSize));
  for (gsize i = 0; i < kRawDownSize; ++i) raw[i] = static_cast<guint8>(i * 31 + 7);
  g_raw_down = g_bytes_new_take(raw, kRawDownSize);
  g_stored = g_bytes_new_static("null", 4);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "ipc");
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
  if (!cert) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
    return 1;
  }
  GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
  webkit_web_context_allow_tls_certificate_for_host(context, cert, uri ? g_uri_get_host(uri) : "");
  if (uri) g_uri_unref(uri);
  g_object_unref(cert);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quizora baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_view, argv[1]);

  g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, nullptr,
                 nullptr, nullptr, nullptr);
  gtk_main();
  return 0;
}
