/*
 * Shows one HTML text in its own GTK window and runs one-shot timers on the GUI loop.
 * HtmlWindow::create() builds the window, injects the page's message function, connects the
 * signals and loads the text last; from then on the static callbacks of Impl turn GTK and WebKit
 * signals into calls of the owner's handlers. Those signals carry a raw Impl pointer as user data,
 * so the Impl has to keep its address while they can fire. The window stays hidden until
 * present(), and closing it is left to the owner.
 */
#include "quorvane/platform/html_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "proxy_policy.h"

namespace qv::platform {
namespace {

// The page's side of the message channel.
constexpr const char* kIpcScript =
    "window.ipc = Object.freeze({ postMessage: function (text) {"
    " window.webkit.messageHandlers.quorvaneIpc.postMessage(String(text)); } });";

}  // namespace

struct HtmlWindow::Impl {
  HtmlWindowHandlers handlers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by the first about: navigation that is let through; after that on_decide_policy accepts
  // nothing but reloads.
  bool initial_load_started = false;

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The injected postMessage converts with String(), but the page can also reach the WebKit
    // handler directly with a value of another type, which is dropped here.
    if (!jsc_value_is_string(value) || !self->handlers.on_message) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    self->handlers.on_message(message);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // WebKit also sends this event when a load ended in an error.
    if (event == WEBKIT_LOAD_FINISHED && self->handlers.on_load_finished) self->handlers.on_load_finished();
  }

  // The document came from a text: nothing else may be loaded in its place.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // New-window requests and response decisions skip this block and are refused at the end.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool own = uri != nullptr && g_str_has_prefix(uri, "about:");
      // The load from create() uses about:blank and passes while the flag is false. A later link
      // to about:blank is refused, but a reload of it passes. A null address counts as foreign.
      if (own && (!self->initial_load_started ||
                  webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)) {
        self->initial_load_started = true;
        webkit_policy_decision_use(decision);
        return TRUE;
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->handlers.on_close_request) self->handlers.on_close_request();
    // TRUE keeps GTK from destroying the window, which is its default answer to a close request.
    // The window goes when the owner destroys the HtmlWindow.
    return TRUE;
  }

  static gboolean on_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->handlers.on_window_event) self->handlers.on_window_event();
    // FALSE lets the event go on to the more specific signals; with TRUE, delete-event would not
    // be reached.
    return FALSE;
  }
};

Result<std::unique_ptr<HtmlWindow>> HtmlWindow::create(HtmlWindowSpec spec, HtmlWindowHandlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (impl->window == nullptr) return fail("the window system made no window");
  GtkWindow* win = GTK_WINDOW(impl->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!spec.resizable) {
    // A GTK window that can't be resized takes its requested size and ignores the default size, so
    // the size has to be requested as well.
    gtk_widget_set_size_request(impl->window, spec.width, spec.height);
    gtk_window_set_resizable(win, FALSE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Document start puts window.ipc in place before the page's own scripts run. The top frame alone
  // gets it.
  WebKitUserScript* script = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so a message can't arrive without a listener. The
  // name after the colons must match the one registered below and the one in kIpcScript.
  g_signal_connect(content, "script-message-received::quorvaneIpc", G_CALLBACK(Impl::on_script_message), impl.get());
  if (!webkit_user_content_manager_register_script_message_handler(content, "quorvaneIpc")) {
    g_object_unref(content);
    gtk_widget_destroy(impl->window);
    return fail("the page's message channel could not be registered");
  }
  // The view lives in the default context: it gets the same proxies as the
  // workspace's view, with this machine direct.
  detail::set_proxy_policy(webkit_web_context_get_website_data_manager(webkit_web_context_get_default()));
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  // The view holds its own reference to the manager, so the one from its creation is dropped here.
  g_object_unref(content);
  if (view == nullptr) {
    gtk_widget_destroy(impl->window);
    return fail("the web engine made no view");
  }
  impl->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), impl.get());
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(Impl::on_delete), impl.get());
  g_signal_connect(impl->window, "event", G_CALLBACK(Impl::on_event), impl.get());
  gtk_container_add(GTK_CONTAINER(impl->window), view);
  gtk_widget_show(view);
  // Realizing creates the GdkWindow without showing it, so outer_size() can ask for the frame
  // before present().
  gtk_widget_realize(impl->window);
  // Loaded after the signals are connected, so that on_decide_policy sees this first navigation.
  webkit_web_view_load_html(impl->view, spec.html.c_str(), "about:blank");
  return std::unique_ptr<HtmlWindow>(new HtmlWindow(std::move(impl)));
}

HtmlWindow::HtmlWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The signals are cut before the window is destroyed, so that its teardown doesn't call into the
// owner's handlers.
HtmlWindow::~HtmlWindow() {
  if (impl_->window != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

std::pair<int, int> HtmlWindow::outer_size() const {
  const int scale = gtk_widget_get_scale_factor(impl_->window);
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (gdk != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (frame.width > 0 && frame.height > 0) return {frame.width * scale, frame.height * scale};
  }
  // Used before there is a GdkWindow or when its frame is empty; this size leaves out the window
  // manager's decoration.
  int w = 0;
  int h = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return {w * scale, h * scale};
}

void HtmlWindow::move_outer(std::int32_t x, std::int32_t y) {
  // gtk_window_move places the frame's corner (the default gravity), in
  // logical pixels.
  const int scale = gtk_widget_get_scale_factor(impl_->window);
  // The division cuts toward zero: at scale 2, 101 becomes 50 and -101 becomes -50.
  gtk_window_move(GTK_WINDOW(impl_->window), x / scale, y / scale);
}

void HtmlWindow::present() {
  gtk_widget_show(impl_->window);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void HtmlWindow::evaluate(const std::string& script) {
  // No callback is given, so the script's result and its errors are dropped.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

GuiTimer::~GuiTimer() { cancel(); }

void GuiTimer::start(int delay_ms, std::function<void()> fn) {
  // One call is pending at most: starting again replaces the earlier one.
  cancel();
  fn_ = std::move(fn);
  source_ = g_timeout_add(static_cast<guint>(delay_ms), [](gpointer data) -> gboolean {
    auto* self = static_cast<GuiTimer*>(data);
    // Cleared before the run because the return value below ends this source: a cancel() in the
    // callback must not remove it by id. Nothing of the timer is touched after run(), so a start()
    // in there keeps its new id.
    self->source_ = 0;
    // The callback may start the timer again: run a copy.
    auto run = self->fn_;
    run();
    return G_SOURCE_REMOVE;
  }, this);
}

void GuiTimer::cancel() {
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
}

}  // namespace qv::platform
