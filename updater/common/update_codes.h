/* Stage letters and error codes of a run. A verdict is written to the progress file as the
 * letter with the negated code, and the code is the exit status. */
#ifndef UPDT_UPDATE_CODES_H
#define UPDT_UPDATE_CODES_H

/* Stage letters of the progress record. */
enum : char {
    UPDT_STAGE_ANALYSIS = 'A', /* analysis, and the start of the flash phase */
    UPDT_STAGE_BOOT = 'P',     /* boot device */
    UPDT_STAGE_STAGING = 'C',  /* root payload staging */
    UPDT_STAGE_DONE = 'R',     /* success */
    UPDT_STAGE_DONE_S = 'S',   /* success, when asked for with -s */
};

/* Error codes of a run. */
enum : int {
    UPDT_OK = 0,
    UPDT_ERR_SAVE_DIR = 1,        /* the current directory cannot be saved */
    UPDT_ERR_RETURN_DIR = 2,      /* the saved directory cannot be re-entered */
    UPDT_ERR_PATCH_DIR = 3,       /* the patch directory cannot be entered */
    UPDT_ERR_MOUNT_ROOT = 5,      /* the root partition cannot be mounted */
    UPDT_ERR_SYS_VERSION = 6,     /* the system's VERSION is unreadable or invalid */
    UPDT_ERR_PATCH_VERSION = 7,   /* the patch's VERSION is unreadable or invalid */
    UPDT_ERR_SYS_UNIQUE = 8,      /* the system's model identifier is unreadable */
    UPDT_ERR_PATCH_UNIQUE = 9,    /* the patch's model identifier is unreadable */
    UPDT_ERR_NOT_NEWER = 10,      /* the patch is not newer than the system */
    UPDT_ERR_MODEL = 12,          /* the patch is meant for another model */
    UPDT_ERR_TOO_OLD = 13,        /* major version too old, or no memory */
    UPDT_ERR_BACKUP = 15,         /* the boot images cannot be backed up */
    UPDT_ERR_NO_SPACE = 16,       /* system partition or volume too small */
    UPDT_ERR_INSTALL = 16,        /* the boot images cannot be installed (the same code) */
    UPDT_ERR_BOOT_INIT = 19,      /* boot loader script or patch records */
    UPDT_ERR_INTERMEDIATE = 20,   /* an intermediate release is needed, or packages block */
    UPDT_ERR_BAD_OPTION = 21,     /* unknown option or missing argument */
    UPDT_ERR_BOOT_DEVICE = 21,    /* boot device, verification, factory or firmware step */
    UPDT_ERR_STAGING = 26,        /* the root payload cannot be staged */
    UPDT_ERR_CCC_PREPARE_2 = 56,  /* cluster check: the prepare tool answered 2 */
    UPDT_ERR_CCC_FAILED = 57,     /* cluster check failed or answered otherwise */
    UPDT_ERR_CCC_PREPARE_3 = 58,  /* cluster check: the prepare tool answered 3 */
    UPDT_ERR_RECOVERY_COPY = 61,  /* recovery copy failed on a dual-head system */
    UPDT_ERR_REPORT = 62,         /* the compatibility report has something to tell */
};

#endif
