#pragma once

#include "core/engine/configurator/ConfiguratorVariant.h"

#include <QString>
#include <QStringList>

class TJobContext;
struct TWineSetup;

// The 1C keys of HKEY_CURRENT_USER in the Wine prefix, written by the
// program's launcher inside it in one start (a tenth of a second with Wine
// already running): the "Titles" entry of the folder's Windows form with its
// trailing "\", the tip-of-the-day switches and, with minimizeConf, the
// window placement where 1C keeps one. Throws TRegistryError when Wine does
// not take them.
void PrepareWineRegistry(TJobContext& job, const TWineSetup& setup, const QString& folder,
                         TConfiguratorVariant variant, bool minimizeConf);

// The infobase folders registered under "Titles" in the prefix, as Linux
// paths; a name no drive of the prefix leads to is left out. Nothing when
// Wine cannot run there.
QStringList WineInfobaseFolders(const TWineSetup& setup);
