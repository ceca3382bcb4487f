// The simulated driver misbehaving in every way its card options allow:
// completion scripts for reads and writes (short, empty, failing,
// over-reporting), end-of-packet sizes, corrupted pattern bytes, open and
// positioning errors, enumeration faults, long paths, a simulated link and
// allocation limits; under arbitrary tool options. The card is set up from
// kdma_sim card options, so their parser is fuzzed as well.
//
// What must hold for every run:
//   - it ends, with exit status 0, 1 or -1; -1 exactly when no round ran;
//   - standard output and error hold only the tool's own lines;
//   - every request asks for what is left of the round, and a round never
//     counts more than `length` bytes: in the driver calls, in the receive
//     and round lines, in the loop summary;
//   - the rounds are N, the summary's counts add up to N, and the status is
//     1 exactly when a round failed;
//   - an h2c node holds exactly what each write request took of the data;
//   - no node handle or device-information set is left open.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/sim/sim_backend.h"
#include "backends/sim/sim_card.h"
#include "core/host_buffer.h"
#include "fuzz_support.h"
#include "tools/kdma_rw/messages.h"
#include "tools/kdma_rw/run.h"
#include "tools/kdma_rw/run_options.h"

namespace {

// The largest alignment of a host buffer the inputs ask for (see
// AddCommandLine).
constexpr uint32_t kMaxAlignment = 1 << 20;

const char* const kNodes[] = {"c2h_0", "c2h_1",   "c2h_3", "h2c_0", "h2c_2",
                              "user",  "control", "C2H_0", "User",  "c2h_9"};

// Input files for writes, made once: name and size.
const struct {
  const char* name;
  size_t size;
} kInputs[] = {{"empty", 0}, {"ten", 10}, {"page", 4096}, {"big", 70000}};

std::string InputBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = (char)(i * 13 + 5);
  return bytes;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

// A number as text, decimal or hex.
std::string Number(uint64_t value, bool hex) {
  char text[32];
  snprintf(text, sizeof text, hex ? "0x%llx" : "%llu", (unsigned long long)value);
  return text;
}

// One completion script: byte counts around the request, empty and failed
// completions, and counts above anything requested.
std::string Script(FuzzedDataProvider& input, uint32_t length) {
  std::string list;
  int items = input.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < items; i++) {
    if (i) list += ",";
    switch (input.ConsumeIntegralInRange(0, 5)) {
      case 0:
        list += "0";
        break;
      case 1:
        list += std::to_string(input.ConsumeIntegralInRange<uint32_t>(1, length + 8));
        break;
      case 2:
        list += std::to_string(input.ConsumeIntegralInRange<uint32_t>(1, 64));
        break;
      case 3:
        list += std::to_string(input.ConsumeIntegralInRange<uint64_t>(length, UINT32_MAX));
        break;
      case 4:
        list += "e" + std::to_string(input.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX));
        break;
      default:
        list += "e" + std::to_string(input.PickValueInArray({5u, 31u, 87u, 1117u}));
        break;
    }
  }
  return list;
}

struct Run {
  std::vector<std::string> card;  // card options, "--" not included
  std::vector<std::string> tool;  // the tool's words after the program name
  std::string node;               // as the command line names it
  bool write = false;
  uint32_t expected_length = 0;  // the length the rounds must use
  int32_t rounds = 1;
  uint64_t address = 0;
  bool eop = false, verify = false, verbose = false, binary = false;
  std::string out_file;    // a read's -f
  std::string write_data;  // the bytes a write sends
};

// Every input must stay fast: long rounds are few, many rounds are short.
// Then the round count and the DATA operands end the command line.
void LimitRounds(Run* run, bool rounds_given, uint32_t planned,
                 const std::vector<std::string>& data_words) {
  uint64_t per_round = std::max<uint64_t>(planned, run->expected_length);
  if (per_round > 8192 && run->rounds > 3) run->rounds = 3;
  if (per_round > 64 && run->rounds > 300) run->rounds = 300;
  if (rounds_given || run->rounds > 1)
    run->tool.insert(run->tool.end(), {"-n", std::to_string(run->rounds)});
  run->tool.insert(run->tool.end(), data_words.begin(), data_words.end());
}

