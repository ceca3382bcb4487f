#include "report/utf8.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the sequence `lead` starts, and the range of its second
// byte (the later ones are 0x80..0xBF); 0 for a byte that starts none.
int SequenceOf(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) {
    *low = 0xA0;  // below: an overlong form
    return 3;
  }
  if (lead == 0xED) {
    *high = 0x9F;  // above: a surrogate
    return 3;
  }
  if (lead >= 0xE1 && lead <= 0xEF) return 3;
  if (lead == 0xF0) {
    *low = 0x90;
    return 4;
  }
  if (lead >= 0xF1 && lead <= 0xF3) return 4;
  if (lead == 0xF4) {
    *high = 0x8F;  // above: past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t size = text.size();
  size_t at = 0;
  while (at < size) {
    const unsigned char lead = (unsigned char)text[at];
    if (lead < 0x80) {
      out += (char)lead;
      at++;
      continue;
    }
    unsigned char low, high;
    const int length = SequenceOf(lead, &low, &high);
    int whole = 1;
    while (length > 0 && whole < length && at + whole < size) {
      const unsigned char next = (unsigned char)text[at + whole];
      if (next < (whole == 1 ? low : 0x80) || next > (whole == 1 ? high : 0xBF)) break;
      whole++;
    }
    if (length > 0 && whole == length)
      out.append(text, at, (size_t)length);
    else
      out += kReplacement;
    at += (size_t)whole;
  }
  return out;
}
