// The POSIX single instance's folder choice, open to the tests.
#pragma once

#include <QString>
#include <optional>

namespace korbalind::app {

// xdgRuntimeDir when it is a directory of this user that nobody else may enter, else
// "korbalind-UID" under tempBase, made with mode 0700 and accepted only on the same terms.
// Nothing when neither is safe.
std::optional<QString> PrivateRuntimeDir(const QString& xdgRuntimeDir, const QString& tempBase);

}  // namespace korbalind::app
