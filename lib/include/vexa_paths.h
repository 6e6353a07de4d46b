/* Every fixed path of the appliance that the library or the program opens, runs or mounts,
 * each defined once. The appliance has them at these absolute places; nothing is relative
 * to a prefix. */
#ifndef VEXA_PATHS_H
#define VEXA_PATHS_H

/* The running system's records. */
#define VEXA_PATH_VERSION "/etc.defaults/VERSION"
#define VEXA_PATH_INFO_CONF "/etc.defaults/vexainfo.conf"

/* Files the management interface follows. */
#define VEXA_PATH_PROGRESS "/tmp/update.progress"
#define VEXA_PATH_MESSAGE "/tmp/update.message"
#define VEXA_PATH_REPORT "/tmp/customized_reason"
#define VEXA_PATH_UPDATE_LOG "/var/log/vexaupdate.log"
/* Held for the whole of an update run, so that runs never overlap; in a folder only root
 * writes, so that no one else can plant or hold it. */
#define VEXA_PATH_UPDATE_LOCK "/run/vexaupdate.lock"

/* Disks, kernel files and mount points. */
#define VEXA_PATH_RAID_DEVICE "/dev/md0"
#define VEXA_PATH_SYSTEM_DISK "/dev/sda"
#define VEXA_PATH_DEV "/dev"
#define VEXA_PATH_DEV_NULL "/dev/null"
#define VEXA_PATH_MOUNT_TABLE "/proc/mounts"
#define VEXA_PATH_HW_VERSION "/proc/sys/kernel/vexa_hw_version"
#define VEXA_PATH_TMP_ROOT "/tmpRoot"
#define VEXA_PATH_INITRD "/initrd"
#define VEXA_PATH_DEFAULT_VOLUME "/volume1"
#define VEXA_PATH_EMMC_VOLUME "/tmp"

/* The boot device: its two partitions, their one mount point and the kernel's writer count. */
#define VEXA_PATH_BOOT_PARTITION "/dev/vexaboot2"
#define VEXA_PATH_FACTORY_PARTITION "/dev/vexaboot1"
#define VEXA_PATH_BOOT_MOUNT "/tmp/bootmnt"
#define VEXA_PATH_INSTALL_FLAG "/proc/sys/kernel/vexa_install_flag"
/* The boot partition's new checksum list while the install collects its lines. */
#define VEXA_PATH_BOOT_CKSUM_SCRATCH "/tmp/checksum.vexa.tmp"
/* Scratch file of the factory update: the patch's checksum lines of the GRUB configuration. */
#define VEXA_PATH_FACTORY_CKSUM_SCRATCH "/tmp/checksum.vexa.boot1"
/* The recovery copy's checksum lines while they are collected. */
#define VEXA_PATH_RECOVER_CKSUM_SCRATCH "/tmp/checksum.vexa.recover"
/* Where the patch's own files are kept on the system partition for a later migration. */
#define VEXA_PATH_RECOVER_DIR VEXA_PATH_TMP_ROOT "/.vexa/patch"

/* Firmware upgrade. */
#define VEXA_PATH_BIOS_VERSION "/sys/class/dmi/id/bios_version"
#define VEXA_PATH_DEV_MEM "/dev/mem"
#define VEXA_PATH_DEV_PHY_ALLOC "/dev/phy_alloc"
#define VEXA_PATH_KERNEL_MODULES "/lib/modules"

/* Dual-head answers cached for the running system. */
#define VEXA_PATH_DUAL_HEAD_YES "/tmp/.dualhead"
#define VEXA_PATH_DUAL_HEAD_NO "/tmp/.not.dualhead"

/* Service configuration layers and packages. */
#define VEXA_PATH_SERVICE_DEFAULT_DIR "/usr/vexa/etc/vexaservice.d"
#define VEXA_PATH_SERVICE_ERROR_DIR VEXA_PATH_SERVICE_DEFAULT_DIR "/error"
#define VEXA_PATH_SERVICE_DEFAULT_CFG VEXA_PATH_SERVICE_DEFAULT_DIR "/%s.cfg"
#define VEXA_PATH_SERVICE_OVERRIDE_CFG "/usr/vexa/etc/vexaservice.override/%s.cfg"
#define VEXA_PATH_SERVICE_RUNTIME_CFG "/run/vexaservice/service/%s.cfg"
#define VEXA_PATH_PACKAGE_ENABLED "/var/packages/%s/enabled"

/* Cluster compatibility. */
#define VEXA_PATH_CCC_INFO "/usr/vexa/etc/ccc/cccinfo.conf"
#define VEXA_PATH_CCC_INCOMPATIBLE "/usr/vexa/etc/ccc/incompatible.upgrading"
#define VEXA_PATH_CCC_RECORD "/tmp/ccc.compatibility.record.overwrite.qc"
#define VEXA_PATH_CCC_FORCE "/tmp/.ccc.force.incompatible.upgrade"
#define VEXA_PATH_CCC_PREPARE_OLD "/usr/vexa/bin/vexacccupgradeprepare"
#define VEXA_PATH_VIRTUALIZATION_BIN "/var/packages/Virtualization/target/bin"
#define VEXA_PATH_CCC_PREPARE VEXA_PATH_VIRTUALIZATION_BIN "/vexacccupgradeprepare"
#define VEXA_PATH_CCC_GUEST VEXA_PATH_VIRTUALIZATION_BIN "/vexacccguest"
#define VEXA_PATH_CCC_TOOL VEXA_PATH_VIRTUALIZATION_BIN "/vexaccctool"

/* Post-update actions. */
#define VEXA_PATH_NCQ_SCRIPT "/usr/vexa/etc/rc.d/J30DisableNCQ.sh"
#define VEXA_PATH_PGSQL_DUMP_SCRIPT "/tmp/.@DDPGDUMP.sh"

/* Programs of the appliance, never searched along PATH. */
#define VEXA_PATH_SH "/bin/sh"
#define VEXA_PATH_RM "/bin/rm"
#define VEXA_PATH_MKDIR "/bin/mkdir"
#define VEXA_PATH_MOUNT "/bin/mount"
#define VEXA_PATH_UMOUNT "/bin/umount"
#define VEXA_PATH_SFDISK "/sbin/sfdisk"
#define VEXA_PATH_E2FSCK "/sbin/e2fsck"
#define VEXA_PATH_CP "/bin/cp"
#define VEXA_PATH_MV "/bin/mv"
#define VEXA_PATH_GREP "/bin/grep"
#define VEXA_PATH_XZ "/usr/bin/xz"
#define VEXA_PATH_SYNC "/bin/sync"
#define VEXA_PATH_INSMOD "/sbin/insmod"
#define VEXA_PATH_RMMOD "/sbin/rmmod"

#endif