// The length the command line gives with -l (0: none).
uint32_t PickLength(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return 0;
    case 1:
    case 2:
      return input.ConsumeIntegralInRange<uint32_t>(1, 64);
    case 3:
    case 4:
      return input.ConsumeIntegralInRange<uint32_t>(1, 8192);
    case 5:
      return input.ConsumeIntegralInRange<uint32_t>(1 << 19, 1 << 21);
    default:
      return UINT32_MAX;
  }
}

// The card: options mostly for the run's own node, scripted around the
// `planned` request size.
void AddCardOptions(FuzzedDataProvider& input, const std::string& node, uint32_t planned,
                    Run* run) {
  int options = input.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < options; i++) {
    std::string target =
        input.ConsumeIntegralInRange(0, 4) ? node : Lower(input.PickValueInArray(kNodes));
    if (target == "c2h_9") target = "c2h_2";
    switch (input.ConsumeIntegralInRange(0, 11)) {
      case 0:
      case 1:
        run->card.insert(run->card.end(), {"--reads", target + "=" + Script(input, planned)});
        break;
      case 2:
      case 3:
        run->card.insert(run->card.end(), {"--writes", target + "=" + Script(input, planned)});
        break;
      case 4:
        run->card.insert(run->card.end(),
                         {"--packet", target + "=" +
                                          std::to_string(input.ConsumeIntegralInRange<uint64_t>(
                                              1, planned + 16))});
        break;
      case 5:
        run->card.insert(
            run->card.end(),
            {"--corrupt",
             target + "=" + std::to_string(input.ConsumeIntegralInRange<uint64_t>(0, planned + 4)) +
                 ":" + std::to_string(input.ConsumeIntegral<uint8_t>())});
        break;
      case 6:
        run->card.insert(
            run->card.end(),
            {input.ConsumeBool() ? "--open-error" : "--seek-error",
             target + "=" + std::to_string(input.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX))});
        break;
      case 7:  // the extremes of what the card accepts; beyond them is a card-option error
        run->card.insert(run->card.end(),
                         {"--rate", input.PickValueInArray({"0.1", "0.5", "1000", "1e6"})});
        break;
      case 8:
        run->card.insert(run->card.end(),
                         {"--latency-us", input.PickValueInArray({"0", "0.001", "3", "1000000"})});
        break;
      case 9:
        run->card.insert(run->card.end(),
                         {"--devices", std::to_string(input.ConsumeIntegralInRange(0, 3))});
        break;
      case 10:
        run->card.insert(run->card.end(),
                         {"--path-length", std::to_string(input.ConsumeIntegralInRange(0, 300))});
        break;
      default:
        run->card.insert(
            run->card.end(),
            {"--enum-fault", std::to_string(input.ConsumeIntegralInRange(0, 2)) + ":" +
                                 input.PickValueInArray({"length", "heap", "detail"})});
        break;
    }
  }
  // Host buffers above 1 MiB fail, as on a machine short of memory; a
  // smaller limit now and then.
  uint64_t limit = input.ConsumeIntegralInRange(0, 3)
                       ? (1 << 20)
                       : input.ConsumeIntegralInRange<uint64_t>(0, 1 << 20);
  run->card.insert(run->card.end(), {"--alloc-limit", std::to_string(limit)});
}

// Addresses at the edges: the end of the user space, 2^63, the top.
uint64_t PickAddress(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return input.ConsumeIntegralInRange<uint64_t>(0, 1 << 21);
    case 1:
      return (1 << 20) - input.ConsumeIntegralInRange<uint64_t>(0, 64);
    case 2:
      return (1ull << 63) - input.ConsumeIntegralInRange<uint64_t>(0, 64);
    case 3:
      return UINT64_MAX - input.ConsumeIntegralInRange<uint64_t>(0, 64);
    default:
      return 0;
  }
}

