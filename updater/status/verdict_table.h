/* The verdicts a run can end with, in words, with what to do next: one table, walked by the
 * status program and checked against its manual page. */
#ifndef UPDT_STATUS_VERDICT_TABLE_H
#define UPDT_STATUS_VERDICT_TABLE_H

#include <span>
#include <string>
#include <vector>

/* One ending: the stage letter and the code of the progress record "L:-code:" (0 for success). */
struct VerdictEntry {
    char letter;
    int code;
    const char *words;   /* what happened */
    const char *advice;  /* what to do next */
};

/* Every ending the updater writes, in the order the manual page lists them. */
std::span<const VerdictEntry> VerdictTable();

/* The entry of letter and code; null when the updater never ends so. */
const VerdictEntry *VerdictFind(char letter, int code);

/* The entries of code whatever their letter: what a verdict means when only the update log
 * kept it (the progress record is gone after a restart). */
std::vector<const VerdictEntry *> VerdictFindCode(int code);

/* The stage a progress letter names ("analysis", "boot device", "staging", "done"); null for a
 * letter the updater never writes. */
const char *StageWords(char letter);

/* "boot device (P)"; "stage X" for a letter the updater never writes. */
std::string StageLabel(char letter);

#endif
