#include "host/dispatcher.h"

#include "common/json_plain_ascii.h"
#include "host/app.h"

namespace talvenoro {

const Json* CommandCall::argument(std::string_view key, std::optional<std::string_view>* text) {
  if (!parse_tried_) {
    parse_tried_ = true;
    // The kept strings point into the payload, which the call owns and never changes.
    if (!payload.is_bytes) parsed_ = parse_json_keeping_text(payload.data);
  }
  if (!parsed_ || !parsed_->value.is_object()) return nullptr;
  auto it = parsed_->value.find(key);
  if (it == parsed_->value.end()) return nullptr;
  if (text != nullptr) {
    *text = kept_string(*parsed_, *it);
    if (*text) return &*it;
  }
  fill_kept_strings(*it, parsed_->strings);
  return &*it;
}

namespace {

// A plain string's JSON text made in the string's own storage when it has room for the
// quotes (a read's megabytes of base64 are made with it), else as every value's.
std::string answer_text(Json& value) {
  if (value.is_string()) {
    std::string& s = value.get_ref<std::string&>();
    if (s.capacity() >= s.size() + 2 && is_plain_ascii(s)) {
      s.insert(s.begin(), '"');
      s.push_back('"');
      return std::move(s);
    }
  }
  return to_json_text(value);
}

}  // namespace

void answer_invoke(CommandCall& call, Result<Json> answer) {
  std::unique_ptr<shell::Responder> responder = std::move(call.responder);
  if (!responder) return;
  shell::Answer a;
  if (answer.ok()) {
    a.json = answer_text(answer.value());
  } else {
    a.ok = false;
    a.error = answer.error();
  }
  responder->answer(std::move(a));
}

void spawn_command_task(CommandCall call, CommandBody body) {
  App* app = call.app;
  // The call moves into the task; std::function needs a copyable callable, hence the box.
  auto boxed = std::make_shared<CommandCall>(std::move(call));
  app->spawn_task([boxed, body] {
    Result<Json> answer = Error{"internal error"};
    try {
      answer = body(*boxed);
    } catch (const std::exception& e) {
      answer = Error{e.what()};
    }
    answer_invoke(*boxed, std::move(answer));
  });
}

std::vector<std::string_view> command_names(const std::vector<CommandSpec>& table) {
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : table) names.push_back(spec.name);
  return names;
}

bool dispatch_command(CommandCall& call, const std::vector<CommandSpec>& table) {
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : table)
    if (s.name == call.name) spec = &s;
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::Async) {
    spawn_command_task(std::move(call), spec->body);
    return true;
  }
  Result<Json> answer = Error{"internal error"};
  try {
    answer = spec->body(call);
  } catch (const std::exception& e) {
    // A body never lets an exception escape to the event loop.
    answer = Error{e.what()};
  }
  answer_invoke(call, std::move(answer));
  return true;
}

}  // namespace talvenoro
