/* The command line of the program. */
#ifndef UPDT_COMMAND_LINE_H
#define UPDT_COMMAND_LINE_H

#include <stdio.h>

#include "run_state.h"

#define UPDT_OPTION_STRING "hgxspv:r:d:a:f:b:k:l:"

/* What the command line asks for once parsing has stopped. */
enum class OptionsResult {
    kDispatch,  /* parsing ended: choose the mode from the run state */
    kHelp,      /* -h: banner and usage, then end with 0 */
    kBadOption, /* unknown option, missing argument or bad -k word (already logged) */
    kBios,      /* -b: patch_dir holds the third command-line word */
    kFactory,   /* -f: likewise */
};

/* Parses argv into opts, which start-up has already filled (eMMC flag, defaults). A value too
 * long for its field is refused (logged, kBadOption) when it names a folder or a file (-v, -r,
 * -d, -a, -b, -f and the program path of -p): cut, it would name another one. The language of
 * -l is cut to its field. -h, -b, -f and a bad option stop the parsing at once. */
OptionsResult UPDTParseOptions(int argc, char *argv[], RunOptions *opts);

/* The banner line and the nine usage lines. */
void UPDTPrintUsage(FILE *out);

#endif
