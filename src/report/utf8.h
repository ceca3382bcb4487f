// Text from the command line and the system (paths, node names, host
// names) comes in any encoding, while JSON, JUnit and Prometheus' text
// format all must be UTF-8: a document that a reader refuses loses every
// result in it for the sake of one name.
#ifndef KDMA_REPORT_UTF8_H
#define KDMA_REPORT_UTF8_H

#include <string>

// `text` with each ill-formed part (a byte that starts no sequence, a
// sequence cut short, an overlong or surrogate form) replaced by U+FFFD,
// one for each maximal part, as the JSON writer replaces them, so that a
// name reads the same in every document.
std::string ValidUtf8(const std::string& text);

#endif
