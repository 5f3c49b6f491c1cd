// korbalind-cli ports: which COM.n item is which device, adapter and holder.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serial/port_info.h"

namespace korbalind::cli {

// One block of lines per port; infos[i] is the port list's item i.
// names: each port's name, where it is not the list's COM.nn of its index (the ports
// Windows reports present above COM10 follow the ten under their own names).
std::string PortsText(const std::vector<serial::PortInfo>& infos,
                      const std::vector<std::string>& names = {});
nlohmann::ordered_json PortsJson(const std::vector<serial::PortInfo>& infos,
                                 const std::vector<std::string>& names = {});

// Lists the port list's devices. Exit code 0; an empty list is no error.
int RunPorts(bool json);

}  // namespace korbalind::cli
