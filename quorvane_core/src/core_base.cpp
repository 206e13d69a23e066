#include "quorvane_core.h"

extern "C" const char* qv_version(void) { return "0.1.0"; }
