// What sysfs shows of a PCI function's configuration space, regions,
// interrupt vectors and IOMMU group: the facts of the doctor's bus and
// interrupts checks.
#ifndef KDMA_BACKENDS_LINUX_BUS_FACTS_H
#define KDMA_BACKENDS_LINUX_BUS_FACTS_H

#include <string>

#include "core/backend.h"

namespace linux_backend {

// From the function's folder: `config` (its first 256 bytes; past the
// header, only root may read them), `resource` (a line a region: start,
// end, flags), `msi_irqs` (a file a vector, holding msi or msix) and the
// `iommu_group` link. What a file does not say is left unknown.
void ReadBusFacts(const std::string& folder, DeviceFacts* facts);

}  // namespace linux_backend

#endif
