#include "report/result_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "sys/errors.h"
#include "sys/sys.h"

namespace fs = std::filesystem;

namespace {

// Paths come from the command line as UTF-8 (Windows' active code page is
// UTF-8 for these programs; elsewhere the bytes are taken as they are).
fs::path PathOf(const std::string& text) { return fs::u8path(text); }

// The links a path may lead through before it counts as a loop, as Linux
// counts them.
constexpr int kMostLinks = 40;

// Where a document goes once its links are followed: a descriptor of the
// process, or the path of the file itself (which may not be there yet).
struct Destination {
  int descriptor = -1;
  std::string path;
};

// False with *error when the links lead round in a loop. A link is
// followed hop by hop, so that one leading to /dev/stdout is seen as the
// descriptor and not as the file behind it, and a dangling one as the
// name it leads to.
bool Resolve(const std::string& given, Destination* to, uint32_t* error) {
  std::string path = given;
  for (int hops = 0; hops <= kMostLinks; hops++) {
    to->descriptor = SysNamedDescriptor(path.c_str());
    to->path = path;
    if (to->descriptor >= 0) return true;
    std::error_code failed;
    const fs::path at = PathOf(path);
    if (!fs::is_symlink(at, failed)) return true;
    fs::path target = fs::read_symlink(at, failed);
    if (failed) return true;  // left to the open, which says why
    if (target.is_relative()) target = at.parent_path() / target;
    path = target.u8string();
  }
  *error = kErrorCannotResolveFilename;
  return false;
}

// Beside the target, so that the rename stays on its file system; a name
// of this process and this call, so that runs writing one path at once
// each have their own.
std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> made{0};
  return path + "." + std::to_string(SysProcessId()) + "-" + std::to_string(made++) +
         ".kdma-partial";
}

// Tries a few names, should one be left by a process of the same number.
constexpr int kTemporaryTries = 100;

FILE* CreateTemporary(const std::string& path, std::string* temporary, uint32_t* error) {
  for (int tries = 0; tries < kTemporaryTries; tries++) {
    *temporary = TemporaryName(path);
    bool taken = false;
    FILE* file = SysCreateNewFile(temporary->c_str(), error, &taken);
    if (file || !taken) return file;
  }
  return nullptr;
}

// How a document reaches its path. A device or a pipe cannot be replaced
// by a rename, and must not be: the document goes to it directly; a named
// pipe is told apart, whose reader takes a writer's close for the end.
enum class Target { kReplaced, kInPlace, kNamedPipe, kFolder };

Target TargetOf(const std::string& path, bool* exists = nullptr) {
  std::error_code error;
  fs::file_status status = fs::status(PathOf(path), error);
  if (exists) *exists = !error && fs::exists(status);
  if (error || !fs::exists(status) || fs::is_regular_file(status)) return Target::kReplaced;
  if (fs::is_directory(status)) return Target::kFolder;
  return fs::is_fifo(status) ? Target::kNamedPipe : Target::kInPlace;
}

bool WriteWhole(FILE* file, const std::string& text) {
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && written;
}

bool WriteStream(FILE* stream, const std::string& text) {
  bool written = fwrite(text.data(), 1, text.size(), stream) == text.size();
  return fflush(stream) == 0 && written;
}

// Standard output and error through their streams, after what the
// program printed to them before.
bool WriteDescriptor(int fd, const std::string& text) {
  if (fd == 1) return WriteStream(stdout, text);
  if (fd == 2) return WriteStream(stderr, text);
  return SysWriteDescriptor(fd, text.data(), text.size());
}

