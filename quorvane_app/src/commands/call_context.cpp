/*
 * Serves a handler's reads of one call by moving a cursor, next_, along the row's argument list.
 * Each read first passes next() or next_arguments(), which check the current entry against what
 * was asked and step past it; for JSON arguments read_arguments() then fills the record, finding
 * values through member(). Bad input comes back as a failed Result with the rejection text, while
 * a handler that disagrees with its row throws std::logic_error, which Dispatcher::run turns into
 * a rejection.
 */
#include "commands/call_context.h"

namespace qv::app {
namespace {

std::string_view kind_word(ArgKind kind) {
  switch (kind) {
    case ArgKind::app: return "the application handle";
    case ArgKind::state: return "managed state";
    case ArgKind::record: return "record";
    case ArgKind::fields: return "arguments record";
  }
  return "?";
}

}  // namespace

namespace {
constexpr json::FieldSpec kLocalIdArgsFields[] = {
    json::field<&LocalIdArgs::localId>("localId", json::Presence::required)};
}  // namespace

const json::RecordSpec& record_spec(std::type_identity<LocalIdArgs>) {
  static constexpr json::RecordSpec spec{"LocalIdArgs", kLocalIdArgsFields};
  return spec;
}

CallContext::CallContext(const CommandRow& row, const nlohmann::json* arguments, AppHandle& app,
                         const StateRegistry& states, Runtime& runtime)
    : row_(row), arguments_(arguments), app_(app), states_(states), runtime_(runtime) {}

Result<AppHandle*> CallContext::app() {
  next(ArgKind::app);
  return &app_;
}

Result<void> TextMapKind::read_value(const nlohmann::json& v, Map& out) {
  nlohmann::json object;
  QV_TRY(json::value_read_open_object(v, object));
  // Cleared only once the value has opened as an object, so a failure there leaves the map as it
  // was; a later non-string member leaves the entries read before it.
  out.clear();
  for (const auto& [name, member_value] : object.items()) {
    std::string text;
    QV_TRY(json::value_read_string(member_value, text));
    out.emplace(name, std::move(text));
  }
  return {};
}

Result<void> TextMapKind::read_text(json::TextReader& r, Map& out) {
  nlohmann::json object;
  QV_TRY(json::text_read_open_object(r, object));
  return read_value(object, out);
}

void TextMapKind::write(json::Writer& w, const Map& map) { json::write_value(w, nlohmann::json(map)); }

const ArgSpec& CallContext::next(ArgKind kind) {
  if (next_ >= row_.args.size()) {
    throw std::logic_error("command " + std::string(row_.name) + " reads more arguments than its row names");
  }
  const ArgSpec& spec = row_.args[next_];
  // Throws before the step, so the cursor stays on the entry that did not match.
  if (spec.kind != kind) throw_out_of_step(spec);
  ++next_;
  return spec;
}

const ArgSpec& CallContext::next_arguments(std::string_view record) {
  if (next_ >= row_.args.size()) {
    throw std::logic_error("command " + std::string(row_.name) + " reads more arguments than its row names");
  }
  const ArgSpec& spec = row_.args[next_];
  // Both kinds are accepted because arguments<R>() asks the same way for either; read_arguments()
  // tells them apart by the entry's kind.
  const bool holds_arguments = spec.kind == ArgKind::fields || spec.kind == ArgKind::record;
  if (!holds_arguments || spec.record != record) throw_out_of_step(spec);
  ++next_;
  return spec;
}

Result<void> CallContext::read_arguments(const ArgSpec& arg, const json::RecordSpec& spec, void* record) const {
  // With LocalIdArgs under the key `args`, this branch wants {"args": {"localId": "a"}} and names
  // `args` in its errors; the loop below wants {"localId": "a"} and names the single field.
  if (arg.kind == ArgKind::record) {
    QV_TRY_ASSIGN(const nlohmann::json* value, member(arg.key));
    if (value == nullptr) return fail(invalid_args_text(arg.key, missing_key_text(arg.key)));
    if (auto read = json::value_read_record(*value, spec, record); !read) {
      return fail(invalid_args_text(arg.key, read.error()));
    }
    return {};
  }
  for (const json::FieldSpec& field : spec.fields) {
    QV_TRY_ASSIGN(const nlohmann::json* value, member(field.key));
    // Null here means the key is absent; a JSON null present under the key is a value and goes to
    // the field's reader.
    if (value == nullptr) {
      if (field.presence == json::Presence::required) {
        return fail(invalid_args_text(field.key, missing_key_text(field.key)));
      }
      if (field.set_default != nullptr) field.set_default(record);
      continue;
    }
    if (auto read = field.read_value(*value, record); !read) {
      return fail(invalid_args_text(field.key, read.error()));
    }
  }
  return {};
}

void CallContext::throw_out_of_step(const ArgSpec& spec) const {
  throw std::logic_error("command " + std::string(row_.name) + " reads its arguments out of step with its row at `" +
                         std::string(spec.key) + "` (" + std::string(kind_word(spec.kind)) + ")");
}

Result<const nlohmann::json*> CallContext::member(std::string_view key) const {
  // Reached only when a key is looked up, so a command without JSON arguments still accepts a
  // bytes payload.
  if (arguments_ == nullptr) {
    return fail(invalid_args_text(key, "command " + std::string(row_.name) + " expected a value for key " +
                                           std::string(key) + " but the call carried a bytes payload"));
  }
  // An array, a string or null holds no keys, so a required field is reported as missing rather
  // than as a wrong type.
  if (!arguments_->is_object()) return nullptr;
  auto it = arguments_->find(key);
  return it == arguments_->end() ? nullptr : &*it;
}

std::string CallContext::invalid_args_text(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(row_.name) +
         "`: " + std::string(description);
}

std::string CallContext::missing_key_text(std::string_view key) const {
  return "command " + std::string(row_.name) + " missing required key " + std::string(key);
}

std::string CallContext::state_not_managed_text(const ArgSpec& spec) const {
  return "state not managed for field `" + std::string(spec.key) + "` on command `" + std::string(row_.name) +
         "`: no " + std::string(state_type_name(spec.object)) + " is registered";
}

}  // namespace qv::app
