/* UPDTDumpPgsql: on builds up to 5873, every database dumped to a file before the update. */
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "fresh_file.h"
#include "post_actions.h"
#include "vexa_paths.h"
#include "vlibc_error.h"
#include "vlibc_file.h"
#include "vlibc_proc.h"

namespace {

/* Systems up to this build keep a database that must be dumped before the update. */
constexpr long kLastBuildWithOldDatabase = 5873;

/* Starts the database server with whichever start script the system has, dumps every
 * database into the folder behind "/var/services/pgsql" and stops the server again. */
constexpr char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/vexa/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/vexa/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kDumpScript) - 1 == 431, "the dump script is 431 bytes");

/* Writes the script afresh: whatever lay at its name before (a stale copy, a planted link)
 * is gone, so root runs only what is written here. */
bool WriteDumpScript()
{
    vexa::UniqueFd fd = vexa::CreateFreshFile(VEXA_PATH_PGSQL_DUMP_SCRIPT, 0600);
    bool written = false;
    if (fd) {
        // A script cut short is never run.
        const ssize_t n = VLIBCProcWrite(fd.get(), kDumpScript, sizeof(kDumpScript) - 1);
        if (n >= 0 && n != static_cast<ssize_t>(sizeof(kDumpScript) - 1)) errno = EIO;
        written = n == static_cast<ssize_t>(sizeof(kDumpScript) - 1) && close(fd.release()) == 0;
    }
    if (!written) VLOG_ERR("failed to create script for upgrading PostgreSQL [%m]");
    return written;
}

bool RunDumpScript()
{
    if (access(VEXA_PATH_PGSQL_DUMP_SCRIPT, F_OK) == 0 &&
        VLIBCExecl4(VEXA_PATH_SH, VEXA_PATH_PGSQL_DUMP_SCRIPT, nullptr, nullptr, nullptr) == 0)
        return true;
    VLOG_ERR("failed to dump database" VLIBC_ERR_FMT, VLIBC_ERR_ARGS);
    return false;
}

}  // namespace

void UPDTDumpPgsql(void)
{
    char build[256];
    if (VLIBCFileGetKeyValue(VEXA_PATH_VERSION, "buildnumber", build, sizeof(build), 0) <= 0) {
        VLOG_ERR("Failed to get build number");
    } else if (strtol(build, nullptr, 10) > kLastBuildWithOldDatabase) {
        unlink(VEXA_PATH_PGSQL_DUMP_SCRIPT);  // a stale copy from an earlier run
        return;
    } else if (WriteDumpScript() && RunDumpScript()) {
        unlink(VEXA_PATH_PGSQL_DUMP_SCRIPT);
        return;
    }
    unlink(VEXA_PATH_PGSQL_DUMP_SCRIPT);
    VLOG_ERR("Failed to dump pgsql database.");
}