// Round counts about the 100 rounds that still get their lines, and loops
// long enough for progress lines.
int32_t PickRounds(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return input.ConsumeIntegralInRange(2, 10);
    case 1:
      return input.ConsumeIntegralInRange(99, 102);
    case 2:
      return input.ConsumeIntegralInRange(1, 300);
    case 3:
      return input.ConsumeIntegralInRange(1000, 20000);
    default:
      return 1;
  }
}

// The command line up to the data: the operands, -l, the switches and an
// alignment. Returns whether -n is to be given even for a single round.
bool AddCommandLine(FuzzedDataProvider& input, uint32_t length, Run* run) {
  run->address = PickAddress(input);
  run->tool = {run->node, run->write ? "write" : "read", Number(run->address, input.ConsumeBool())};
  if (length) run->tool.insert(run->tool.end(), {"-l", Number(length, input.ConsumeBool())});
  run->rounds = PickRounds(input);
  const bool rounds_given = run->rounds > 1 || input.ConsumeBool();
  run->eop = input.ConsumeBool();
  if (run->eop) run->tool.push_back("-e");
  run->verify = input.ConsumeBool();
  if (run->verify) run->tool.push_back(input.ConsumeBool() ? "--verify" : "--VERIFY");
  run->verbose = input.ConsumeBool();
  if (run->verbose) run->tool.push_back(input.ConsumeBool() ? "-v" : "/v");
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
      run->tool.insert(run->tool.end(),
                       {"-a", std::to_string(1ull << input.ConsumeIntegralInRange(0, 16))});
      break;
    case 1: {
      // Any value, mostly no power of two (refused). A power of two above
      // the host buffers' 1 MiB has the sanitizer's allocator map and mark
      // all of the alignment for a buffer of a few bytes (2 GiB: 1 GB
      // resident, where the program alone takes 4 MB, and a few such inputs
      // ran the fuzzer out of memory): it is taken down to 1 MiB here; the
      // largest have tests of their own (ExtremeValues).
      uint32_t alignment = input.ConsumeIntegral<uint32_t>();
      if (IsPowerOfTwo(alignment) && alignment > kMaxAlignment) alignment = kMaxAlignment;
      run->tool.insert(run->tool.end(), {"-a", std::to_string(alignment)});
      break;
    }
    default:
      break;
  }
  return rounds_given;
}

// Data: a read may go to a file (its dump, or raw bytes with -b); a write
// sends DATA operands, a file's bytes, or both (the file wins).
void AddData(FuzzedDataProvider& input, uint32_t length, uint32_t planned, bool rounds_given,
             Run* run) {
  if (!run->write) {
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
      run->binary = input.ConsumeBool();
      if (run->binary) run->tool.push_back("-b");
      run->out_file = ScratchDir() + "/received";
      run->tool.insert(run->tool.end(), {"-f", run->out_file});
    }
    run->expected_length = length ? length : 4;
    LimitRounds(run, rounds_given, planned, {});
    return;
  }
  int from_file = input.ConsumeIntegralInRange(0, 5);
  std::string file_bytes;
  if (from_file < (int)(sizeof kInputs / sizeof kInputs[0])) {
    run->tool.insert(run->tool.end(), {"-f", ScratchDir() + "/" + kInputs[from_file].name});
    file_bytes = InputBytes(kInputs[from_file].size);
  } else if (from_file == 4) {
    run->tool.insert(run->tool.end(), {"-f", ScratchDir() + "/missing"});
  }
  int operands = input.ConsumeIntegralInRange(0, 12);
  std::string data_bytes;
  std::vector<std::string> data_words;
  for (int i = 0; i < operands; i++) {
    uint32_t value = input.ConsumeIntegral<uint32_t>();
    data_words.push_back(Number(value, input.ConsumeBool()));
    data_bytes += (char)(value & 0xFF);
  }
  uint32_t wanted = operands ? (uint32_t)operands : length;
  if (from_file < 4) {
    if (wanted == 0 || wanted > file_bytes.size()) wanted = (uint32_t)file_bytes.size();
    run->write_data = file_bytes.substr(0, wanted);
  } else {
    run->write_data = data_bytes;
  }
  run->expected_length = (uint32_t)run->write_data.size();
  LimitRounds(run, rounds_given, planned, data_words);
}

