// The names of the nodes a card has, as the lines that follow a node the
// driver does not offer list them.
#ifndef KDMA_CORE_NODE_NAMES_H
#define KDMA_CORE_NODE_NAMES_H

#include <string>

#include "core/backend.h"

// The nodes of the device at `interface_path`, as the backend found them,
// joined by ", " ("none" when it found none). The backend must have a
// nodes_of.
std::string CardNodeNames(const Backend& backend, const char* interface_path);

#endif
