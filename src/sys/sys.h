// The system services the programs and the engine need, real on each
// system: sys/posix/ and sys/windows/ implement the same functions. Nothing
// here reaches the card; that is a backend's (core/backend.h).
#ifndef KDMA_SYS_SYS_H
#define KDMA_SYS_SYS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Memory ----------------------------------------------------------------
uint32_t SysPageSize(void);
// Null when the block cannot be had; `alignment` a power of two.
void* SysAlignedAlloc(size_t size, size_t alignment);
void SysAlignedFree(void* block);

// ---- Clock -----------------------------------------------------------------
// The system's high-resolution counter and its counts per second.
int64_t SysCounter(void);
int64_t SysCounterFrequency(void);
// Asks for the processor's own counter where the system keeps its time by
// it (Linux on x86-64 with clocksource "tsc"), read in less than half the
// time of the system's clock: for a program that reads the counter once a
// transfer. Its rate is measured against the system's clock, so the first
// SysCounterFrequency waits until 10 ms have passed since this call. Asked
// before the counter is first read, or not at all: the counter of a
// process does not change once read. Elsewhere nothing.
void SysPreferProcessorCounter(void);

// ---- Processors ------------------------------------------------------------
// Restrict the process (every thread of it, those started before too), or
// the calling thread, to processor `cpu`. False
// with the system's error as a Win32 number in *error (87 for a processor
// the system cannot name).
bool SysPinProcess(int cpu, uint32_t* error);
bool SysPinThread(int cpu, uint32_t* error);
// The processors the process may run on, as a mask of the first 64
// (bit n: processor n). False when the system does not say.
bool SysAllowedProcessors(uint64_t* mask);

// ---- Memory order across the process's threads --------------------------------
// A full memory barrier on every thread of the process at once, paid for by
// the caller with a system call: a thread that pairs a store and a later
// load with another's that rarely runs may then order them with a barrier
// the compiler alone keeps (std::atomic_signal_fence), and the rare side
// calls SysProcessBarrier between its own store and load. Available is
// settled at the first call, which makes the set-up the barrier needs, and
// does not change; where it is false (Windows, old kernels),
// SysProcessBarrier is nothing and both sides need their own fences.
bool SysProcessBarrierAvailable(void);
void SysProcessBarrier(void);

// ---- Console events and the process ------------------------------------------
// Ctrl-C, Ctrl-Break and closing the console on Windows; SIGINT, SIGTERM
// (and the like) elsewhere. Handlers run on a thread of their own, newest
// first, until one returns true; none returning true keeps the system's
// default action.
enum class ConsoleEvent { kInterrupt, kBreak, kClose };
typedef bool (*ConsoleHandler)(ConsoleEvent event);
void SysAddConsoleHandler(ConsoleHandler handler);
void SysRemoveConsoleHandler(ConsoleHandler handler);

// A request for the figures so far that ends nothing (SIGUSR1, as dd takes
// it; Windows has none): from SysAnswerProgressRequests on, for a program's
// main before anything else, each request adds one to the count, which a
// program's loop looks at (a relaxed load) to print its progress. Until
// then, and where the signal was ignored when the process started, the
// signal keeps the system's action.
void SysAnswerProgressRequests(void);
const std::atomic<uint32_t>* SysProgressRequests(void);

// Ends the process at once with `status`, from any thread, flushing nothing.
[[noreturn]] void SysEndProcess(int status);

// The calling thread goes on with a copy of the process's file descriptors
// of its own (Linux; nothing elsewhere): a system call on a descriptor in
// a table that several threads share takes and drops a reference to its
// file, one in a table of one thread's does not. For a thread that only
// moves data on descriptors opened before: what it opens or closes
// afterwards no other thread sees, and it keeps its copies open until it
// ends.
void SysOwnDescriptorTable(void);

// ---- The machine -------------------------------------------------------------
// The machine's network name, as its reports name it; false when the
// system gives none. At most `size` bytes with the terminating zero.
bool SysHostName(char* name, size_t size);

// ---- Streams ---------------------------------------------------------------
// Standard output in binary mode (no line-end translation) for raw data;
// returns the mode it had, which SysRestoreStdout puts back (-1: none).
int SysBinaryStdout(void);
void SysRestoreStdout(int mode);
// A file opened for reading in binary mode, as fopen(path, "rb") opens it
// on Windows: a folder is not a file there (null, and SysFileOpenError
// says 5), while POSIX lets a folder be opened and fails only its reads.
FILE* SysOpenForReading(const char* path);
// 64-bit positions of a C stream.
int SysSeek(FILE* stream, int64_t offset, int origin);
int64_t SysTell(FILE* stream);
// Why the C library's open of `path` (fopen) just failed, as the Win32
// number of the same meaning on every system: 3 when the folder it names
// does not exist, 2 when only the file does not, 5 when it may not be
// opened. Called at once, before anything else can change the system's
// error.
uint32_t SysFileOpenError(const char* path);
// Whether `path` may be opened for writing, found without opening it: for
// a pipe, whose reader sees the end of its stream when a writer that
// opened it closes it again. False with *error as SysFileOpenError says.
bool SysMayOpenForWriting(const char* path, uint32_t* error);
// A named pipe opened for writing only if a reader has it open: null with
// *no_reader true when none has (a plain open would wait for one), or with
// it false on any other failure. Writes to the stream wait for the reader
// as usual.
FILE* SysOpenPipeIfRead(const char* path, bool* no_reader);
// Whether the two paths name one file (links and other spellings
// followed), found without opening either; false when either is missing.
bool SysSameFile(const char* a, const char* b);
// From now on a write to a pipe whose reader has gone fails with an error,
// which the program reports, instead of ending the process (SIGPIPE): what
// Windows always does. For a program's main, before it writes.
void SysFailWritesToClosedPipes(void);

