/* The process's single run state, filled at start-up and read by every phase. */
#ifndef UPDT_RUN_STATE_H
#define UPDT_RUN_STATE_H

struct RunOptions {
    char volume[32];        /* update volume, default "/volume1" */
    char patch_dir[256];
    char lang[8];           /* default "enu" */
    char prog_path[1024];
    const char *self_path;  /* the first command-line word, as invoked (whole) */
    char recover_root[32];
    bool group_update;
    bool emmc_boot;
    bool network_install;
    bool small_update;
    bool decompress;
    bool final_letter_s;
    bool report_mode;
    bool check_disk;
    bool check_recover;
    bool hook_pre;
    bool hook_post;
};

extern RunOptions g_run_options;

#endif
