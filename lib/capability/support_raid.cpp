/* VLIBCSupportRaid: whether the model keeps its system on RAID, asked once per process. */
#include "vlibc_file.h"
#include "vlibc_capability.h"

extern "C" int VLIBCSupportRaid(void)
{
    // The model does not change while the process runs.
    static const int answer = VLIBCInfoKeyIsYes("supportraid");
    return answer;
}
