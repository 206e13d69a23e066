// Commands called through a real dispatcher, as a window's transport calls
// them: the test fills the managed states and the handler table, then calls
// by name and compares the answers with a table of cases.
//
// Header only: a test that includes it links the dispatch core (qv_dispatcher)
// and the handler families it registers.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "quorvane/runtime.h"

namespace qv::test {

// Keeps every event it is sent, as "<event> <payload>".
class RecordingSink final : public app::EventSink {
 public:
  void emit(std::string_view event, const app::JsonText& payload) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::string(event) + " " + payload.text);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class CommandCalls {
 public:
  // The answer of `name` called from the window `window`; a call that is
  // never answered fails the test.
  app::Answer call(const std::string& window, const std::string& name, app::Call::Arguments arguments) {
    std::promise<app::Answer> answered;
    auto answer = answered.get_future();
    dispatcher_.invoke(app::Call{.window_label = window,
                                 .name = name,
                                 .arguments = std::move(arguments),
                                 .answer = app::answer_to([&answered](app::Answer a) { answered.set_value(std::move(a)); })});
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return fail("no answer");
    }
    return answer.get();
  }
  // From the main window, with the arguments as JSON text.
  app::Answer call(const std::string& name, const char* args_text) {
    return call("main", name, nlohmann::json::parse(args_text));
  }

  app::Dispatcher& dispatcher() { return dispatcher_; }

  app::StateRegistry states;
  app::HandlerTable handlers;
  RecordingSink events;

 private:
  app::AppHandle app_{events};
  Runtime runtime_{Runtime::Options{.worker_threads = 2}};
  app::Dispatcher dispatcher_{{.app = &app_, .states = &states, .handlers = &handlers, .runtime = &runtime_}};
};

// One call of a table: its answer as JSON text, or (answer null) the
// rejection's text.
struct CallCase {
  const char* name;
  const char* command;
  const char* args;
  const char* answer;
  const char* error = "";
};

inline void expect_call(const CallCase& c, const app::Answer& got) {
  SCOPED_TRACE(c.name);
  if (c.answer != nullptr) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->text, c.answer);
  } else {
    ASSERT_FALSE(got.has_value()) << got->text;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace qv::test
