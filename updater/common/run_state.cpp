/* The one RunOptions of the process, filled at start-up and read by every phase. */
#include "run_state.h"

RunOptions g_run_options;
