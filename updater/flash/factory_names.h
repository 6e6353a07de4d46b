/* Names the factory partition update reads in the patch folder and writes on the partition. */
#ifndef UPDT_FACTORY_NAMES_H
#define UPDT_FACTORY_NAMES_H

/* The boot loader's configuration and its version file (key "GRUB_VERSION"). */
inline constexpr char kFactoryLoaderConf[] = "VexaBootLoader.conf";
inline constexpr char kFactoryGrubVer[] = "GRUB_VER";
inline constexpr char kFactoryGrubVersionKey[] = "GRUB_VERSION";
/* Folder of the configuration on the partition, with its trailing slash. */
inline constexpr char kFactoryEfiDir[] = "EFI/boot/";
/* Images of the special update. */
inline constexpr char kFactoryRamdisk[] = "rd.gz";
inline constexpr char kFactoryKernel[] = "zImage";
inline constexpr char kFactoryGrubConf[] = "grub.conf";

/* Attempts of the factory update and of the special update. */
inline constexpr int kFactoryAttempts = 5;

#endif
