// What a worker needs of the application to tell the windows about its
// progress: the event sink, the application handle that carries it, and the
// JSON text the events travel as. Workers include this instead of the
// dispatcher, so they stay below every command handler.
//
// Thread rules: an event sink takes calls from any thread; the handle only
// carries borrowed pointers and is read from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::app {

// A JSON value already written as compact text (records keep their member
// order this way).
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

// Sends events to the windows that listen for them. The desktop host
// implements it for its windows and the test bridge; the command harness
// prints each event.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is compact JSON text. Called from any thread, also from jobs;
  // must not throw and must not wait for the event-loop thread.
  virtual void emit(std::string_view event, const JsonText& payload) = 0;
};

class AssetScope;  // task_store/asset_scope.h

// What a command receives for an argument `app`: the running application.
// Outlives the dispatcher's calls; the event sink and the asset scope are
// borrowed from its creator and outlive it.
class AppHandle {
 public:
  // `asset_scope` null: the application has no asset scope (no web view), so
  // admitting a file answers "Cannot access asset scope".
  explicit AppHandle(EventSink& events, AssetScope* asset_scope = nullptr)
      : events_(&events), asset_scope_(asset_scope) {}
  [[nodiscard]] EventSink& events() const { return *events_; }
  // The web view's asset scope, or null; the scope locks itself, so any
  // thread may admit files to it.
  [[nodiscard]] AssetScope* asset_scope() const { return asset_scope_; }

 private:
  EventSink* events_;
  AssetScope* asset_scope_;
};

}  // namespace qv::app
