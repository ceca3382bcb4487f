// What the files of the Linux backend share: the parts its record is made
// of, each defined in the file named after it.
#ifndef KDMA_BACKENDS_LINUX_LINUX_PARTS_H
#define KDMA_BACKENDS_LINUX_LINUX_PARTS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.h"
#include "sys/errors.h"

namespace linux_backend {

// discovery.cpp: the devices whose node files are in `folder`.
void EnumerateFolder(const char* folder, Enumeration* found);
void Enumerate(Enumeration* found);
// The folder Enumerate lists, and what it was; the nodes of the device
// at `interface_path` (its files <path>_<node>).
void SearchPlaceOf(SearchPlace* place);
std::vector<std::string> NodesOf(const char* interface_path);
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

// cancel.cpp: the record's thread functions, and the word a request marks
// around its system calls: kInRequest from its start (a cancel asked from
// then on ends it) to its end, when the word goes back to 0; a cancel adds
// kCancelAsked. Null for a thread that never took a token: its requests
// cannot be cancelled. The request and the cancel meet in this one word,
// whose every change all threads see in one order: its own order is all
// the protocol needs, so the marks are plain stores and loads.
ThreadToken ThisThread(void);
bool Cancel(ThreadToken thread, uint32_t* error);
void ReleaseThread(ThreadToken thread);
constexpr uint32_t kInRequest = 1;
constexpr uint32_t kCancelAsked = 2;

// node_io.cpp: the calling thread's word, handed over by its first
// ThisThread; it lives as long as the thread.
void SetRequestWordOfThisThread(std::atomic<uint32_t>* word);

// device_facts.cpp: the record's device_facts, from sysfs.
bool DeviceFactsOf(const char* interface_path, DeviceFacts* facts, std::string* why);

// errors.cpp: false with *error the Win32 number of `errno_value`, which
// the calling thread keeps for LinuxLastErrorName; the same for a
// cancelled request (995, no errno kept).
bool Fail(int errno_value, uint32_t* error);
bool FailCancelled(uint32_t* error);

}  // namespace linux_backend

#endif
