/* VLIBCListFree: a list and all its strings given back at once. */
#include <stdlib.h>

#include "vlibc_list.h"

extern "C" void VLIBCListFree(StrList *list) { free(list); }
