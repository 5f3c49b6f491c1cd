#include <QDir>

#include "app/second_name.h"

namespace korbalind::app {

bool MakesSecondName(const QString& exeDir) {
    // An installed program's folder belongs to the package manager (or to cmake --install):
    // a file made there at run time (by root) would be one it does not know and never removes.
    return !QDir::cleanPath(exeDir).startsWith("/usr/");
}

QString ExecutableSuffix() {
    return {};
}

}  // namespace korbalind::app
