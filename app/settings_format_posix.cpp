/*
 * Picks Qt's INI text format for the stored settings.
 */
#include "app/settings_format.h"

namespace korbalind::app {

QSettings::Format SettingsFormat() {
    return QSettings::IniFormat;
}

}  // namespace korbalind::app
