/* VLIBCFileLockTableGet: this thread's table of the shared lock files, never a child's. */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "vlibc_error.h"
#include "vlibc_file.h"

namespace {

// The entry with id 0 ends the table: every loop over a table stops there, so it must stay last
// and no real entry may use id 0. Each thread works on its own copy.
constexpr VLIBCFileLock kTemplate[VLIBC_FILE_LOCK_TABLE_SIZE] = {
    {nullptr, "/run/vexasdk/lock/lock_vexainfo", 0x800, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_pw", 0x10, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_gr", 0x20, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_rc", 0x80, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_host", 0x100, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_smb", 0x40, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_exports", 0x200, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_nw", 0x400, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_apple", 0x1000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_snmp", 0x2000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_win", 0x4000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_tapebkp", 0x8000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_connect", 0x10000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_usbidmap", 0x20000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_duseruid", 0x40000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_dusergid", 0x80000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_fstab", 0x100000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_hotswap", 0x200000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_space", 0x400000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_ttys1", 0x800000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_vexamount", 0x2000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_pkg", 0x10000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, "/run/vexasdk/lock/lock_sftp_currlog", 0x80000000, 0, 0},
    {nullptr, "", 0, 0, 0},
};

pthread_key_t g_key;
// Set only when pthread_key_create succeeded; every use of g_key checks it first.
bool g_key_ready = false;

// Thread exit: the lock files go with the thread that held them.
void DestroyTable(void *data)
{
    auto *table = static_cast<VLIBCFileLock *>(data);
    for (VLIBCFileLock *e = table; e->id != 0; ++e) {
        if (e->stream) fclose(e->stream);
    }
    // free pairs with the calloc in VLIBCFileLockTableGet, the only place that attaches a table to
    // the key.
    free(table);
}

// A forked child must not keep its parent's locks: it drops the streams and the state.
void ForgetLocksInChild()
{
    if (!g_key_ready) return;
    // Fork handlers for the child run in the single thread that called fork, so this is that
    // thread's table.
    auto *table = static_cast<VLIBCFileLock *>(pthread_getspecific(g_key));
    if (!table) return;
    for (VLIBCFileLock *e = table; e->id != 0; ++e) {
        if (e->stream) fclose(e->stream);
        e->stream = nullptr;
        e->mode = 0;
        e->count = 0;
    }
}

struct LockTableSetup {
    LockTableSetup()
    {
        int rc = pthread_key_create(&g_key, DestroyTable);
        if (rc != 0) {
            errno = rc;
            VLOG_ERR("Failed to create key (%m)");
        } else {
            g_key_ready = true;
        }
        // Registered even when the key failed: ForgetLocksInChild then returns at once on
        // g_key_ready.
        rc = pthread_atfork(nullptr, nullptr, ForgetLocksInChild);
        if (rc != 0) {
            errno = rc;
            VLOG_ERR("Failed to register fork handler (%m)");
        }
    }
};
// Its constructor runs during static initialization, so the key and the fork handler are set up
// once per process; a failure of either is only logged.
const LockTableSetup g_setup;

}  // namespace

extern "C" VLIBCFileLock *VLIBCFileLockTableGet(void)
{
    if (g_key_ready) {
        // A thread's first call builds its table; later calls get the same one until the thread
        // exits.
        if (auto *table = static_cast<VLIBCFileLock *>(pthread_getspecific(g_key))) return table;
    }
    auto *table = static_cast<VLIBCFileLock *>(
        calloc(VLIBC_FILE_LOCK_TABLE_SIZE, sizeof(VLIBCFileLock)));
    if (!table) {
        VLOG_ERR("Failed to create lock table (%m)");
        VLIBC_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Copied whole, end marker included, so every loop stopping at id 0 stays inside the
    // allocation.
    for (int i = 0; i < VLIBC_FILE_LOCK_TABLE_SIZE; ++i) table[i] = kTemplate[i];
    // Without a key there is nowhere to attach the table (and nothing would free it).
    int rc = g_key_ready ? pthread_setspecific(g_key, table) : EINVAL;
    // On failure the caller gets null with the last error set: ENOMEM maps to out of memory, and
    // any other code, the missing key included, maps to ERR_SYSTEM.
    if (rc != 0) {
        errno = rc;
        VLOG_ERR("Failed to set thread specific data (%m)");
        VLIBC_ERR_SET(rc == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_SYSTEM);
        free(table);
        return nullptr;
    }
    return table;
}
