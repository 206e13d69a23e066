// The start-up benchmark's peer: a bare WebKitGTK window showing the same
// built UI. One window of the program's main window size and background, one
// web view loading the UI folder through a custom scheme, and a stand-in
// shell object that answers the workspace's commands from memory (a stored
// configuration, no projects, no update), so the page reaches the program's
// first screen (the workspace under its first-run dialog) with none of the
// program's own start-up: no asset store, no stores, no command bridge.
//
// usage: bare_webview_page <built UI folder>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::filesystem::path g_root;

constexpr const char* kStandInShell = R"JS(
(() => {
  const callbacks = new Map();
  let next = 1;
  const config = { userId: 'anonymous', recognitionMode: 'local', installId: 'bare-page', serverUrl: '' };
  const answers = {
    load_config: () => config,
    save_config: () => config,
    mark_interrupted_tasks: () => [],
    get_tasks: () => [],
    get_all_clip_render_states: () => [],
    claim_startup_recovery_tasks: () => [],
    check_client_update: () => ({ status: 'no_update' }),
    'plugin:app|version': () => '0.0.0',
    'plugin:event|listen': () => next++,
  };
  Object.defineProperty(window, '__QUORVANE__', {
    value: Object.freeze({
      invoke: async (cmd, args) => (answers[cmd] ? answers[cmd](args) : null),
      registerCallback: (fn) => { const id = next++; callbacks.set(id, fn); return id; },
      unregisterCallback: (id) => callbacks.delete(id),
      assetBase: 'asset://localhost/',
      label: 'main',
    }),
  });
})();
)JS";

const char* mime_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// Files of the UI folder; any other path answers index.html, as the
// program's own scheme does.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::filesystem::path file = g_root / std::filesystem::path(webkit_uri_scheme_request_get_path(request)).relative_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) file = g_root / "index.html";
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(file));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// As the program chooses: no GL where no GPU can be opened.
bool gpu_usable() {
  if (::access("/dev/nvidiactl", R_OK | W_OK) == 0) return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

gboolean paint_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 250 / 255.0, 249 / 255.0, 245 / 255.0);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bare_webview_page <built UI folder>\n");
    return 2;
  }
  g_root = std::filesystem::absolute(argv[1]);
  const bool without_gl = !gpu_usable();
  if (without_gl) ::setenv("GDK_GL", "disable", 0);
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(paint_background), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kStandInShell, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (without_gl) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const GdkRGBA background{250 / 255.0, 249 / 255.0, 245 / 255.0, 1};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://ui/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