Run MakeRun(FuzzedDataProvider& input) {
  Run run;
  run.node = input.PickValueInArray(kNodes);
  const std::string node = Lower(run.node);
  // Mostly the node's own direction, now and then the other one.
  const bool other_way = input.ConsumeIntegralInRange(0, 5) == 0;
  run.write = (node.compare(0, 3, "h2c") == 0) != other_way;
  const uint32_t length = PickLength(input);
  const uint32_t planned = length ? length : 4;  // for the scripts: about what will be asked
  AddCardOptions(input, node, planned, &run);
  const bool rounds_given = AddCommandLine(input, length, &run);
  AddData(input, length, planned, rounds_given, &run);
  return run;
}

// A round as the driver calls show it: the bytes its requests took or
// delivered, and whether they alone fail it (a failed request, a count the
// driver over-reported, a short write, or a short read without -e).
struct RoundCalls {
  uint64_t bytes = 0;
  bool failed = false;
};

// What a run gave: its status and output, the lines of each stream, and
// what its driver calls say.
struct Outcome {
  int status = 0;
  Output output;
  std::vector<ToolLine> out, err;
  std::vector<RoundCalls> rounds;
  std::string written;  // what the write requests took, in order
};

// With KDMA_FUZZ_SHOW set, each input is shown as the kdma_sim command that
// runs it, for turning a finding into a test.
void ShowCommand(const std::vector<std::string>& card, const std::vector<std::string>& tool) {
  std::string line;
  for (const std::string& word : card) line += "'" + word + "' ";
  for (size_t i = 1; i < tool.size(); i++) line += "'" + tool[i] + "' ";
  ShowLine(line);
}

// Ends, with one of the three statuses, holding nothing.
void CheckEndsHoldingNothing(const Outcome& run) {
  const Output& output = run.output;
  FUZZ_CHECK(output, run.status == 0 || run.status == 1 || run.status == -1, "exit status %d",
             run.status);
  FUZZ_CHECK(output, sim::OpenHandles() == 0, "%d node handles left open", sim::OpenHandles());
  FUZZ_CHECK(output, sim::OpenDeviceInfoSets() == 0, "device-information set left");
}

// Only the tool's lines. The paths a message may name: every interface
// path with the node, and the files.
void CheckOnlyToolLines(const Run& run, const std::vector<std::string>& tool, Outcome* outcome) {
  const Output& output = outcome->output;
  std::vector<std::string> strings = tool;
  for (uint32_t d = 0; d < 4; d++) {
    // The tool keeps at most 260 characters of an interface path.
    std::string path = sim::InterfacePath(d);
    strings.insert(strings.end(), {path, path.substr(0, 260), path + "\\" + run.node});
  }
  std::string why;
  FUZZ_CHECK(output, ParseToolLines(output.err, true, strings, &outcome->err, &why), "%s",
             why.c_str());
  FUZZ_CHECK(output, ParseToolLines(output.out, false, strings, &outcome->out, &why), "%s",
             why.c_str());
}

