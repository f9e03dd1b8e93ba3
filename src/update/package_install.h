// Installs a downloaded, verified package through PackageKit on the system bus
// (the desktop asks for the administrator's password through polkit). Without
// PackageKit the user is told to install the file and its folder is opened.
#pragma once

#include <string>

#include "update/updater.h"

namespace norvo {

// Starts a worker that hands `ready.path` to PackageKit and returns the
// receiving end at once. The worker sends Installing as the package system
// reports progress, then one of: Installed; Ready again with install_error set
// (French) when the installation did not end well; InstallByHand when there is
// no PackageKit. The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else
// the system's. Called from the user-interface thread.
UpdateReceiver start_package_install(const UpdateState::Ready &ready);

}  // namespace norvo
