/* VLIBCIsUSBStation: whether the model is a USB station, asked once per process. */
#include "vlibc_file.h"
#include "vlibc_capability.h"

extern "C" int VLIBCIsUSBStation(void)
{
    // The model does not change while the process runs.
    static const int answer = VLIBCInfoKeyIsYes("usbstation");
    return answer;
}