// The requests, round by round, from the driver calls.
void CheckRequests(const Run& run, Outcome* outcome) {
  const Output& output = outcome->output;
  const uint32_t length = run.expected_length;
  const char* transfer = run.write ? "WriteFile" : "ReadFile";
  std::vector<RoundCalls>& rounds = outcome->rounds;
  uint64_t remaining = 0;
  bool in_round = false;
  for (const sim::Call& call : sim::Calls()) {
    if (call.name != transfer) continue;
    if (!in_round) {
      rounds.emplace_back();
      remaining = length;
      in_round = true;
    }
    FUZZ_CHECK(output, call.size == remaining, "%s request of %llu bytes when %llu are left",
               transfer, (unsigned long long)call.size, (unsigned long long)remaining);
    uint64_t took = call.ok ? (call.bytes < call.size ? call.bytes : call.size) : 0;
    RoundCalls& round = rounds.back();
    round.bytes += took;
    round.failed = round.failed || !call.ok || call.bytes > call.size;
    remaining -= took;
    if (run.write) {
      outcome->written += run.write_data.substr(0, took);
      in_round = false;  // one request per round
    } else if (!call.ok || call.bytes == 0 || remaining == 0) {
      in_round = false;
    }
    if (!in_round && remaining > 0 && (run.write || !run.eop)) round.failed = true;
  }
  FUZZ_CHECK(output, !in_round, "a read round stopped in the middle of its requests");
  // Every round makes at least one request.
  const bool rounds_ran = !rounds.empty();
  FUZZ_CHECK(output, (outcome->status == -1) != rounds_ran, "status %d with %zu rounds",
             outcome->status, rounds.size());
  FUZZ_CHECK(output, !rounds_ran || (int64_t)rounds.size() == run.rounds, "%zu of %d rounds",
             rounds.size(), (int)run.rounds);
  for (const RoundCalls& round : rounds)
    FUZZ_CHECK(output, round.bytes <= length, "a round of %llu bytes",
               (unsigned long long)round.bytes);
}

// Only a read that is verified can fail by its data alone.
bool Verified(const Run& run) {
  const std::string lower_node = Lower(run.node);
  return run.verify && !run.write && lower_node != "user" && lower_node != "control";
}

// What the console lines of a run say, gathered line by line.
struct LineTally {
  uint64_t failed = 0, round_lines = 0, summary_total = 0, summary_rounds = 0;
  bool verify_failed = false;
  uint64_t last_progress_round = 0, last_progress_total = 0;
  bool summary = false;
  std::vector<DumpLine> dump;
};

// A PASS or FAIL line names a round that ran, with its bytes. A failed
// round never passes; a round fails by its data only when verified, and
// then with the mismatch figures.
void CheckRoundLine(const Run& run, const Outcome& outcome, const ToolLine& line,
                    LineTally* tally) {
  const Output& output = outcome.output;
  const std::vector<RoundCalls>& rounds = outcome.rounds;
  uint64_t r = FieldNumber(line.fields[0]);
  uint64_t bytes = FieldNumber(line.fields[2]);
  FUZZ_CHECK(output, r >= 1 && r <= rounds.size() && bytes == rounds[r - 1].bytes,
             "round line for round %llu with %llu bytes", (unsigned long long)r,
             (unsigned long long)bytes);
  FUZZ_CHECK(output,
             IsLine(line, kMsgRoundPass)        ? !rounds[r - 1].failed
             : IsLine(line, kMsgRoundFailStart) ? rounds[r - 1].failed
                                                : Verified(run),
             "round %llu reported as it was not", (unsigned long long)r);
  tally->failed += !IsLine(line, kMsgRoundPass);
  tally->round_lines++;
}

