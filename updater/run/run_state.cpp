/*
 * The global run options, zeroed and filled by main at start-up.
 */
#include "run_options.h"

RunOptions g_run_options;
