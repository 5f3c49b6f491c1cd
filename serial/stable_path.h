// A name of a serial device that stays the same across reboots and replugging: the link
// under /dev/serial/by-path (the USB socket) or, without one, /dev/serial/by-id (the
// adapter) that leads to it. The device itself where there is neither.
#pragma once

#include <filesystem>
#include <string>

namespace korbalind::serial {

std::string StablePath(const std::string& device, const std::filesystem::path& devRoot = "/dev");

// True when both names lead to the same device node.
bool SameDevice(const std::string& a, const std::string& b);

}  // namespace korbalind::serial
