// The composition root's join: every family's rows go into one table without
// a clash, and only the rows declared without a handler answer "not found".
#include "all_commands.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qv::app {
namespace {

TEST(AllCommands, EveryFamilyJoinsAndOnlyDeclaredRowsLackAHandler) {
  HandlerTable table;
  ASSERT_NO_THROW(register_all_commands(table));
  std::vector<std::string_view> declared;
  for (const CommandRow* row : table.rows()) {
    if (row->kind == CommandKind::declared) declared.push_back(row->name);
  }
  EXPECT_EQ(declared, (std::vector<std::string_view>{"list_server_tasks", "batch_get_job_progress",
                                                      "load_server_artifacts", "refresh_server_artifacts"}));
  EXPECT_EQ(table.size() + declared.size(), table.allow_list().size());
  EXPECT_EQ(table.find_row("render_video_spec")->blocking_prefix, "Local render task error: ");
}

}  // namespace
}  // namespace qv::app
