// A card of files for the built programs, which reach the system's card:
// on Linux, the node files of the folder KDMA_DEVICE_DIR names. The card
// is device card0 of one folder: control (64 KiB) and user (1 MiB) zeroed,
// c2h_0 a file of the loopback pattern (4 MiB), h2c_0 a link to /dev/null.
// KDMA_DEVICE_DIR names the folder while the card lives, and is put back
// after.
#ifndef KDMA_TESTS_SUPPORT_FILE_CARD_H
#define KDMA_TESTS_SUPPORT_FILE_CARD_H

#include <string>

class FileCard {
 public:
  // Makes the card's files in `folder` (which must exist).
  explicit FileCard(const std::string& folder);
  ~FileCard();
  FileCard(const FileCard&) = delete;
  FileCard& operator=(const FileCard&) = delete;

  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  bool had_before_ = false;
  std::string before_;
};

#endif
