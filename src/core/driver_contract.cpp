/*
 * Lists node names; channel entries sit at the same indices as in kNodeTable.
 */
#include "core/driver_contract.h"

const char* const kNodeNames[kNodeCount] = {kNodeControl, kNodeUser, "h2c_0", "h2c_1", "h2c_2",
                                            "h2c_3",      "c2h_0",   "c2h_1", "c2h_2", "c2h_3"};
