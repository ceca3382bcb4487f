// The simulated driver's calls, in the form of the Windows driver's Setup
// API and file API, so that a trace of them reads as a trace of the real
// driver would. They are the simulated card's own (namespace sim): the sim
// backend's code (backends/win32/win32_backend.cpp, built on these for the
// simulated card) calls them, and tests that look at the driver side call
// them directly. Types, constants and calls keep their Windows names and
// widths: the code that calls them is the Windows program's own.
#ifndef KDMA_BACKENDS_SIM_DRIVER_API_H
#define KDMA_BACKENDS_SIM_DRIVER_API_H

#include <cstddef>
#include <cstdint>

#include "core/driver_contract.h"
#include "sys/errors.h"

namespace sim {

typedef int BOOL;
typedef uint32_t DWORD;
typedef int64_t LONGLONG;
typedef uintptr_t ULONG_PTR;
typedef void* HANDLE;
typedef void* HDEVINFO;
typedef DWORD* PDWORD;
typedef InterfaceClass GUID;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = (HANDLE)(intptr_t)-1;

constexpr DWORD ERROR_INVALID_HANDLE = kErrorInvalidHandle;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = kErrorInsufficientBuffer;
constexpr DWORD ERROR_INVALID_PARAMETER = kErrorInvalidParameter;
constexpr DWORD ERROR_HANDLE_EOF = 38u;
constexpr DWORD WAIT_TIMEOUT = 258u;
constexpr DWORD ERROR_OPERATION_ABORTED = kErrorOperationAborted;
constexpr DWORD ERROR_IO_PENDING = 997u;
constexpr DWORD ERROR_NOT_FOUND = kErrorNotFound;

// ---- Setup API: device interface enumeration ------------------------------
constexpr DWORD DIGCF_PRESENT = 0x00000002u;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010u;
constexpr DWORD SPINT_ACTIVE = 0x00000001u;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  char DevicePath[1];
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char* enumerator, void* parent,
                              DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void* device, const GUID* class_guid,
                                 DWORD member_index, PSP_DEVICE_INTERFACE_DATA interface_data);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detail_size,
                                      PDWORD required_size, void* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- File API on device paths ----------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3u;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_BEGIN = 0u;
constexpr DWORD FILE_CURRENT = 1u;
constexpr DWORD FILE_END = 2u;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    int32_t HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

// A request in flight on a node opened with FILE_FLAG_OVERLAPPED: the
// caller's, zeroed, with its place on the node, until its completion is
// dequeued. The card leaves Internal and InternalHigh alone.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

// Without FILE_FLAG_OVERLAPPED a request completes within its call, and
// one with an OVERLAPPED is refused (87). With it, a request needs its
// OVERLAPPED and a completion port for the node: ReadFile and WriteFile
// return FALSE with ERROR_IO_PENDING, and the request completes at its
// time on the card's clock, or, on a node that completes in the call
// (--no-pend), return TRUE with its completion queued already; a request
// that fails in the call queues none.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share_mode, void* security,
                   DWORD disposition, DWORD attributes, HANDLE template_file);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position,
                      DWORD move_method);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes_to_read, DWORD* bytes_read,
              OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written,
               OVERLAPPED* overlapped);
BOOL CloseHandle(HANDLE object);

// ---- Completion ports -----------------------------------------------------------
// CreateIoCompletionPort makes a port (`existing` null) and joins `file`, a
// node opened with FILE_FLAG_OVERLAPPED, to it with `key`.
// GetQueuedCompletionStatus dequeues the completion due first, waiting at
// most `milliseconds` of the system's clock for one; on simulated time a
// wait moves the calling thread's clock on to the completion, a call with
// 0 takes only those due by then. TRUE for a request that completed; FALSE
// with *overlapped set and the request's error (995: cancelled) for one
// that failed; FALSE with *overlapped null and WAIT_TIMEOUT for none.
// CancelIoEx asks the node's request of `overlapped` (every one, null) to
// end: a request that hangs then completes with 995, one the card has
// answered as it was answered, a stuck one never; ERROR_NOT_FOUND with
// none in flight. CloseHandle closes a port.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR key, DWORD threads);
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped,
                               DWORD milliseconds);
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

// The calling thread's error of its last failed call to the card.
DWORD GetLastError(void);
void SetLastError(DWORD code);

// ---- The process heap ---------------------------------------------------------
// Blocks for the enumeration's detail records; a heap fault of the card
// options (--enum-fault K:heap) makes the next one unavailable. HeapFree
// leaves the last error alone.
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008u;
HANDLE GetProcessHeap(void);
void* HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

// ---- Threads ----------------------------------------------------------------
// The calling thread's number with the card (from 1); OpenThread gives a
// handle of a thread by its number, which any thread may use and
// CloseHandle closes. CancelSynchronousIo asks the request that thread has
// blocked in the card to end: it then fails with kErrorOperationAborted;
// with none blocked the call fails with kErrorNotFound, with a handle that
// names no thread with kErrorInvalidHandle.
constexpr DWORD THREAD_TERMINATE = 0x0001u;
DWORD GetCurrentThreadId(void);
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread_id);
BOOL CancelSynchronousIo(HANDLE thread);

}  // namespace sim

#endif
