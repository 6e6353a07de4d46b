/* The names the staging gives the root archive and its companions on the update volume, where
 * the next boot looks for them. */
#ifndef UPDT_STAGED_NAMES_H
#define UPDT_STAGED_NAMES_H

inline constexpr char kStagedTar[] = "VexaUpgrade.tar";
inline constexpr char kStagedTarGz[] = "VexaUpgrade.tar.gz";
inline constexpr char kStagedPackages[] = "VexaUpgradePackages";
inline constexpr char kStagedIndexdb[] = "VexaUpgradeIndexdb.txz";
inline constexpr char kStagedHdpackImg[] = "VexaUpgradeVexahdpackImg.txz";

#endif
