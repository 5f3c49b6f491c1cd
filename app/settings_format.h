// Where the window keeps what it remembers, which differs by system.
#pragma once

#include <QSettings>

namespace korbalind::app {

// An INI file in the user's configuration folder on Linux; the user's registry on
// Windows, where Qt's static build crashes under Wine while it writes a file atomically
// (its temporary file's random name).
QSettings::Format SettingsFormat();

}  // namespace korbalind::app