// Each console line against the calls, and what the lines add up to.
LineTally TallyLines(const Run& run, const Outcome& outcome) {
  const Output& output = outcome.output;
  const uint32_t length = run.expected_length;
  const std::vector<RoundCalls>& rounds = outcome.rounds;
  const bool verified = Verified(run);
  LineTally tally;
  for (const ToolLine& line : outcome.out) {
    if (IsLine(line, kMsgReceived)) {
      FUZZ_CHECK(output,
                 FieldNumber(line.fields[1]) <= length &&
                     FieldNumber(line.fields[1]) + FieldNumber(line.fields[2]) == length,
                 "receive line beyond the length %u", length);
    } else if (IsLine(line, kMsgRoundPass) || IsLine(line, kMsgRoundFailStart) ||
               IsLine(line, kMsgRoundFailMismatches)) {
      CheckRoundLine(run, outcome, line, &tally);
    } else if (IsLine(line, kMsgProgress)) {
      tally.last_progress_round = FieldNumber(line.fields[0]);
      tally.last_progress_total = FieldNumber(line.fields[2]);
    } else if (IsLine(line, kMsgTransferred)) {
      FUZZ_CHECK(output,
                 run.rounds == 1 && FieldNumber(line.fields[0]) <= length &&
                     FieldNumber(line.fields[0]) == rounds[0].bytes,
                 "transferred line");
    } else if (IsLine(line, kMsgWritten)) {
      FUZZ_CHECK(output, run.rounds == 1 && FieldNumber(line.fields[0]) == rounds[0].bytes,
                 "written line");
    } else if (IsLine(line, kMsgSummaryRounds)) {
      tally.summary = true;
      tally.summary_rounds = FieldNumber(line.fields[0]) + FieldNumber(line.fields[1]);
      FUZZ_CHECK(output, FieldNumber(line.fields[1]) == tally.failed,
                 "summary counts %s failed, lines %llu", line.fields[1].c_str(),
                 (unsigned long long)tally.failed);
      FUZZ_CHECK(output, (outcome.status == 1) == (tally.failed > 0),
                 "status %d with %llu failed rounds", outcome.status,
                 (unsigned long long)tally.failed);
    } else if (IsLine(line, kMsgSummaryTotal)) {
      tally.summary_total = FieldNumber(line.fields[0]);
    } else if (IsDumpLine(line)) {
      tally.dump.push_back(line.dump);
    } else if (IsLine(line, kMsgVerifyFail)) {
      FUZZ_CHECK(output, verified, "a verdict on a round that is not verified");
      tally.verify_failed = true;
    } else if (IsLine(line, kMsgVerifyPass)) {
      FUZZ_CHECK(output, verified && run.rounds == 1, "a PASS verdict out of place");
    }
  }
  return tally;
}

// The status and the loop summary agree with the rounds; beyond 100 rounds
// only FAIL lines and progress lines are printed.
void CheckSummary(const Run& run, const Outcome& outcome, const LineTally& tally) {
  const Output& output = outcome.output;
  const std::vector<RoundCalls>& rounds = outcome.rounds;
  const bool rounds_ran = !rounds.empty();
  const int status = outcome.status;
  if (tally.summary) {
    uint64_t total = 0;
    for (const RoundCalls& round : rounds) total += round.bytes;
    FUZZ_CHECK(output, tally.summary_rounds == (uint64_t)run.rounds && tally.summary_total == total,
               "summary of %llu rounds and %llu bytes", (unsigned long long)tally.summary_rounds,
               (unsigned long long)tally.summary_total);
  }
  FUZZ_CHECK(output, tally.summary == (rounds_ran && run.rounds > 1), "loop summary");
  if (rounds_ran && run.rounds == 1)
    FUZZ_CHECK(output, (status == 1) == (rounds[0].failed || tally.verify_failed),
               "status %d for a round that %s", status,
               rounds[0].failed || tally.verify_failed ? "failed" : "passed");
  if (tally.summary) {
    uint64_t failed_by_calls = 0;
    for (const RoundCalls& round : rounds) failed_by_calls += round.failed;
    FUZZ_CHECK(
        output,
        tally.failed >= failed_by_calls && (tally.failed == failed_by_calls || Verified(run)),
        "%llu rounds failed, %llu by their requests", (unsigned long long)tally.failed,
        (unsigned long long)failed_by_calls);
  }
  if (tally.summary && run.rounds <= 100) {
    FUZZ_CHECK(output, tally.round_lines == (uint64_t)run.rounds, "%llu round lines",
               (unsigned long long)tally.round_lines);
  } else if (tally.summary) {
    FUZZ_CHECK(output, tally.round_lines == tally.failed, "PASS lines beyond 100 rounds");
    FUZZ_CHECK(output,
               tally.last_progress_round == (uint64_t)run.rounds &&
                   tally.last_progress_total == tally.summary_total,
               "last progress line at round %llu", (unsigned long long)tally.last_progress_round);
  }
}

