// Every header of the application data folder at once, for the files not
// yet moved to the one they need: app_folders.h, document_files.h,
// record_text.h, asset_scope.h.
#pragma once

#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"
