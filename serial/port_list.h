// The platform's part of the port list: the devices behind COM.01 to COM.10 when
// KORBALIND_PORTS is not set, how that variable separates paths, and what a path is.
#pragma once

#include <string>
#include <vector>

namespace korbalind::serial {

std::vector<std::string> SystemPortDevices();

// ':' on POSIX; ';' on Windows, where a path may hold a drive letter's colon.
char PortListSeparator();

// True when a port name is a device path rather than an item of the list.
bool IsDevicePath(const std::string& name);

}  // namespace korbalind::serial