// Presented data: a single read's dump on the console or in the file, a
// verbose single write's dump; each from the run's address and as long as
// the round.
void CheckPresentedData(const Run& run, const Outcome& outcome, std::vector<DumpLine> dump) {
  const Output& output = outcome.output;
  const std::vector<RoundCalls>& rounds = outcome.rounds;
  const bool rounds_ran = !rounds.empty();
  std::string why;
  if (!run.out_file.empty() && rounds_ran && run.rounds == 1 && !run.write) {
    std::string file = ReadBytes(run.out_file);
    if (run.binary) {
      FUZZ_CHECK(output, file.size() == rounds[0].bytes, "raw file of %zu bytes", file.size());
    } else {
      std::vector<ToolLine> lines;
      FUZZ_CHECK(output, ParseToolLines(file, false, {}, &lines, &why), "dump file: %s",
                 why.c_str());
      for (const ToolLine& line : lines) {
        FUZZ_CHECK(output, IsDumpLine(line), "dump file line");
        dump.push_back(line.dump);
      }
    }
  }
  std::string shown;
  FUZZ_CHECK(output, CheckDumpSequence(dump, run.address, &shown, &why), "%s", why.c_str());
  const bool dumped = rounds_ran && run.rounds == 1 && (run.write ? run.verbose : !run.binary);
  if (dumped) {
    FUZZ_CHECK(output, shown.size() == rounds[0].bytes, "a dump of %zu bytes", shown.size());
    if (run.write)
      FUZZ_CHECK(output, shown == outcome.written, "the dump shows other bytes than were written");
  } else {
    FUZZ_CHECK(output, dump.empty(), "a dump where none belongs");
  }
}

// An h2c node holds what the write requests took, in order.
void CheckNodeContents(const Run& run, const Outcome& outcome) {
  if (!run.write || Lower(run.node).compare(0, 3, "h2c") != 0) return;
  std::string held;
  for (uint32_t d = 0; d < 4; d++) {
    std::vector<uint8_t> bytes = sim::NodeContents(d, Lower(run.node));
    held.append(bytes.begin(), bytes.end());
  }
  // The card keeps the first 64 MiB written.
  FUZZ_CHECK(outcome.output, held == outcome.written.substr(0, 64u << 20),
             "the node holds %zu bytes, the requests took %zu", held.size(),
             outcome.written.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& file : kInputs)
    WriteBytes(ScratchDir() + "/" + file.name, InputBytes(file.size));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Run run = MakeRun(input);

  std::vector<std::string> words = {"kdma_sim"};
  words.insert(words.end(), run.card.begin(), run.card.end());
  words.push_back("--");
  std::string error;
  Output none;
  FUZZ_CHECK(none, sim::SetUpFromOptions(run.card, &error), "card options refused: %s",
             error.c_str());
  sim::SetRecording(true);

  std::vector<std::string> tool = {"kdma_rw"};
  tool.insert(tool.end(), run.tool.begin(), run.tool.end());
  std::vector<char*> argv;
  for (std::string& word : tool) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  if (getenv("KDMA_FUZZ_SHOW")) ShowCommand(words, tool);
  if (!run.out_file.empty()) unlink(run.out_file.c_str());
  Outcome outcome;
  outcome.status = CaptureOutput(
      [&] { return RunMain((int)tool.size(), argv.data(), SimBackend()); }, &outcome.output);

  CheckEndsHoldingNothing(outcome);
  CheckOnlyToolLines(run, tool, &outcome);
  CheckRequests(run, &outcome);
  LineTally tally = TallyLines(run, outcome);
  CheckSummary(run, outcome, tally);
  CheckPresentedData(run, outcome, tally.dump);
  CheckNodeContents(run, outcome);
  sim::Reset();
  return 0;
}