// ---- Lock files ----------------------------------------------------------------
// Waits for the exclusive lock of the file `path` (made if missing) and
// holds it until SysUnlockFile or the end of the process, however it ends:
// for a folder that runs in several processes read and write whole. Null
// with the system's error as a Win32 number in *error.
struct SysFileLock;
SysFileLock* SysLockFile(const char* path, uint32_t* error);
void SysUnlockFile(SysFileLock* lock);

// ---- Files written whole -------------------------------------------------------
// What a result document needs to replace a file in one step: a new file
// beside it, made by this process alone, given the old file's owner and
// permissions, made durable, then renamed over it.

// A new file at `path`, opened for writing: made by this call, never one
// that was there and never through a link (O_CREAT | O_EXCL; CREATE_NEW).
// Null with *error as SysFileOpenError says, *taken true when something
// (a file, a link) already has the name.
FILE* SysCreateNewFile(const char* path, uint32_t* error, bool* taken);
// The new `file` given the owner, group and permission bits of the file at
// `existing`, as far as the process may give them (an owner it may not
// give stays its own). Windows' new file takes its folder's rights.
void SysKeepOwnerAndMode(FILE* file, const char* existing);
// What was written to `file` flushed and on its disk.
bool SysSyncStream(FILE* file);
// A folder's entries (a rename in it) on the disk where the system syncs
// folders; true where it does not (Windows, a file system without).
bool SysSyncFolder(const char* folder);
uint32_t SysProcessId(void);

// ---- Descriptors named by a path ---------------------------------------------
// The open descriptor of this process that `path` names as written:
// /dev/stdout, /dev/stderr, /dev/stdin, /dev/fd/N, /proc/self/fd/N and
// /proc/PID/fd/N of this PID; -1 for any other path, or a descriptor not
// open. Opened by its name, such a file is opened anew: a rename replaces
// the file behind the descriptor, the pipe behind it has no name. Windows
// has no such names: always -1.
int SysNamedDescriptor(const char* path);
// Whether the descriptor was opened for writing.
bool SysDescriptorWritable(int fd);
// All of `bytes` written to the descriptor where it stands.
bool SysWriteDescriptor(int fd, const void* bytes, size_t size);

// ---- Files appended to -------------------------------------------------------
// A log that a kill must not leave half a line of: each SysAppend goes to
// the file's end in one system call, so a reader sees a line whole or not
// at all; one that a full disk takes only part of is cut back to the end
// it had, so the file ends in its last whole line. SysSyncFile makes what
// was appended durable; a pipe or a device has nothing to sync and passes.
struct SysAppendFile;
// Null with the system's error as a Win32 number in *error when it cannot be opened
// (it is created if missing; what it holds stays).
// A named pipe that no reader has opened yet is waited for: `waiting`, when
// given, is called every 20 ms of the wait, and its true gives up (null,
// *error 0), so that an interrupt is not held up by a reader that never
// comes. Without it, the wait is the system's own.
using SysWaiting = bool (*)(void* context);
SysAppendFile* SysOpenAppend(const char* path, uint32_t* error, SysWaiting waiting = nullptr,
                             void* context = nullptr);
bool SysAppend(SysAppendFile* file, const void* bytes, size_t size);
bool SysSyncFile(SysAppendFile* file);
void SysCloseAppend(SysAppendFile* file);

// ---- Data files ----------------------------------------------------------------
// A file a stream is recorded to or played back from, in large pieces at
// the file's position. `direct` moves the pieces between the buffer and
// the disk without the system's cache (O_DIRECT, FILE_FLAG_NO_BUFFERING),
// so that a long recording does not fill the memory with pages nobody
// reads again: every buffer's address and every piece's size must then be
// a multiple of kSysDirectBlock, except a write's last piece, which the
// file takes through the cache.
struct SysDataFile;
constexpr size_t kSysDirectBlock = 4096;
// Made empty (created or truncated) for writing; for reading from its
// start. Null with the system's error as a Win32 number in *error. A
// named pipe that no reader has opened yet is waited for as SysOpenAppend
// waits (`waiting`: null with *error 0 when it gives up).
SysDataFile* SysCreateDataFile(const char* path, bool direct, uint32_t* error,
                               SysWaiting waiting = nullptr, void* context = nullptr);
SysDataFile* SysOpenDataFile(const char* path, bool direct, uint32_t* error);
// Every one of `size` bytes at the position, in as many calls as it takes;
// false with *error once one fails (112: the disk is full), *written saying
// how many got there.
bool SysWriteData(SysDataFile* file, const void* bytes, size_t size, size_t* written,
                  uint32_t* error);
// Up to `size` bytes, fewer only at the file's end (*got 0 there).
bool SysReadData(SysDataFile* file, void* bytes, size_t size, size_t* got, uint32_t* error);
// Back to the file's start, to read it again.
bool SysRewindData(SysDataFile* file, uint32_t* error);
// The file cut to `size` bytes, and the position there.
bool SysTruncateData(SysDataFile* file, uint64_t size, uint32_t* error);
void SysCloseData(SysDataFile* file);

#endif
