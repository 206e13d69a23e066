// A command written in one place: a family's row names the command, its kind
// and its typed handler; the argument list of the row is deduced from the
// handler's parameters, and the dispatcher calls the handler through an
// adapter that reads them in that order.
//
// A typed handler is `Answer h(CallContext&, P...)`, each P one of:
//   AppHandle*            the application handle
//   std::shared_ptr<T>    the managed state object T (ManagedState<T> below)
//   R                     a record: the call's arguments object, one key per field
//   Under<"key", R>       the record R whole under one key, object or array form
// (by value or const reference). The first parameter that cannot be read
// answers its rejection text; the handler then does not run.
//
// Usage (a family's handler library):
//   Answer handle_save_config(CallContext& c, std::shared_ptr<TaskStore> store, SaveConfigArgs args);
//   std::span<const CommandRow> config_commands() {
//     static const CommandRow rows[] = {sync_command<handle_save_config>("save_config")};
//     return rows;
//   }
//
// Thread rules: rows are built once, on first use, and only read after.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/call_context.h"
#include "quorvane/record_schema.h"

// The types registered as managed state, declared only: the dispatch core
// names them without depending on the modules that define them.
namespace qv {
struct DesktopBehaviorState;
}
namespace qv::app {
class TaskStore;
class TaskRuntime;
class PipelineQueue;
class ProjectRenders;
class LocalModelServers;
}  // namespace qv::app
namespace qv::app::publishing_store {
class PublishingStore;
}
namespace qv::project_files {
class PlaybackRegistry;
class ClipRenderQueue;
}  // namespace qv::project_files
namespace qv::render {
class ClipRenderQueue;
}

namespace qv::app {

// Which managed state object a type is registered as. A test that registers
// a stand-in type specialises it for that type.
template <typename T>
struct ManagedState;
template <StateObject O>
struct ManagedAs {
  static constexpr StateObject object = O;
};
template <>
struct ManagedState<TaskStore> : ManagedAs<StateObject::task_store> {};
template <>
struct ManagedState<publishing_store::PublishingStore> : ManagedAs<StateObject::publishing_store> {};
template <>
struct ManagedState<TaskRuntime> : ManagedAs<StateObject::task_runtime> {};
template <>
struct ManagedState<PipelineQueue> : ManagedAs<StateObject::pipeline_queue> {};
template <>
struct ManagedState<render::ClipRenderQueue> : ManagedAs<StateObject::clip_render_queue> {};
template <>
struct ManagedState<project_files::ClipRenderQueue> : ManagedAs<StateObject::clip_render_queue> {};
template <>
struct ManagedState<ProjectRenders> : ManagedAs<StateObject::clip_render_queue> {};
template <>
struct ManagedState<LocalModelServers> : ManagedAs<StateObject::local_ai_runtime> {};
template <>
struct ManagedState<project_files::PlaybackRegistry> : ManagedAs<StateObject::playback_server> {};
template <>
struct ManagedState<DesktopBehaviorState> : ManagedAs<StateObject::desktop_behavior_state> {};

// A JSON key as a template argument.
template <std::size_t N>
struct ArgKey {
  char text[N]{};
  constexpr ArgKey(const char (&key)[N]) { std::copy_n(key, N, text); }  // NOLINT: implicit on purpose
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// A handler parameter: the record R whole under the call's key `Key`. It is
// an R, so the handler uses it as one.
template <ArgKey Key, json::Record R>
struct Under : R {
  Under() = default;
  explicit Under(R value) : R(std::move(value)) {}
};

namespace command_rows_detail {

template <typename P>
struct Param;

template <>
struct Param<AppHandle*> {
  static ArgSpec spec() { return {"app", ArgKind::app, {}, {}}; }
  static Result<AppHandle*> read(CallContext& c) { return c.app(); }
};

template <typename T>
struct Param<std::shared_ptr<T>> {
  static ArgSpec spec() {
    constexpr StateObject object = ManagedState<T>::object;
    return {state_key(object), ArgKind::state, object, {}};
  }
  static Result<std::shared_ptr<T>> read(CallContext& c) { return c.state<T>(); }
};

template <ArgKey Key, typename R>
struct Param<Under<Key, R>> {
  static ArgSpec spec() {
    const json::RecordSpec& record = record_spec(std::type_identity<R>{});
    return {Key.view(), ArgKind::record, {}, record.name, &record};
  }
  static Result<Under<Key, R>> read(CallContext& c) {
    Result<R> value = c.arguments<R>();
    if (!value) return fail(std::move(value).error());
    return Under<Key, R>(std::move(*value));
  }
};

template <typename R>
  requires json::Record<R>
struct Param<R> {
  static ArgSpec spec() {
    const json::RecordSpec& record = record_spec(std::type_identity<R>{});
    return {record.name, ArgKind::fields, {}, record.name, &record};
  }
  static Result<R> read(CallContext& c) { return c.arguments<R>(); }
};

template <typename F>
struct Signature;
template <typename... P>
struct Signature<Answer (*)(CallContext&, P...)> {
  using Params = std::tuple<std::remove_cvref_t<P>...>;
};

template <typename... P>
std::span<const ArgSpec> specs(std::tuple<P...>*) {
  static const std::array<ArgSpec, sizeof...(P)> specs{Param<P>::spec()...};
  return specs;
}

template <auto H, typename... Read>
Answer read_and_call(CallContext& c, std::tuple<>*, Read&&... read) {
  return H(c, std::forward<Read>(read)...);
}
template <auto H, typename Next, typename... Rest, typename... Read>
Answer read_and_call(CallContext& c, std::tuple<Next, Rest...>*, Read&&... read) {
  Result<Next> next = Param<Next>::read(c);
  if (!next) return fail(std::move(next).error());
  return read_and_call<H>(c, static_cast<std::tuple<Rest...>*>(nullptr), std::forward<Read>(read)...,
                          std::move(*next));
}

template <auto H>
using ParamsOf = typename Signature<decltype(H)>::Params;

template <auto H>
Answer typed_handler(CallContext& c) {
  return read_and_call<H>(c, static_cast<ParamsOf<H>*>(nullptr));
}

// The JSON shape of a plain answer value; null for JSON null.
template <typename T>
constexpr const json::TypeDesc* plain_shape() {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return nullptr;
  } else {
    return json::type_of<T>;
  }
}

// The TypeScript type of a plain answer value.
template <typename T>
std::string plain_type() {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "null";
  } else {
    static_assert(!json::Record<T>, "a record answer is answers<R>(), so its interface is written too");
    static_assert(json::TypeOf<T>::value.tag != json::TypeTag::any, "a plain answer is text, a boolean, a number, "
                                                                     "a list or optional of those, or null");
    return json::typescript_type(json::type_of<T>);
  }
}

template <auto H>
CommandRow row(std::string_view name, CommandKind kind, std::string_view blocking_prefix, AnswerType answer) {
  return {name, kind, specs(static_cast<ParamsOf<H>*>(nullptr)), blocking_prefix, &typed_handler<H>, answer};
}

}  // namespace command_rows_detail

