// Files a check makes and reads back.
#ifndef KDMA_TESTKIT_FILES_H
#define KDMA_TESTKIT_FILES_H

#include <string>

// A fresh folder of this process in /tmp, made on first use and removed
// when the process that made it ends (not when a forked child exits).
const std::string& ScratchDir(void);

// The whole file's bytes ("" when it cannot be read).
std::string ReadBytes(const std::string& path);
// Makes or truncates the file and writes `bytes` to it.
void WriteBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

#endif
