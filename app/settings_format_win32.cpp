/*
 * Picks Qt's native format, which on Windows means the registry.
 */
#include "app/settings_format.h"

namespace korbalind::app {

QSettings::Format SettingsFormat() {
    return QSettings::NativeFormat;
}

}  // namespace korbalind::app
