// log_client_event through the dispatcher: the request record in its object
// and array forms, the texts of a refused record, and the lines that reach
// the session's client log.
#include "log_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "logger.h"
#include "quorvane_test/command_calls.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

using test::CallCase;
using test::expect_call;

// Sends every request form through the command handlers, then reads the session log to see which
// ones had an effect. The log has to be open before the first call, or accepted events would leave
// nothing to check.
TEST(LogCommands, ClientLogRequestForms) {
  test::TempEnv env;
  std::filesystem::create_directories(env.app_dir());
  init_session_log(env.app_dir());
  test::CommandCalls calls;
  calls.handlers.add(log_commands());

  // A case carries either a result text or `nullptr` followed by the error text. In the case with
  // two faulty members, `source` comes first in the JSON, yet the error names the 8 given for
  // `level`, because `level` sorts first.
  const CallCase cases[] = {
      {"array of four", "log_client_event", R"({"request":["warn",null,"from an array",null]})", "null"},
      {"object with an unknown member", "log_client_event", R"({"request":{"message":"extra","color":"red"}})",
       "null"},
      {"array of three", "log_client_event", R"({"request":["warn",null,"short"]})", nullptr,
       "invalid args `request` for command `log_client_event`: "
       "invalid length 3, expected struct ClientLogRequest with 4 elements"},
      {"array of five", "log_client_event", R"({"request":["a","b","c","d","e"]})", nullptr,
       "invalid args `request` for command `log_client_event`: invalid length 5, expected fewer elements in array"},
      {"object without message", "log_client_event", R"({"request":{"level":"info"}})", nullptr,
       "invalid args `request` for command `log_client_event`: missing field `message`"},
      {"faulty members reported in key order", "log_client_event", R"({"request":{"source":7,"level":8}})", nullptr,
       "invalid args `request` for command `log_client_event`: invalid type: integer `8`, expected a string"},
      {"text instead of a record", "log_client_event", R"({"request":"hello"})", nullptr,
       "invalid args `request` for command `log_client_event`: "
       "invalid type: string \"hello\", expected struct ClientLogRequest"},
      {"null record", "log_client_event", R"({"request":null})", nullptr,
       "invalid args `request` for command `log_client_event`: invalid type: null, expected struct ClientLogRequest"},
  };
  for (const CallCase& c : cases) expect_call(c, calls.call(c.command, c.args));

  // No fake clock is set here, so the file name takes its date from the session itself.
  std::string log = test::read_file(env.app_dir() / "logs" / ("client-" + session_log_date() + ".log"));
  EXPECT_NE(log.find("[warn] [frontend] from an array\n"), std::string::npos) << log;
  // The object gave no level, so the line shows the default `info`.
  EXPECT_NE(log.find("[info] [frontend] extra\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("short"), std::string::npos) << "a rejected call must not reach the body";
  // The session log is process-wide; without this reset, it would stay tied to this test's
  // temporary folder.
  reset_session_log_for_tests();
}

}  // namespace
}  // namespace qv::app
