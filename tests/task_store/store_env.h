// The task store tests' temporary home. Its application folder name differs
// from the default one, so the tests also see that the name is read from
// QUORVANE_APP_DATA_DIR_NAME.
#pragma once

#include "quorvane_test/temp_env.h"

namespace qv::test {

class StoreEnv : public TempEnv {
 public:
  StoreEnv() : TempEnv("task-store", "Quorvane Test") {}
};

}  // namespace qv::test
