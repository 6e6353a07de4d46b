/* VLIBCServiceCfgListGetFromArray: the strings of a JSON array added to a list once each. */
#include "servicecfg_internal.h"

// Returns the list's count after adding, 0 when szKey is absent or not an array, and -1 on a bad
// argument or a failed insert; array elements that are not strings are skipped.
extern "C" int VLIBCServiceCfgListGetFromArray(json_object *pObj, const char *szKey,
                                               StrList **plist)
{
    if (!szKey || !plist || !pObj || !*plist) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(pObj, szKey, &array) ||
        !json_object_is_type(array, json_type_array))
        return 0;
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *element = json_object_array_get_idx(array, i);
        if (!json_object_is_type(element, json_type_string)) continue;
        const char *text = json_object_get_string(element);
        // A text that is already listed, from before or from earlier in this array, is skipped:
        // ["a","a"] added to an empty list gives a count of 1.
        if (VLIBCListFind(*plist, text) >= 0) continue;
        if (VLIBCListInsert(plist, text) < 0) return -1;
    }
    return (*plist)->count;
}
