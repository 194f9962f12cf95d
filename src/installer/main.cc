// TECLINS installs or removes support for the Brazilian 274 keyboard on a
// Kelo Sorn for Palvane 3.0 installation. The entry alone ends the process.

#include "host/host.h"
#include "installer/run.h"

int main(int argc, char** argv) {
  if (!host_start(argc, argv)) host_exit(kStatusDone);
  host_exit(run_installer(argc, argv));
}
