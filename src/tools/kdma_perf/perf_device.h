// Finding the card for kdma_perf's commands, without kdma_rw's lines.
#ifndef KDMA_PERF_PERF_DEVICE_H
#define KDMA_PERF_PERF_DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.h"

// Keeps device `wanted`'s interface path (negative: the last found) in
// `interface_path` (kMaxDevicePath characters). False with the set-up
// failure's line in *cause: the enumeration cannot start, no device, or no
// device `wanted`; `interface_path` is then empty.
// *hint: the lines after the cause's, where the user is told where to
// look: the enumeration cannot start, or it ran to its end and found no
// device; else empty.
bool FindPerfDevice(const Backend& backend, int64_t wanted, char* interface_path,
                    std::string* cause, std::string* hint);

// Where the backend looked for the card, when it says: with `started`, that
// the folder it listed holds no node; else what the folder was, for an
// enumeration that could not start. Empty when the backend says nothing.
std::string SearchPlaceHint(const Backend& backend, bool started);

// The lines after a node's open failure with `error`, where the backend
// has something to say: the nodes this card has, for one it does not
// (error 2); what to do, for another the system advises on. Empty else.
std::string OpenFailureHint(const Backend& backend, const char* interface_path, uint32_t error);

// Whether a result path names one of the nodes of a device the backend
// finds, followed through its links: a document written there would
// replace a memory space's contents, or go down a DMA channel. The first
// such path goes to *path, the node's name and path to *node and
// *node_path. Only the enumeration is asked, and only when a path leads
// to something: no node is opened.
bool ResultOnCardNode(const Backend& backend, const std::vector<std::string>& paths,
                      std::string* path, std::string* node, std::string* node_path);

#endif
