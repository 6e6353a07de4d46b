/* Pieces shared by the process operations. */
#ifndef VEXA_PROC_UTIL_H
#define VEXA_PROC_UTIL_H

#include <stdarg.h>

#include "raii.h"

namespace vexa {

/* The vector execv wants: path as argument 0, the arguments in ap up to the first null,
 * then a null. Built in the parent so that the child only calls async-signal-safe code
 * before execv. Null when memory runs out. */
UniqueMalloc<char *> BuildArgv(const char *path, va_list ap);

/* Puts "/dev/null" on descriptors 0, 1 and 2; keeps the inherited ones when it cannot
 * be opened. */
void RedirectStdioToNull();

}  // namespace vexa

#endif
