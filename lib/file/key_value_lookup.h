/* Looking a key up in a key-value stream that the caller opened. */
#ifndef VEXA_KEY_VALUE_LOOKUP_H
#define VEXA_KEY_VALUE_LOOKUP_H

#include <stdint.h>
#include <stdio.h>

namespace vexa {

struct KeyValueLookup {
    int result;     /* what VLIBCFileGetKeyValue returns */
    uint32_t error; /* the last-error code for the caller to record at its site, or 0 */
};

/* Reads in from where it stands, as VLIBCFileGetKeyValue reads a file (arguments already
 * checked): the size the trimmed value needs with the value copied to buf; 0 when no line
 * gives the key a value (ERR_KEY_NOT_FOUND); -1 on a read failure (ERR_OPEN_FAILED) or a
 * value that does not fit buf (ERR_BUF_TOO_SMALL). */
KeyValueLookup LookUpKeyValue(FILE *in, const char *key, char *buf, int buf_size, int flags);

}  // namespace vexa

#endif
