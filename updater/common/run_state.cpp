#include "run_state.h"

RunOptions g_run_options;
