// What the files of the Linux backend share: the parts its record is made
// of, each defined in the file named after it.
#ifndef KDMA_BACKENDS_LINUX_LINUX_PARTS_H
#define KDMA_BACKENDS_LINUX_LINUX_PARTS_H

#include <cstdint>
#include <string>

#include "core/backend.h"

namespace linux_backend {

// Win32 numbers this backend reports beyond the errno table.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorNotFound = 1168;

// discovery.cpp: the devices whose node files are in `folder`.
void EnumerateFolder(const char* folder, Enumeration* found);
void Enumerate(Enumeration* found);
// The prefix P of a node file's name `<P>_<node>`; false for any other name.
bool NodeFilePrefix(const std::string& name, std::string* prefix);
// Natural order: runs of digits compare as numbers ("card2" < "card10").
bool NaturalLess(const std::string& a, const std::string& b);

// node_io.cpp
NodeHandle Open(const char* node_path, bool eop_flush, uint32_t* error);
bool Position(NodeHandle node, uint64_t offset, uint32_t* error);
bool Read(NodeHandle node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error);
bool Write(NodeHandle node, const void* buffer, uint32_t size, uint32_t* taken, uint32_t* error);
void Close(NodeHandle node);

// cancel.cpp: the record's thread functions, and the marks a request
// makes around its system calls.
ThreadToken ThisThread(void);
bool Cancel(ThreadToken thread, uint32_t* error);
void ReleaseThread(ThreadToken thread);
// The calling thread's request begins: a cancel asked from now on ends it.
void BeginRequest(void);
// Whether a cancel has been asked since BeginRequest.
bool CancelAsked(void);
void EndRequest(void);

// device_facts.cpp: the record's device_facts, from sysfs.
bool DeviceFactsOf(const char* interface_path, DeviceFacts* facts, std::string* why);

// errors.cpp: false with *error the Win32 number of `errno_value`, which
// the calling thread keeps for LinuxLastErrorName; the same for a
// cancelled request (995, no errno kept).
bool Fail(int errno_value, uint32_t* error);
bool FailCancelled(uint32_t* error);

}  // namespace linux_backend

#endif
