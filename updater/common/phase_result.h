/* How a phase ends: go on, or end the run with a stage letter and an error code. */
#ifndef UPDT_PHASE_RESULT_H
#define UPDT_PHASE_RESULT_H

/* Go on (code 0), or end the run with a stage letter and an error code. */
struct PhaseResult {
    char letter;
    int code;
    bool roll_back; /* the ending restores the boot images and removes the backup folder */
};

inline constexpr PhaseResult kGoOn{0, 0, false};

inline constexpr PhaseResult UPDTFail(char letter, int code) { return {letter, code, false}; }
inline constexpr PhaseResult UPDTFailRollBack(char letter, int code)
{
    return {letter, code, true};
}

#endif
