/* Copying a text into a fixed field: cut at the field's limit, always terminated. */
#ifndef UPDT_FIXED_TEXT_H
#define UPDT_FIXED_TEXT_H

#include <stddef.h>
#include <string.h>

template <size_t N>
void UPDTCopyCut(char (&field)[N], const char *text)
{
    static_assert(N > 0);
    if (!text) text = "";
    size_t len = strnlen(text, N - 1);
    memcpy(field, text, len);
    field[len] = '\0';
}

#endif
