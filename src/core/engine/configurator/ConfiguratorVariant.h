#pragma once

// What a Configurator batch run is for: it decides the parameter file, the
// registry entries and how the exit code and the log are judged.
enum class TConfiguratorVariant {
    Receive,   // load the incoming exchange data
    Send,      // write the outgoing exchange data
    Archive,   // unload the whole infobase to a file
};
