/* The names the staging gives the root archive and its companions on the update volume, where
 * the next boot looks for them. */
#ifndef UPDT_STAGED_NAMES_H
#define UPDT_STAGED_NAMES_H

inline constexpr char kStagedTar[] = "VexaUpgrade.tar";
inline constexpr char kStagedTarGz[] = "VexaUpgrade.tar.gz";
inline constexpr char kStagedPackages[] = "VexaUpgradePackages";
inline constexpr char kStagedIndexdb[] = "VexaUpgradeIndexdb.txz";
inline constexpr char kStagedHdpackImg[] = "VexaUpgradeVexahdpackImg.txz";
/* Where the root archive grows while it is decompressed, beside the staged names: a hidden name
 * that matches none of them, so that no boot and no reader takes a partial archive for one. */
inline constexpr char kStagedTarPartial[] = ".VexaUpgrade.tar.part";

#endif
