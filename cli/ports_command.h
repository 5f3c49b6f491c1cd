// korbalind-cli ports: which COM.n item is which device, adapter and holder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serial/port_info.h"

namespace korbalind::cli {

// One block of lines per port; infos[i] is the port list's item i.
std::string PortsText(const std::vector<serial::PortInfo>& infos);
nlohmann::ordered_json PortsJson(const std::vector<serial::PortInfo>& infos);

// Lists the port list's devices. Exit code 0; an empty list is no error.
int RunPorts(bool json);

}  // namespace korbalind::cli
