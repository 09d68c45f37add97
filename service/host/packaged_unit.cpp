// flowkeeper_unit_text FILE: writes the Debian package's systemd unit, made by the same code
// as the one -INSTALL writes, for the packaged paths and the package's system account.
#include "service/host/systemd_unit.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: flowkeeper_unit_text FILE" << std::endl;
    return 2;
  }
  flowkeeper::UnitRequest request;
  request.DisplayName = "Zarudez";
  request.Program = "/usr/sbin/flowkeeper";
  request.Home = "/var/lib/flowkeeper";
  request.Settings = "/etc/flowkeeper/Flowkeeper.ini";
  request.User = "flowkeeper";
  request.StateDirectory = "flowkeeper";
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << flowkeeper::UnitText(request);
  file.close();
  if (!file) {
    std::cerr << "flowkeeper_unit_text: cannot write " << argv[1] << std::endl;
    return 1;
  }
  return 0;
}
