// One transfer without messages, for programs that time many of them: the
// requests that move `size` bytes between the node and the buffer, each
// under the request watch (null: none). A short completion is continued
// with a request for the rest; an empty one ends the transfer short. A
// size of 0 makes no request.
#ifndef KDMA_TRANSFER_TRANSFER_H
#define KDMA_TRANSFER_TRANSFER_H

#include <cstdint>

#include "sys/win32.h"

struct RequestWatch;

struct TransferResult {
  uint32_t bytes = 0;            // moved; never more than asked
  uint32_t requests = 0;         // requests made
  bool ok = true;                // every request succeeded and the whole size moved
  bool ended_by_packet = false;  // a read in end-of-packet mode ended by an empty completion
  DWORD error = 0;               // the failed request's platform error
  bool over_reported = false;    // a request reported more than it was asked for
  bool taken = false;            // the guard took a request over: the run is ending
};

// A card-to-host transfer. With `eop`, an empty completion is the end of a
// packet: the transfer is short but not failed.
void ReadTransfer(HANDLE handle, RequestWatch* watch, uint8_t* buffer, uint32_t size, bool eop,
                  TransferResult* result);

// A host-to-card transfer.
void WriteTransfer(HANDLE handle, RequestWatch* watch, const uint8_t* buffer, uint32_t size,
                   TransferResult* result);

#endif
