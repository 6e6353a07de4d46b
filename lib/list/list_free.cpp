#include <stdlib.h>

#include "vlibc_list.h"

extern "C" void VLIBCListFree(StrList *list) { free(list); }
