#include "report/result_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "sys/errors.h"
#include "sys/sys.h"

namespace fs = std::filesystem;

namespace {

// Paths come from the command line as UTF-8 (Windows' active code page is
// UTF-8 for these programs; elsewhere the bytes are taken as they are).
fs::path PathOf(const std::string& text) { return fs::u8path(text); }

// Beside the target, so that the rename stays on its file system.
std::string TemporaryName(const std::string& path) { return path + ".kdma-partial"; }

// How a document reaches its path. A device or a pipe cannot be replaced
// by a rename, and must not be: the document goes to it directly; a named
// pipe is told apart, whose reader takes a writer's close for the end.
enum class Target { kReplaced, kInPlace, kNamedPipe, kFolder };

Target TargetOf(const std::string& path) {
  std::error_code error;
  fs::file_status status = fs::status(PathOf(path), error);
  if (error || !fs::exists(status) || fs::is_regular_file(status)) return Target::kReplaced;
  if (fs::is_directory(status)) return Target::kFolder;
  return fs::is_fifo(status) ? Target::kNamedPipe : Target::kInPlace;
}

bool WriteWhole(FILE* file, const std::string& text) {
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && written;
}

bool WriteFile(const std::string& given, const std::string& text, bool wait_for_reader) {
  if (given == "-") {
    bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return fflush(stdout) == 0 && written;
  }
  // A link stays a link: the file it names is the one replaced.
  std::string path = given;
  std::error_code link_error;
  if (fs::is_symlink(PathOf(given), link_error)) {
    fs::path target = fs::weakly_canonical(PathOf(given), link_error);
    if (!link_error) path = target.u8string();
  }
  const Target target = TargetOf(path);
  if (target == Target::kNamedPipe && !wait_for_reader) {
    bool no_reader = false;
    FILE* pipe = SysOpenPipeIfRead(path.c_str(), &no_reader);
    return pipe ? WriteWhole(pipe, text) : no_reader;
  }
  if (target == Target::kInPlace || target == Target::kNamedPipe) {
    FILE* file = fopen(path.c_str(), "wb");
    return file && WriteWhole(file, text);
  }
  const std::string temporary = TemporaryName(path);
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) return false;
  std::error_code error;
  if (WriteWhole(file, text)) {
    fs::rename(PathOf(temporary), PathOf(path), error);
    if (!error) return true;
  }
  fs::remove(PathOf(temporary), error);
  return false;
}

}  // namespace

bool WriteTextFile(const std::string& path, const std::string& text) {
  return WriteFile(path, text, true);
}

bool WriteSnapshotFile(const std::string& path, const std::string& text) {
  return WriteFile(path, text, false);
}

bool CanWriteFile(const std::string& path, uint32_t* why) {
  uint32_t unused;
  if (!why) why = &unused;
  *why = 0;
  if (path == "-") return true;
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
  const std::string temporary = TemporaryName(path);
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) {
    *why = SysFileOpenError(temporary.c_str());
    return false;
  }
  fclose(file);
  std::error_code error;
  fs::remove(PathOf(temporary), error);
  return true;
}

bool SameResultFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a == "-" || b == "-" || a.empty() || b.empty()) return false;
  std::error_code error;
  if (fs::equivalent(PathOf(a), PathOf(b), error) && !error) return true;
  // Neither there yet: the same name reached two ways. Made absolute
  // first, as weakly_canonical leaves a name without an existing folder
  // in it relative: "x.json" and "./x.json" would differ.
  fs::path one = fs::weakly_canonical(fs::absolute(PathOf(a), error), error);
  if (error) return false;
  fs::path other = fs::weakly_canonical(fs::absolute(PathOf(b), error), error);
  return !error && one == other;
}

bool WriteResultDocuments(const std::vector<ResultDocument>& documents,
                          std::vector<std::string>* failed) {
  failed->clear();
  for (const ResultDocument& document : documents)
    if (!document.path.empty() && !WriteTextFile(document.path, document.text))
      failed->push_back(document.path);
  return failed->empty();
}
