#include "tools/kdma_perf/commands/stream_options.h"

#include "report/result_files.h"
#include "sys/sys.h"
#include "tools/kdma_perf/common_options.h"
#include "tools/kdma_perf/document_fields.h"
#include "tools/kdma_perf/perf_console.h"
#include "tools/kdma_perf/perf_messages.h"
#include "tools/kdma_perf/perf_nodes.h"
#include "tools/kdma_perf/perf_settings.h"

namespace {

// More buffers than this are more than any disk's queue needs.
constexpr uint64_t kMostBuffers = 4096;

}  // namespace

void AddStreamOptions(CLI::App* app, StreamSettings* s, std::string* interval_text) {
  AddSizeOption(app, "--chunk", &s->chunk,
                "bytes of each transfer and of each host buffer, up to 4Gi - 1 (k, M, G: 1000s; "
                "Ki, Mi, Gi: 1024s)",
                "4Mi");
  app->add_option("--buffers", s->buffers,
                  "host buffers in the ring between the card and the file: how far one side may "
                  "fall behind the other")
      ->check(Between(1, kMostBuffers))
      ->type_name("N")
      ->capture_default_str();
  app->add_flag("--direct", s->direct,
                "the file without the system's cache (O_DIRECT, FILE_FLAG_NO_BUFFERING); "
                "--chunk then a multiple of 4096");
  app->add_option("--interval", s->interval_seconds,
                  std::string("seconds between interval lines") + kDurationUnitsHelp)
      ->transform(DurationUnits())
      ->transform(TypedText(interval_text))
      ->check(Seconds())
      ->type_name("SECONDS")
      ->capture_default_str();
  app->add_option("--plot", s->plot,
                  "draw each interval's MB/s of the card and of the disk, and the share of it "
                  "each waited, as SVG into FILE (- standard output)")
      ->check(ResultPath())
      ->type_name("FILE");
  AddDeviceOptions(app, s);
  AddResultOptions(app, s, true);
  AddObserverOptions(app, s);
}

int ParseStream(CLI::App* app, int argc, char** argv, StreamSettings* settings,
                const std::string& interval_text) {
  StreamSettings& s = *settings;
  int parsed = ParseCommandApp(app, argc, argv);
  if (parsed != kPerfGoOn) return parsed;
  s.command_line = CommandLineText(argc, argv);
  s.command_words = CommandLineWords(argc, argv);
  const NodeFlow flow = s.record ? NodeFlow::kCardToHost : NodeFlow::kHostToCard;
  if (!IsChannelName(s.node, flow))
    return UsageError(Formatted(s.record ? "NODE must be a c2h channel, c2h_N, not %s"
                                         : "NODE must be an h2c channel, h2c_N, not %s",
                                s.node.c_str()));
  if (s.interval_seconds < kPerfShortestInterval)
    return UsageError(
        Formatted(kPerfIntervalTooShort, interval_text.c_str(), kPerfShortestInterval));
  if (s.direct && s.chunk % kSysDirectBlock != 0)
    return UsageError(Formatted("--direct needs a --chunk that is a multiple of %u bytes, not %llu",
                                (unsigned)kSysDirectBlock, (unsigned long long)s.chunk));
  if (s.file == "-")
    return UsageError(s.record ? "FILE: - would be standard output, which record does not write; "
                                 "name a file (./- for one named -)"
                               : "FILE: - would be standard input, which replay does not read; "
                                 "name a file (./- for one named -)");
  if (s.json == "-" && s.junit == "-") return UsageError("only one of --json and --junit can be -");
  if (s.plot == "-" && (s.json == "-" || s.junit == "-"))
    return UsageError("only one of --json, --junit and --plot can be -");
  // A document written over the recording, or the log appended to it,
  // would spoil both.
  const struct {
    const char* option;
    const std::string* path;
  } results[] = {{"--json", &s.json},
                 {"--junit", &s.junit},
                 {"--plot", &s.plot},
                 {"--log", &s.log},
                 {"--metrics", &s.metrics}};
  for (const auto& r : results)
    if (!r.path->empty() && SameResultFile(s.file, *r.path))
      return UsageError(Formatted("FILE and %s name the same file, %s", r.option, s.file.c_str()));
  return kPerfGoOn;
}
