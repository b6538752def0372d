#include "driverRegistration.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

namespace {

void registerDriver(DIGI_DRIVER& driver, bool first) {
  // The list exists only between the start-up and the shut-down of a Unix
  // system driver; the library rebuilds it on every allegro_init.
  if (!system_driver || !_unix_digi_driver_list) return;
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == driver.id) return;
  }
  _unix_register_digi_driver(driver.id, &driver, TRUE, first ? TRUE : FALSE);
}

}  // namespace

void registerDriverFirst(DIGI_DRIVER& driver) { registerDriver(driver, true); }

void registerDriverLast(DIGI_DRIVER& driver) { registerDriver(driver, false); }