// What a command answers: the record R, or a list of R.
template <json::Record R>
AnswerType answers() {
  static constexpr const json::TypeDesc* types[] = {json::type_of<R>};
  return {&record_spec(std::type_identity<R>{}), false, false, {}, types};
}
template <json::Record R>
AnswerType answers_list_of() {
  static constexpr const json::TypeDesc* types[] = {json::type_of<std::vector<R>>};
  return {&record_spec(std::type_identity<R>{}), true, false, {}, types};
}
// The record R, or null when there is none.
template <json::Record R>
AnswerType answers_or_null() {
  static constexpr const json::TypeDesc* types[] = {json::type_of<std::optional<R>>};
  return {&record_spec(std::type_identity<R>{}), false, true, {}, types};
}
// A plain JSON value: text, a boolean, a number, a list or an optional of
// those, or null (std::nullptr_t) for "done"; several types for an answer
// that is one of them: answers_value<std::string, std::vector<std::string>,
// std::nullptr_t>().
template <typename... T>
AnswerType answers_value() {
  static const std::string plain = [] {
    std::string out;
    ((out += (out.empty() ? "" : " | ") + command_rows_detail::plain_type<T>()), ...);
    return out;
  }();
  static constexpr const json::TypeDesc* types[] = {command_rows_detail::plain_shape<T>()...};
  return {.plain = plain, .types = types};
}

// A command that runs on the delivering thread. `answer`: what it answers,
// for the UI's typed list; free JSON when left out.
template <auto H>
CommandRow sync_command(std::string_view name, AnswerType answer = {}) {
  return command_rows_detail::row<H>(name, CommandKind::sync, {}, answer);
}

// A command that runs as a job on the worker pool; `blocking_prefix` when its
// body runs as a blocking job (CallContext::run_blocking).
template <auto H>
CommandRow async_command(std::string_view name, std::string_view blocking_prefix = {}, AnswerType answer = {}) {
  return command_rows_detail::row<H>(name, CommandKind::async, blocking_prefix, answer);
}

// A command the permission admits but nothing handles: "Command <name> not found".
inline CommandRow declared_command(std::string_view name) {
  return {name, CommandKind::declared, {}, {}, nullptr, {}};
}

}  // namespace qv::app
