#include "vlibc_file.h"

extern "C" int VLIBCSupportRaid(void)
{
    // The model does not change while the process runs.
    static const int answer = VLIBCInfoKeyIsYes("supportraid");
    return answer;
}
