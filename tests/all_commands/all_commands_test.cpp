// The composition root's registration: every row of the master table that is
// not only declared has its handler in this build.
#include "all_commands.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"

namespace qv::app {
namespace {

TEST(AllCommands, EveryHandledRowIsRegistered) {
  HandlerTable table;
  register_all_commands(table);
  for (const CommandRow& row : command_table()) {
    EXPECT_EQ(table.find(row.name) != nullptr, row.kind != CommandKind::declared) << row.name;
  }
  EXPECT_EQ(table.size(), 73u);
}

}  // namespace
}  // namespace qv::app
