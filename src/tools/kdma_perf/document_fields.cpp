/*
 * Turns the facts of a run into the JSON that its documents begin with. DocumentRunOf collects the
 * facts from a command's run, DocumentFields makes the shared fields of them, and DocumentText
 * lays the command's body and the status over those. The command, backend and settings are held as
 * plain pointers, so they must outlive the DocumentRun.
 */
#include "tools/kdma_perf/document_fields.h"

#include "report/junit.h"
#include "sys/sys.h"
#include "tools/kdma_perf/command_run.h"

ReportJson DocumentFields(const DocumentRun& run) {
  ReportJson fields = ReportJson::object();
  fields["tool"] = "kdma_perf";
  fields["version"] = KDMA_VERSION;
  fields["command"] = run.command;
  fields["device"] = TextOrNull(run.device);
  fields["started"] = UtcTimestamp(run.started_time);
  char host[256] = "";
  // An empty name counts as no name: both give null.
  fields["host"] = SysHostName(host, sizeof host) && host[0] ? ReportJson(host) : ReportJson();
  ReportJson words = ReportJson::array();
  // Without settings the list is empty, not null.
  if (run.settings)
    for (const std::string& word : run.settings->command_words) words.push_back(word);
  fields["command_line"] = words;
  // The callback decides between list and null: where it is set, even no options give an empty
  // array.
  if (run.backend && run.backend->card_options) {
    ReportJson card = ReportJson::array();
    for (const std::string& option : run.backend->card_options()) card.push_back(option);
    fields["card"] = card;
  } else {
    fields["card"] = ReportJson();
  }
  return fields;
}

std::string DocumentText(const DocumentRun& run, const ReportJson& body, int status) {
  ReportJson document = DocumentFields(run);
  // A body field named like a shared one replaces its value; status is set afterwards, so a body
  // cannot override it.
  for (auto field = body.begin(); field != body.end(); ++field) document[field.key()] = *field;
  document["status"] = status;
  return JsonText(document);
}

DocumentRun DocumentRunOf(const CommandRun& run, const char* command) {
  DocumentRun facts;
  facts.command = command;
  facts.backend = run.backend;
  facts.settings = run.settings;
  facts.started_time = run.started_time;
  facts.device = run.interface_path;
  return facts;
}

ReportJson DeviceIndexJson(const CommonSettings& settings) {
  // 0 is a real index; only a negative one means that none was given.
  return settings.device >= 0 ? ReportJson(settings.device) : ReportJson();
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  std::vector<std::string> words = {"kdma_perf"};
  for (int i = 0; i < argc; i++) words.push_back(argv[i]);
  return words;
}

std::string UtcTimestamp(long long seconds_since_1970) {
  return JunitTimestamp(seconds_since_1970) + "Z";
}
