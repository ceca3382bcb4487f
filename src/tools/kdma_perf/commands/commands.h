// The entry point of each kdma_perf command, a file each in this folder:
// argv[0] is the command's name. Each returns kdma_perf's status (0
// passed, 1 failed, interrupted or timed out, 2 a usage error or a set-up
// failure), on the card the backend reaches. The command table
// (command_table.cpp) names them.
#ifndef KDMA_PERF_COMMANDS_COMMANDS_H
#define KDMA_PERF_COMMANDS_COMMANDS_H

#include "core/backend.h"

// kdma_perf sweep <NODE> [OPTIONS]: transfers of doubling sizes, then the
// fitted model.
int PerfSweepMain(int argc, char** argv, const Backend& backend);
// kdma_perf run <NODE[,NODE...]> [OPTIONS]: transfers of one size, with
// interval lines; a job each on several nodes at once.
int PerfRunMain(int argc, char** argv, const Backend& backend);
// kdma_perf memtest <NODE> [--offset A] [--size SIZE] [--patterns LIST]
//                   [--passes N] [--seed S] [--show N] [--max-errors N]
//                   [OPTIONS]:
// patterns written to a memory node, read back from the same offset and
// compared byte for byte.
int PerfMemtestMain(int argc, char** argv, const Backend& backend);
// kdma_perf loopback <H2C>:<C2H> [--size SIZE] [--count N | --time S]
//                    [--seed S] [--show N] [OPTIONS]: blocks of the
// seeded random stream down the h2c channel from one thread, read back
// from the c2h channel by another and compared.
int PerfLoopbackMain(int argc, char** argv, const Backend& backend);
// kdma_perf record <NODE> <FILE> (--size N | --time S) [--chunk SIZE]
//                  [--buffers N] [--verify] [--direct] [OPTIONS]: a c2h
// channel's stream to a file through a ring of host buffers.
int PerfRecordMain(int argc, char** argv, const Backend& backend);
// kdma_perf replay <FILE> <NODE> [--loop K] [--chunk SIZE] [--buffers N]
//                  [--direct] [OPTIONS]: a file played into an h2c channel.
int PerfReplayMain(int argc, char** argv, const Backend& backend);
// kdma_perf doctor [--quick] [OPTIONS]: the card's health, a check a line:
// the device, its PCI function and link, the registers, every channel, a
// short sweep against the link's limit and the NUMA placement.
int PerfDoctorMain(int argc, char** argv, const Backend& backend);
// kdma_perf devices [--json FILE]: the devices found, each with its index,
// interface path, the nodes present and whether it is the default.
int PerfDevicesMain(int argc, char** argv, const Backend& backend);
// kdma_perf reg <read|write|poll|dump> NODE ...: the card's registers,
// words of a node, one request of the word's width each, by address or by
// the names of a register map.
int PerfRegMain(int argc, char** argv, const Backend& backend);

#endif
