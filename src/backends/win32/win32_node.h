// What the Windows backend's files share: the calls by their Windows names
// (the system's own for the Windows programs, the simulated driver's with
// KDMA_WIN32_ON_SIM), and a node as the backend opened it. Only the files
// of backends/win32 include it.
#ifndef KDMA_BACKENDS_WIN32_WIN32_NODE_H
#define KDMA_BACKENDS_WIN32_WIN32_NODE_H

#ifdef KDMA_WIN32_ON_SIM
#include "backends/sim/driver_api.h"
using namespace sim;
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// <windows.h> first: <setupapi.h> builds on its types.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on
#endif

#include <string>

#include "core/backend.h"

// An opened node: its handle, and the path and attributes it was opened
// with, so that a queue can open it again for overlapped requests (the
// driver's nodes are unshared: the handle for one request at a time is
// closed first). `file` is INVALID_HANDLE_VALUE when opening it again
// failed; its requests then fail with ERROR_INVALID_HANDLE.
//
// A node that has a queue is opened for overlapped requests while queued
// requests run, and for one request at a time while lone ones do (a step of
// depth 1 between queued ones): UseNodeFor switches it, with nothing in
// flight, opening it again at its `position` or joining it to its queue's
// `port`.
struct Win32Node {
  HANDLE file;
  std::string path;
  DWORD attributes;
  bool overlapped = false;
  uint64_t position = 0;  // where Position last put it
  HANDLE port = nullptr;  // the queue's, while it has one
  ULONG_PTR key = 0;
};

inline Win32Node* NodeOf(NodeHandle node) { return (Win32Node*)node; }

// The node opened as `overlapped` says; false with *error (the node's file
// then INVALID_HANDLE_VALUE) when it would not open so.
bool UseNodeFor(Win32Node* node, bool overlapped, DWORD* error);

#endif
