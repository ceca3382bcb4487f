/*
 * Reads the whole report file on each call and searches its text line by line.
 */
#include "support/perf_reports.h"

#include "support/tool_run.h"

std::vector<nlohmann::json> LogLinesOf(const std::string& path, const std::string& type) {
  std::vector<nlohmann::json> lines;
  const std::string text = ReadBytes(path);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // With exceptions off, a bad or empty line comes back discarded instead of throwing.
    nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (!line.is_discarded() && line["type"] == type) lines.push_back(line);
  }
  return lines;
}

std::string MetricOf(const std::string& path, const std::string& name, const std::string& node) {
  const std::string head = name + "{node=\"" + node + "\",";
  const std::string text = ReadBytes(path);
  // The leading newline stops a name from matching the tail of a longer one. The value is what
  // follows the line's last space.
  size_t at = text.find("\n" + head);
  if (at == std::string::npos) return "missing";
  size_t end = text.find('\n', at + 1);
  const std::string line = text.substr(at + 1, end - at - 1);
  return line.substr(line.rfind(' ') + 1);
}
