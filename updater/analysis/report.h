/* The compatibility report: what would block an update, or what the user must accept first. */
#ifndef UPDT_REPORT_H
#define UPDT_REPORT_H

#include <stddef.h>


/* Writes the report file from the patch of g_run_options.prog_path in g_run_options.lang;
 * 0 when there is nothing to tell, 62 otherwise (also when the report itself fails). */
int RunSoftCheck(void);

/* Copies text with its first "%s" replaced by target; every other "%" stays as it is.
 * Cut at size - 1 characters; returns the length written. */
size_t ReportSubstituteTarget(const char *text, const char *target, char *out, size_t size);

/* The package section: each non-empty list of items after its heading, each followed by "<br>". */
void ReportPackageSection(const char *incompatible_desc, const char *incompatible_items,
                          const char *never_desc, const char *never_items, char *out,
                          size_t size);

/* The reason shown to the user; empty when there is neither a package nor a volume warning. */
void ReportComposeReason(const char *package_section, bool volumes_full, const char *full_desc,
                         const char *confirm, char *out, size_t size);

#endif
