#include "vlibc_file.h"

extern "C" int VLIBCIsUSBStation(void)
{
    // The model does not change while the process runs.
    static const int answer = VLIBCInfoKeyIsYes("usbstation");
    return answer;
}