// A named pipe's open for writing waits for a reader: without a way to
// give up, the system's own wait; with one, tried every 20 ms.
FILE* OpenPipe(const std::string& given, const std::string& path, const ResultWait& wait) {
  if (!wait.waiting) return fopen(path.c_str(), "wb");
  for (;;) {
    bool no_reader = false;
    FILE* pipe = SysOpenPipeIfRead(path.c_str(), &no_reader);
    if (pipe || !no_reader) return pipe;
    if (wait.waiting(wait.context, given)) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The folder `path` names its file in, for its sync.
std::string FolderOf(const std::string& path) {
  fs::path folder = PathOf(path).parent_path();
  return folder.empty() ? std::string(".") : folder.u8string();
}

bool Replace(const std::string& path, const std::string& text, bool exists, bool durable) {
  std::string temporary;
  uint32_t error = 0;
  FILE* file = CreateTemporary(path, &temporary, &error);
  if (!file) return false;
  if (exists) SysKeepOwnerAndMode(file, path.c_str());
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // On the disk before the rename: a power cut after it must not leave
  // the new name on an empty file.
  if (written && durable) written = SysSyncStream(file);
  written = fclose(file) == 0 && written;
  std::error_code failed;
  if (written) {
    fs::rename(PathOf(temporary), PathOf(path), failed);
    // The rename itself is durable once its folder is.
    if (!failed) return !durable || SysSyncFolder(FolderOf(path).c_str());
  }
  fs::remove(PathOf(temporary), failed);
  return false;
}

bool WriteFile(const std::string& given, const std::string& text, bool snapshot,
               const ResultWait& wait) {
  if (given == "-") return WriteStream(stdout, text);
  Destination to;
  uint32_t error = 0;
  if (!Resolve(given, &to, &error)) return false;
  // The file standard output is a descriptor of: written where the
  // descriptor stands, as "-" is; opened by its name it would be replaced
  // under the lines already printed to it.
  if (to.descriptor >= 0) return WriteDescriptor(to.descriptor, text);
  const std::string& path = to.path;
  bool exists = false;
  const Target target = TargetOf(path, &exists);
  if (target == Target::kNamedPipe && snapshot) {
    bool no_reader = false;
    FILE* pipe = SysOpenPipeIfRead(path.c_str(), &no_reader);
    return pipe ? WriteWhole(pipe, text) : no_reader;
  }
  if (target == Target::kNamedPipe) {
    FILE* pipe = OpenPipe(given, path, wait);
    return pipe && WriteWhole(pipe, text);
  }
  if (target == Target::kInPlace) {
    FILE* file = fopen(path.c_str(), "wb");
    return file && WriteWhole(file, text);
  }
  if (target == Target::kFolder) return false;
  return Replace(path, text, exists, !snapshot);
}

// The path two names are compared by: links followed, made absolute.
fs::path Compared(const std::string& path) {
  Destination to;
  uint32_t error = 0;
  std::error_code failed;
  fs::path resolved = PathOf(Resolve(path, &to, &error) ? to.path : path);
  fs::path absolute = fs::absolute(resolved, failed);
  return failed ? resolved : absolute;
}

// The descriptor a result path names: 1 for "-", -1 for none.
int DescriptorOf(const std::string& path) {
  if (path == "-") return 1;
  Destination to;
  uint32_t error = 0;
  return Resolve(path, &to, &error) ? to.descriptor : -1;
}

}  // namespace

bool WriteTextFile(const std::string& path, const std::string& text, const ResultWait& wait) {
  return WriteFile(path, text, false, wait);
}

bool WriteSnapshotFile(const std::string& path, const std::string& text) {
  return WriteFile(path, text, true, ResultWait());
}

bool CanWriteFile(const std::string& given, uint32_t* why) {
  uint32_t unused;
  if (!why) why = &unused;
  *why = 0;
  if (given == "-") return true;
  Destination to;
  if (!Resolve(given, &to, why)) return false;
  if (to.descriptor >= 0) {
    if (SysDescriptorWritable(to.descriptor)) return true;
    *why = kErrorAccessDenied;
    return false;
  }
  const std::string& path = to.path;
  const Target target = TargetOf(path);
  // What Windows says of a folder opened as a file.
  if (target == Target::kFolder) {
    *why = kErrorAccessDenied;
    return false;
  }
  // A named pipe is not opened to find out: its reader would take the
  // check's close for the end of the document, and the document itself
  // would then wait for a reader that has gone.
  if (target == Target::kNamedPipe) return SysMayOpenForWriting(path.c_str(), why);
  if (target == Target::kInPlace) {
    FILE* file = fopen(path.c_str(), "ab");
    if (!file) {
      *why = SysFileOpenError(path.c_str());
      return false;
    }
    fclose(file);
    return true;
  }
  std::string temporary;
  FILE* file = CreateTemporary(path, &temporary, why);
  if (!file) return false;
  fclose(file);
  std::error_code error;
  fs::remove(PathOf(temporary), error);
  return true;
}

bool SameResultFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  const int one_descriptor = DescriptorOf(a), other_descriptor = DescriptorOf(b);
  if (one_descriptor >= 0 || other_descriptor >= 0) return one_descriptor == other_descriptor;
  const fs::path one_path = Compared(a), other_path = Compared(b);
  // Asked of the system without opening either: one of them may be a
  // card's node, which an open would reach.
  if (SysSameFile(one_path.u8string().c_str(), other_path.u8string().c_str())) return true;
  std::error_code error;
  // Neither there yet: the same name reached two ways. Made absolute
  // first, as weakly_canonical leaves a name without an existing folder
  // in it relative: "x.json" and "./x.json" would differ.
  fs::path one = fs::weakly_canonical(one_path, error);
  if (error) return false;
  fs::path other = fs::weakly_canonical(other_path, error);
  return !error && one == other;
}

bool NamesStandardOutput(const std::string& path) { return DescriptorOf(path) == 1; }

bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed, const ResultWait& wait) {
  failed->clear();
  for (const ResultDocument& document : documents)
    if (!document.path.empty() && !WriteTextFile(document.path, document.text, wait))
      failed->push_back(document.path);
  return failed->empty();
}
