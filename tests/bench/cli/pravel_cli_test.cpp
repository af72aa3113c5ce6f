// The bench program from the command line, without a display: what it does
// before (or instead of) starting the toolkit.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Zelvar_Core/version.h"
#include "bench/board/bitstream.h"
#include "bench/events/evt2.h"
#include "bench/results/record_store.h"
#include "bench/results/sqlite_store.h"
#include "tests/support/board_server_process.h"
#include "tests/support/eventually.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command; its exit status and everything it printed.
Outcome run_shell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return outcome;
}

// Runs pravel in `folder` with no display and no standard input; `before`
// is shell text run first in the same shell (limits, traps); `program` is
// the build's pravel unless a test installed one elsewhere.
Outcome run_pravel(const fs::path& folder, const std::string& arguments,
                   const std::string& before = "", const std::string& program = PRAVEL_PATH) {
  return run_shell("cd '" + folder.string() + "' && " + before +
                   " env -u DISPLAY -u WAYLAND_DISPLAY '" + program + "' " + arguments +
                   " </dev/null 2>&1");
}

fs::path fresh(const std::string& name) {
  const fs::path folder = fs::absolute(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(StartUp, AFileWhereAFolderBelongsIsToldInOneSentenceAndTheProgramStops) {
  for (const std::string name : {"tmp", "logs", "captures"}) {
    const fs::path folder = fresh("start_" + name);
    std::ofstream(folder / name) << "in the way";
    const Outcome outcome = run_pravel(folder, "");
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_EQ(outcome.output, "Cannot start: " + (folder / name).string() +
                                  " is a file, but the bench keeps " +
                                  (name == "tmp"    ? "its list of recent bitstreams"
                                   : name == "logs" ? "its log"
                                                    : "its captures") +
                                  " in a folder of that name; move the file away or start the "
                                  "bench in another folder.\n");
  }
}

TEST(CommandLine, HelpListsEveryOptionAndExitsWithoutMakingAnything) {
  const fs::path folder = fresh("help");
  for (const char* ask : {"--help", "-h"}) {
    const Outcome outcome = run_pravel(folder, ask);
    EXPECT_EQ(outcome.status, 0) << ask;
    for (const char* option :
         {"--version", "--desktop", "--demo [SCENE]", "--measure SECONDS", "--busy", "--all-tools",
          "--adc-hours HOURS", "--run SEQUENCE.json", "--report OUT.csv", "--export REC.raw OUT.h5",
          "--overwrite", "--sample-bitstream PATH", "--board HOST:PORT", "--token-file F",
          "--tls-ca F", "--sensor 640x480|320x240"})
      EXPECT_NE(outcome.output.find(std::string("  ") + option + " "), std::string::npos)
          << option << " is missing from\n"
          << outcome.output;
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(CommandLine, UnknownOptionsAndBadValuesAreRefusedBeforeAnythingIsMade) {
  const fs::path folder = fresh("refusals");
  const std::pair<std::string, std::string> cases[] = {
      {"--bogus", "there is no option --bogus"},
      {"--mesure 5", "there is no option --mesure"},
      {"-x", "there is no option -x"},
      // Options without their value, given twice or with a value they do not take.
      {"--run", "--run needs the test sequence to run: --run SEQUENCE.json"},
      {"--export rec.raw",
       "--export needs the recording and the HDF5 file to write: --export REC.raw OUT.h5"},
      {"--measure", "--measure needs a number of seconds: --measure SECONDS"},
      {"--measure 5 --adc-hours", "--adc-hours needs a number of hours: --adc-hours HOURS"},
      {"--run s.json --report", "--report needs the report's file: --report OUT.csv"},
      {"--board", "--board needs the board server's address: --board HOST:PORT"},
      {"--run s.json --board 127.0.0.1:1 --token-file",
       "--token-file needs the file that holds the token: --token-file F"},
      {"--sample-bitstream", "--sample-bitstream needs the file to write: --sample-bitstream PATH"},
      {"--run a.json --run b.json", "--run is given twice: give it once"},
      {"--measure 5 --busy --busy", "--busy is given twice: give it once"},
      {"--export a b --export c d", "--export is given twice: give it once"},
      {"--run ''", "--run needs a file name, not an empty text"},
      {"--export a b c",
       "--export takes only the recording and the HDF5 file to write: --export REC.raw OUT.h5"},
      {"--export '' out.h5", "--export needs file names, not an empty text"},
      {"--measure 5 --busy=maybe", "--busy takes no value"},
      {"--run a.json -- extra", "\"extra\" is not an option, nor the value of one"},
      {"--demo log help", "\"help\" is not an option, nor the value of one"},
      {"--measure 5x", "--measure: \"5x\" is not a number of seconds"},
      {"--measure ''", "--measure: \"\" is not a number of seconds"},
      {"--measure -5",
       "--measure: -5 is out of range: it must be more than 0 and at most 86400 "
       "seconds"},
      {"--measure 0",
       "--measure: 0 is out of range: it must be more than 0 and at most 86400 "
       "seconds"},
      {"--measure 1e12",
       "--measure: 1e12 is out of range: it must be more than 0 and at most "
       "86400 seconds"},
      {"--measure nan", "--measure: \"nan\" is not a number of seconds"},
      {"--measure abc", "--measure: \"abc\" is not a number of seconds"},
      {"--measure 5 --adc-hours 1e9",
       "--adc-hours: 1e9 is out of range: it must be from 0 to 24 "
       "hours"},
      {"--measure 5 --adc-hours -1",
       "--adc-hours: -1 is out of range: it must be from 0 to 24 "
       "hours"},
      {"--busy", "--busy goes with --measure"},
      {"--all-tools", "--all-tools goes with --measure"},
      {"--board 127.0.0.1:50551 --export a b", "--board does not go with --export"},
      {"--run s.json --token-file t", "--token-file goes with --board"},
      {"--run s.json --board nowhere",
       "--board: nowhere is not an address with a port (HOST:PORT)"},
      {"--report r.csv", "--report goes with --run"},
      // The built-in board's sensor: one of the two, and never with a served board.
      {"--sensor", "--sensor needs the simulated sensor's size: --sensor 640x480|320x240"},
      {"--sensor 320x200",
       "--sensor: \"320x200\" is not a simulated sensor; choose 640x480 or 320x240"},
      {"--sensor 320x240 --board 127.0.0.1:1 --run s.json",
       "--sensor does not go with --board: a served board has its own sensor"},
      {"--sensor 640x480 --export a b", "--sensor does not go with --export"},
      {"--sensor 320x240 --sensor 320x240", "--sensor is given twice: give it once"},
      {"--run a.json --export b c", "--run and --export cannot be given together: choose one"},
      {"--demo nowhere",
       "--demo: there is no scene \"nowhere\"; the scenes are unplugged, "
       "refused, playback, sweep, sequence, log and help"},
      {"stray", "\"stray\" is not an option, nor the value of one"},
  };
  for (const auto& [arguments, said] : cases) {
    const Outcome outcome = run_pravel(folder, arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_EQ(outcome.output, "pravel: " + said + ". See pravel --help.\n") << arguments;
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "a refused command line left files behind";
}

TEST(SampleBitstream, MakesItsFolderOrSaysWhichOneItCouldNotMake) {
  const fs::path folder = fresh("sample");
  Outcome outcome = run_pravel(folder, "--sample-bitstream deep/er/sample.bit");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // What it wrote, where, and how large.
  EXPECT_EQ(outcome.output, "Wrote the sample bitstream " +
                                (folder / "deep/er/sample.bit").string() +
                                " (3.0 MiB, design aer640_sample).\n");
  EXPECT_EQ(fs::file_size(folder / "deep/er/sample.bit"), 3145817u);
  std::ifstream in(folder / "deep/er/sample.bit", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto header = Zelvar_Core::bench::parse_bitstream_header(bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->design, "aer640_sample");

  std::ofstream(folder / "blocked") << "a file";
  outcome = run_pravel(folder, "--sample-bitstream blocked/sample.bit");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output.rfind("Cannot write the sample bitstream: the folder " +
                                     (folder / "blocked").string() + " cannot be made",
                                 0),
            0u)
      << outcome.output;
}

}  // namespace

namespace {

// The repository's example sequences as shipped, in a folder of their own:
// nothing is made by hand first.
fs::path examples() {
  const fs::path folder = fresh("examples");
  fs::copy(SEQUENCES_DIR, folder / "sequences", fs::copy_options::recursive);
  return folder;
}

TEST(RunSequence, TheExampleSequencesPassWithoutADisplay) {
  const fs::path folder = examples();
  // The expect steps, and the rows they check: the sweep's last expect
  // checks each of its five rows.
  for (const auto& [name, result] :
       {std::pair<std::string, std::string>{"smoke_test",
                                            "2 of 2 expectations held (2 of 2 rows in range)"},
        {"threshold_sweep", "4 of 4 expectations held (8 of 8 rows in range)"}}) {
    const Outcome outcome =
        run_pravel(folder, "--run sequences/" + name + ".json --report " + name + ".csv");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("\n" + result + "; report " + name + ".csv\n"), std::string::npos)
        << outcome.output;
    EXPECT_NE(contents(folder / (name + ".csv")).find("\n# result " + result + "\n"),
              std::string::npos);
    if (name == "smoke_test") {
      // Sizes in binary multiples, labelled so; each expect line with its unit.
      EXPECT_THAT(outcome.output, ::testing::ContainsRegex("\\[5/5\\] record 2 s: .*/recordings/"
                                                           "rec_[0-9_]+\\.raw \\([0-9.]+ MiB, "));
      EXPECT_NE(outcome.output.find("[4/5] expect vdd_mean in 1.71..1.89 V: pass ("),
                std::string::npos)
          << outcome.output;
      EXPECT_THAT(outcome.output,
                  ::testing::ContainsRegex("\\[3/5\\] expect on_rate_mean in 1\\.\\.1e\\+09 "
                                           "events/s: pass \\([0-9.e+]+ events/s\\)"));
    }
  }
  EXPECT_FALSE(fs::is_empty(folder / "recordings")) << "the smoke test records two seconds";
}

TEST(RunSequence, ExitStatusIsOneForAFailedExpectationAndTwoForARefusalOrAFailure) {
  const fs::path folder = fresh("statuses");
  std::ofstream(folder / "fails.json")
      << R"({"steps": [{"measure": 0.3}, {"expect": "on_rate_mean", "min": 0, "max": 1}]})";
  std::ofstream(folder / "refused.json") << R"({"steps": [{"set": "VTH_ON", "value": 9999}]})";
  std::ofstream(folder / "breaks.json") << R"({"steps": [{"program": "empty.bit"}]})";
  std::ofstream(folder / "empty.bit").close();
  Outcome outcome = run_pravel(folder, "--run fails.json");
  EXPECT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("[2/2] expect on_rate_mean in 0..1 events/s: FAIL ("),
            std::string::npos)
      << outcome.output;
  outcome = run_pravel(folder, "--run refused.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output,
            "Refused: Step 1: VTH_ON: 9999 is out of range 0..4095; nothing was run.\n");
  outcome = run_pravel(folder, "--run breaks.json");
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("ended at step 1"), std::string::npos) << outcome.output;
  EXPECT_EQ(run_pravel(folder, "--run").status, 2);
  // Whatever the file is, a refusal in one sentence: nothing runs, nothing crashes.
  fs::create_directories(folder / "a_folder");
  std::ofstream(folder / "huge.json") << R"({"steps": [{"wait": 1e400}]})";
  const std::pair<std::string, std::string> refused[] = {
      {"a_folder",
       "Refused: Cannot read the sequence a_folder: it is a folder; nothing was run.\n"},
      {"huge.json",
       "Refused: Step 1: the number 1e400 is too large for any setting; nothing was run.\n"},
  };
  for (const auto& [name, said] : refused) {
    outcome = run_pravel(folder, "--run " + name);
    EXPECT_EQ(outcome.status, 2) << name;
    EXPECT_EQ(outcome.output, said);
  }
}

TEST(RunSequence, TheAer320RunsOnItsOwnRegistersAndRefusesTheAer640s) {
  const fs::path folder = fresh("aer320");
  std::ofstream(folder / "own.json")
      << R"({"steps": [{"set": "THR_ON", "value": 650}, {"measure": 0.3},
                       {"expect": "on_rate_mean", "min": 1, "max": 1e9}]})";
  std::ofstream(folder / "other.json") << R"({"steps": [{"set": "VTH_ON", "value": 2000}]})";
  Outcome outcome = run_pravel(folder, "--sensor 320x240 --run own.json");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.rfind("Sequence own: 3 steps on Zelvar Labs AER-320 sensor board "
                                 "(simulated) SIM-0320 1.0.3\n[1/3] set THR_ON 650: done\n",
                                 0),
            0u)
      << outcome.output;
  outcome = run_pravel(folder, "--sensor 320x240 --run other.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output,
            "Refused: Step 1: the board has no register, DAC or signal named VTH_ON; nothing was "
            "run.\n");
  // The default board is still the AER-640.
  outcome = run_pravel(folder, "--run own.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output,
            "Refused: Step 1: the board has no register, DAC or signal named THR_ON; nothing was "
            "run.\n");
}

// A report's columns are the board's: its ADC channels in its order and its
// registers, each with its unit.
TEST(RunSequence, AReportsColumnsAreTheBoardsAdcChannelsAndRegistersWithTheirUnits) {
  const fs::path folder = fresh("report_columns");
  std::ofstream(folder / "warm.json") << R"({"steps": [{"measure": 0.3},
                       {"expect": "temperature_mean", "min": 15, "max": 80}]})";
  std::ofstream(folder / "vddio.json")
      << R"({"steps": [{"measure": 0.3}, {"expect": "vddio_mean", "min": 3, "max": 4}]})";
  const auto header_of = [&](const std::string& report) {
    const std::string csv = contents(folder / report);
    const auto at = csv.find("\nstep,");
    return at == std::string::npos ? csv : csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
  };
  const std::string measured =
      "step,kind,parameter,value,on_rate_mean_hz,on_rate_std_hz,"
      "off_rate_mean_hz,off_rate_std_hz,";
  const std::string verdict = ",expect,min,max,measured,unit,result,note,design,mode,CTRL,";
  Outcome outcome = run_pravel(folder, "--sensor 320x240 --run warm.json --report aer320.csv");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("[2/2] expect temperature_mean in 15..80 \u00b0C: pass ("),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(header_of("aer320.csv"),
            measured + "vdd_mean (V),temperature_mean (\u00b0C)" + verdict +
                "FIFO_THRESHOLD (events),ROI_X0 (px),ROI_Y0 (px),CHIP_ID,PR_BIAS (mV),THR_ON (mV),"
                "THR_OFF (mV),REFRACTORY (\u00b5s),EN_AER,RST_N");
  // The AER-320 has no VDDIO: refused before anything runs.
  outcome = run_pravel(folder, "--sensor 320x240 --run vddio.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output,
            "Refused: Step 2: no measurement is named vddio_mean; nothing was run.\n");
  // The default board keeps its four channels.
  outcome = run_pravel(folder, "--run warm.json --report aer640.csv");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(header_of("aer640.csv"),
            measured +
                "vdd_mean (V),vddio_mean (V),temperature_mean (\u00b0C),ibias_mean (\u00b5A)" +
                verdict +
                "FIFO_THRESHOLD (events),TIMESTAMP_DIV (clock cycles),ROI_X0 (px),ROI_Y0 (px),"
                "VBIAS_PR (counts),VBIAS_REF (counts),VTH_ON (counts),VTH_OFF (counts),"
                "IBIAS (counts),EN_AER,RST_N,TEST_MODE,BIAS_GAIN");
}

TEST(RunSequence, ARefusedRunLeavesNothingBehindAndAMissingBitstreamNamesTheSample) {
  const fs::path folder = fresh("refused_run");
  const Outcome missing = run_pravel(folder, "--run nosuch.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.output,
            "Refused: Cannot read the sequence nosuch.json: no such file; nothing was run.\n");
  EXPECT_TRUE(fs::is_empty(folder)) << "a refused run made logs/, reports/ or tmp/";
  // A bitstream that is not there: the refusal says how to make one.
  write_text(folder / "s.json", R"({"steps": [{"program": "bits/none.bit"}, {"measure": 0.2}]})");
  const Outcome no_bitstream = run_pravel(folder, "--run s.json");
  EXPECT_EQ(no_bitstream.status, 2);
  const std::string bitstream = (folder / "bits/none.bit").string();
  EXPECT_EQ(no_bitstream.output, "Refused: Step 1: the bitstream " + bitstream +
                                     " does not exist; pravel --sample-bitstream " + bitstream +
                                     " writes a sample one there; nothing was run.\n");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"s.json"});
  // Done as it says, the sequence runs.
  ASSERT_EQ(run_pravel(folder, "--sample-bitstream " + bitstream).status, 0);
  const Outcome ran = run_pravel(folder, "--run s.json");
  EXPECT_EQ(ran.status, 0) << ran.output;
  // Its report, and its test record in the bench's results file.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"bits", "reports", "results.db", "s.json"}))
      << "a run makes only what it writes";
}

TEST(RunSequence, TheReportsPlaceIsCheckedBeforeTheRunStarts) {
  const fs::path folder = fresh("report_place");
  std::ofstream(folder / "slow.json") << R"({"steps": [{"wait": 30}]})";
  const std::pair<std::string, std::string> refused[] = {
      {"no/such/folder.csv", "the folder of the report no/such/folder.csv does not exist"},
      {".", "the report . is a folder"},
      {"slow.json", "the report slow.json is the sequence itself"},
  };
  for (const auto& [report, said] : refused) {
    const Outcome outcome = run_pravel(folder, "--run slow.json --report " + report);
    EXPECT_EQ(outcome.status, 2) << report;
    EXPECT_EQ(outcome.output, "Refused: " + said + "; nothing was run.\n");
  }
  EXPECT_EQ(fs::file_size(folder / "slow.json"), 25u) << "the sequence was overwritten";
}

TEST(Export, ARecordingBecomesHdf5WithoutADisplay) {
  const fs::path folder = examples();
  ASSERT_EQ(run_pravel(folder, "--run sequences/smoke_test.json").status, 0);
  const fs::path recording = fs::directory_iterator(folder / "recordings")->path();
  const Outcome outcome = run_pravel(folder, "--export '" + recording.string() + "' out.h5");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.rfind("Exported ", 0), 0u) << outcome.output;
  EXPECT_GT(fs::file_size(folder / "out.h5"), 100000u);
  EXPECT_EQ(run_pravel(folder, "--export missing.raw out.h5").output,
            "Cannot open the recording missing.raw: no such file.\n");
}

// A recording of `count` events 2 us apart, one in seven beyond the
// sensor's 640 columns.
void write_recording(const fs::path& path, std::size_t count) {
  using namespace Zelvar_Core::bench;
  std::vector<Event> events;
  for (std::size_t i = 0; i < count; ++i)
    events.push_back({static_cast<std::int64_t>(i) * 2 + 1000,
                      static_cast<std::uint16_t>(i % 7 == 0 ? 650 : i % 640),
                      static_cast<std::uint16_t>(i % 480), static_cast<std::uint8_t>(i % 2)});
  std::vector<std::uint32_t> words;
  evt2::Encoder().encode(events.data(), events.size(), words);
  std::ofstream out(path, std::ios::binary);
  out << evt2::header_text("2026-12-08 12:00:00", {{"design", "aer640_test"}});
  out.write(reinterpret_cast<const char*>(words.data()),
            static_cast<std::streamsize>(words.size() * 4));
}

TEST(Export, NeverOntoItsRecordingByAnyNameNorOverAnExistingFile) {
  const fs::path folder = fresh("export_onto");
  write_recording(folder / "rec.raw", 300000);
  const std::string recording = contents(folder / "rec.raw");
  fs::create_hard_link(folder / "rec.raw", folder / "hard.raw");
  fs::create_symlink("rec.raw", folder / "soft.h5");
  for (const std::string out : {"rec.raw", "./rec.raw", "hard.raw", "soft.h5"}) {
    const Outcome outcome = run_pravel(folder, "--export rec.raw " + out);
    EXPECT_EQ(outcome.status, 1) << out;
    EXPECT_EQ(outcome.output, "Cannot export rec.raw to " + out + ": they are the same file.\n");
  }
  EXPECT_TRUE(contents(folder / "rec.raw") == recording) << "the recording changed";

  std::ofstream(folder / "old.h5") << "an earlier export";
  Outcome outcome = run_pravel(folder, "--export rec.raw old.h5");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "old.h5 exists; choose another name for the export, or give --overwrite to replace "
            "it.\n");
  EXPECT_EQ(contents(folder / "old.h5"), "an earlier export");

  // A complete export, with what the export itself read: the events beyond
  // the sensor are in it.
  outcome = run_pravel(folder, "--export rec.raw new.h5");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.rfind("Note: rec.raw: 42,858 events outside the sensor's 640 x 480, "
                                 "kept in the export.\nExported 300000 events from rec.raw to "
                                 "new.h5 in ",
                                 0),
            0u)
      << outcome.output;
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"hard.raw", "new.h5", "old.h5", "rec.raw", "soft.h5"}));
}

TEST(Export, AFullDiskAtTheFirstWriteOrAtTheCloseLeavesNoFileAndSaysWhy) {
  const fs::path folder = fresh("export_full");
  write_recording(folder / "big.raw", 300000);   // its chunks are written while it is read
  write_recording(folder / "small.raw", 20000);  // all written when the file closes
  // The shell ignores SIGXFSZ (pravel inherits that) and limits the size
  // files may grow to, in blocks of 512 bytes: a disk that is full there.
  for (const auto& [recording, blocks] :
       {std::pair<std::string, int>{"big.raw", 0}, {"small.raw", 0}, {"small.raw", 64}}) {
    SCOPED_TRACE(recording + " with room for " + std::to_string(blocks) + " blocks");
    const Outcome outcome = run_pravel(folder, "--export " + recording + " out.h5",
                                       "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + ";");
    EXPECT_EQ(outcome.status, 1) << "not a clean failure: " << outcome.output;
    EXPECT_EQ(outcome.output, "Cannot write the export out.h5: File too large.\n");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"big.raw", "small.raw"}));
  }
  // The same, on a real filesystem that fills up, where this machine lets
  // the test mount one of its own.
  if (run_shell("unshare -m true 2>/dev/null").status != 0)
    GTEST_SKIP() << "no mount namespace here: the size limit above stands for a full disk";
  fs::create_directories(folder / "small_disk");
  const Outcome outcome =
      run_shell("cd '" + folder.string() +
                "' && unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs small_disk || exit 99; "
                "env -u DISPLAY \"$0\" --export big.raw small_disk/out.h5; echo status $?; "
                "ls -A small_disk' '" +
                PRAVEL_PATH + "' 2>&1 </dev/null");
  if (outcome.status == 99) GTEST_SKIP() << "tmpfs cannot be mounted here";
  EXPECT_EQ(outcome.output,
            "Cannot write the export small_disk/out.h5: No space left on device.\nstatus 1\n");
}

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(Export, WhatIsNotARecordingIsRefusedAsSuch) {
  const fs::path folder = fresh("export_not");
  write_recording(folder / "rec.raw", 20000);
  ASSERT_EQ(run_pravel(folder, "--export rec.raw made.h5").status, 0);
  // An HDF5 file: which check it fails depends on where its bytes fall.
  Outcome outcome = run_pravel(folder, "--export made.h5 again.h5");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.output,
              AllOf(StartsWith("made.h5 is not an EVT 2.0 recording: it has no header and "),
                    AnyOf(EndsWith(" no time word in its first 4,096 words.\n"),
                          EndsWith(" of its first 4,096 words are of types EVT 2.0 does not "
                                   "define.\n"))));
  std::ofstream(folder / "note.txt") << "two word";
  outcome = run_pravel(folder, "--export note.txt again.h5");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "note.txt is not an EVT 2.0 recording: it has no header and no time word in its 2 "
            "words.\n");
  EXPECT_FALSE(fs::exists(folder / "again.h5"));
}

}  // namespace

namespace {

TEST(Desktop, FromTheMenuTheBenchWorksInItsOwnDataFolder) {
  const fs::path home = fresh("home");
  const std::string command = "cd / && env -u DISPLAY -u XDG_DATA_HOME HOME='" + home.string() +
                              "' '" + PRAVEL_PATH +
                              "' --desktop --sample-bitstream bits/sample.bit 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(home / ".local/share/pravel/bits/sample.bit"));
  const fs::path data = fresh("xdg");
  const std::string with_xdg = "cd / && env -u DISPLAY XDG_DATA_HOME='" + data.string() + "' '" +
                               PRAVEL_PATH + "' --desktop --sample-bitstream bits/sample.bit 2>&1";
  ASSERT_EQ(std::system(with_xdg.c_str()), 0);
  EXPECT_TRUE(fs::exists(data / "pravel/bits/sample.bit"));
  EXPECT_EQ(run_pravel(home, "--version").output, "pravel 2.0.0 (Zelvar_Core 2.0.0)\n");
}

}  // namespace

namespace {

using Zelvar_Core::testing_support::BoardServerProcess;

TEST(BoardServerRun, ASequenceRunsOnTheServedBoardAndItsReportNamesTheBoardsAddress) {
  const fs::path folder = fresh("remote_run");
  fs::copy(SEQUENCES_DIR, folder / "sequences", fs::copy_options::recursive);
  BoardServerProcess server(folder);
  ASSERT_FALSE(server.address.empty());
  const Outcome outcome =
      run_pravel(folder, "--board " + server.address + " --run sequences/smoke_test.json");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("[1/5] program " +
                                (folder / "sequences/bits/aer640_sample.bit").string() +
                                ": done: the board holds aer640_sample"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("2 of 2 expectations held"), std::string::npos);
  EXPECT_NE(outcome.output.find("SIM-0001 1.4.2 at " + server.address), std::string::npos);
}

TEST(BoardServerRun, OverTlsTheRunNeedsTheCaThatSignedTheServersCertificate) {
  const fs::path folder = fresh("remote_tls");
  const Zelvar_Core::testing_support::TestCertificates tls(folder / "tls");
  write_text(folder / "s.json", R"({"steps": [{"set": "VTH_ON", "value": 2500}]})");
  BoardServerProcess server(
      folder, {"--tls-cert", tls.path("server.pem"), "--tls-key", tls.path("server.key")});
  ASSERT_FALSE(server.address.empty()) << server.printed();
  EXPECT_NE(server.printed().find(server.address + " over TLS"), std::string::npos);
  Outcome outcome = run_pravel(
      folder, "--board " + server.address + " --tls-ca " + tls.path("ca.pem") + " --run s.json");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  outcome = run_pravel(folder, "--board " + server.address + " --run s.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output,
            "Refused: No board server answers at " + server.address + "; nothing was run.\n");
  outcome = run_pravel(folder, "--board " + server.address + " --tls-ca " +
                                   tls.path("other-ca.pem") + " --run s.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "Refused: The board server at " + server.address +
                                " is refused: its TLS certificate is not signed by the CA given "
                                "with --tls-ca; nothing was run.\n");
}

// The libraries the dynamic loader started in a run (LD_DEBUG's "calling
// init" lines), by file name.
std::vector<std::string> libraries_started(const std::string& output) {
  std::vector<std::string> started;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (const auto at = line.find("calling init: "); at != std::string::npos)
      started.push_back(fs::path(line.substr(at + 14)).filename().string());
  return started;
}

bool any_of_protocol(const std::vector<std::string>& libraries) {
  return std::any_of(libraries.begin(), libraries.end(), [](const std::string& name) {
    return name.find("grpc") != std::string::npos || name.find("protobuf") != std::string::npos;
  });
}

TEST(BoardServerRun, TheProtocolsLibrariesAreLoadedOnlyForABoardServer) {
  const fs::path folder = fresh("remote_libraries");
  fs::copy(SEQUENCES_DIR, folder / "sequences", fs::copy_options::recursive);
  const Outcome built_in = run_pravel(folder, "--run sequences/smoke_test.json", "LD_DEBUG=libs");
  EXPECT_EQ(built_in.status, 0) << built_in.output;
  const auto on_built_in = libraries_started(built_in.output);
  ASSERT_FALSE(on_built_in.empty()) << "no library seen starting";
  EXPECT_FALSE(any_of_protocol(on_built_in)) << ::testing::PrintToString(on_built_in);

  BoardServerProcess server(folder);
  ASSERT_FALSE(server.address.empty());
  const Outcome served = run_pravel(
      folder, "--board " + server.address + " --run sequences/smoke_test.json", "LD_DEBUG=libs");
  EXPECT_EQ(served.status, 0) << served.output;
  const auto on_served = libraries_started(served.output);
  EXPECT_TRUE(any_of_protocol(on_served)) << ::testing::PrintToString(on_served);
  EXPECT_NE(std::find(on_served.begin(), on_served.end(), "pravel_remote_board.so"),
            on_served.end());
}

bool any_of_hdf5(const std::vector<std::string>& libraries) {
  return std::any_of(libraries.begin(), libraries.end(),
                     [](const std::string& name) { return name.rfind("libhdf5", 0) == 0; });
}

TEST(Export, TheHdf5LibraryIsLoadedOnlyToExport) {
  const fs::path folder = fresh("export_libraries");
  write_recording(folder / "rec.raw", 1000);
  const Outcome started = run_pravel(folder, "--version", "LD_DEBUG=libs");
  EXPECT_EQ(started.status, 0) << started.output;
  const auto at_start = libraries_started(started.output);
  ASSERT_FALSE(at_start.empty()) << "no library seen starting";
  EXPECT_FALSE(any_of_hdf5(at_start)) << ::testing::PrintToString(at_start);

  const Outcome exported = run_pravel(folder, "--export rec.raw out.h5", "LD_DEBUG=libs");
  EXPECT_EQ(exported.status, 0) << exported.output;
  const auto exporting = libraries_started(exported.output);
  EXPECT_TRUE(any_of_hdf5(exporting)) << ::testing::PrintToString(exporting);
  EXPECT_NE(std::find(exporting.begin(), exporting.end(), "pravel_hdf5_export.so"),
            exporting.end());
  EXPECT_TRUE(fs::exists(folder / "out.h5"));
}

TEST(BoardServerRun, AServerKilledMidRunEndsTheRunAtItsStepWithTheRecordingWhole) {
  const fs::path folder = fresh("remote_killed");
  write_text(folder / "long.json",
             R"({"name": "long", "steps": [{"record": 5}, {"measure": 0.5}]})");
  BoardServerProcess server(folder);
  ASSERT_FALSE(server.address.empty());
  const std::string address = server.address;
  Outcome outcome;
  std::thread run([&] { outcome = run_pravel(folder, "--board " + address + " --run long.json"); });
  // The server is killed once the recording holds events.
  const bool recording = Zelvar_Core::testing_support::eventually(
      [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder / "recordings", ignored))
          if (entry.file_size(ignored) > 256 * 1024) return true;
        return false;
      },
      std::chrono::seconds(30));
  server.kill();
  run.join();
  ASSERT_TRUE(recording) << "no recording grew: " << outcome.output;
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("ended at step 1 (record 5 s): the board server at " +
                                server.address + " stopped answering"),
            std::string::npos)
      << outcome.output;
  std::vector<fs::path> recordings;
  for (const auto& entry : fs::directory_iterator(folder / "recordings"))
    recordings.push_back(entry.path());
  ASSERT_EQ(recordings.size(), 1u);
  const Outcome exported = run_pravel(folder, "--export '" + recordings[0].string() + "' whole.h5");
  EXPECT_EQ(exported.status, 0) << exported.output;
  EXPECT_NE(exported.output.find("Exported "), std::string::npos) << exported.output;
}

// The one recording in `folder`/recordings, once it holds more than `bytes`.
fs::path recording_past(const fs::path& folder, std::uintmax_t bytes) {
  fs::path found;
  Zelvar_Core::testing_support::eventually(
      [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "recordings", error))
          if (fs::file_size(entry.path(), error) > bytes) found = entry.path();
        return !found.empty();
      },
      std::chrono::seconds(20));
  return found;
}

TEST(BoardServerRun, AServerGoneAtARecordStepNamesWhatTheRecordingKeptOnTheConsoleAndInTheReport) {
  const fs::path folder = fresh("remote_cut");
  write_text(folder / "long.json",
             R"({"name": "long", "steps": [{"record": 60}, {"measure": 0.5}]})");
  BoardServerProcess server(folder);
  ASSERT_FALSE(server.address.empty());
  Outcome outcome;
  std::thread run([&] {
    outcome = run_pravel(folder, "--board " + server.address + " --run long.json --report r.csv");
  });
  // The server dies once the recording holds events: the step is cut short.
  const fs::path recording = recording_past(folder, 256 << 10);
  server.kill();
  run.join();
  ASSERT_FALSE(recording.empty()) << outcome.output;
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  // The kept file as the export reads it: its events, all of them.
  const Outcome exported = run_pravel(folder, "--export '" + recording.string() + "' whole.h5");
  ASSERT_EQ(exported.status, 0) << exported.output;
  const std::string events = exported.output.substr(9, exported.output.find(" events") - 9);
  const std::string kept = "the recording so far is kept: " + recording.string() + " (";
  const std::string ended = "ended at step 1 (record 60 s): the board server at " + server.address +
                            " stopped answering; " + kept;
  const std::string console = "Sequence long: " + ended;
  const auto line_at = outcome.output.find(console);
  ASSERT_NE(line_at, std::string::npos) << outcome.output;
  const std::string line =
      outcome.output.substr(line_at, outcome.output.find('\n', line_at) - line_at);
  // Exported events are counted plainly; the sentence groups their digits.
  std::string grouped = events;
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3) grouped.insert(at, ",");
  EXPECT_THAT(line, ::testing::ContainsRegex(" [KM]iB, " + grouped + " events\\), readable$"))
      << line;
  // The report says the same: in its result and in the record step's row.
  const std::string report = contents(folder / "r.csv");
  EXPECT_NE(report.find("# result " + line.substr(std::string("Sequence long: ").size()) + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n1,record,"), std::string::npos) << report;
  EXPECT_NE(report.find("cut short: " + kept), std::string::npos) << report;
}

TEST(BoardServerRun, NoServerOrAWrongTokenIsRefusedInOneSentenceAndNothingRuns) {
  const fs::path folder = fresh("remote_refused");
  write_text(folder / "s.json", R"({"name": "s", "steps": [{"measure": 0.2}]})");
  Outcome outcome = run_pravel(folder, "--board 127.0.0.1:1 --run s.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "Refused: No board server answers at 127.0.0.1:1; nothing was run.\n");
  // The window on a board nobody serves does not open, and says why.
  const fs::path window_folder = fresh("remote_refused_window");
  outcome = run_pravel(window_folder, "--board 127.0.0.1:1");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "pravel: No board server answers at 127.0.0.1:1.\n");
  EXPECT_TRUE(fs::is_empty(window_folder)) << "the bench was set up for a board nobody serves";
  {
    // A port that takes the connection and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    outcome = run_pravel(folder, "--board " + where + " --run s.json");
    ::close(silent);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.output,
              "Refused: No board server answers at " + where + "; nothing was run.\n");
  }
  write_text(folder / "token", "right\n");
  write_text(folder / "wrong", "wrong\n");
  for (const char* secret : {"token", "wrong"})  // only their owner may read them
    fs::permissions(folder / secret, fs::perms::owner_read | fs::perms::owner_write);
  BoardServerProcess server(folder, {"--token-file", "token"});
  ASSERT_FALSE(server.address.empty());
  outcome = run_pravel(folder, "--board " + server.address + " --token-file wrong --run s.json");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "Refused: The board at " + server.address +
                                ": The board refuses the call: wrong or missing token; nothing "
                                "was run.\n");
  outcome = run_pravel(folder, "--board " + server.address + " --token-file token --run s.json");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// ---- test records of runs -----------------------------------------------------------------

namespace results = Zelvar_Core::bench::results;

TEST(CommandLine, TheOptionsOfTestRecordsAreCheckedBeforeAnythingIsMade) {
  const fs::path lists = fresh("board_lists");
  write_text(lists / "bad.txt", "# the lab's boards\n127.0.0.1:50551\n\nnowhere  # no port\n");
  write_text(lists / "none.txt", "# every board is away\n\n");
  const fs::path folder = fresh("record_refusals");
  const std::string bad = (lists / "bad.txt").string(), none = (lists / "none.txt").string();
  const std::pair<std::string, std::string> cases[] = {
      {"--measure 5 --operator ada", "--operator goes with --run or the bench's window"},
      {"--station s1 --export a b", "--station goes with --run or the bench's window"},
      {"--results-export r.csv --operator ada", "--operator goes with --run or the bench's window"},
      {"--dut chip-1 --sample-bitstream b.bit", "--dut goes with --run or the bench's window"},
      {"--outcome PASS", "--outcome goes with --results-export"},
      {"--run s.json --operator ''", "--operator: an empty text is not the operator's name"},
      {"--run s.json --dut " + std::string(201, 'x'),
       "--dut: the device's id is longer than 200 bytes"},
      {"--run s.json --station \"$(printf 'a\\tb')\"",
       "--station: the station's name holds a control character"},
      {"--run s.json --results mysql://db/lab",
       "--results: \"mysql://db/lab\" is not a database address: give "
       "postgresql://HOST/DATABASE"},
      {"--measure 5 --results postgresql://db/lab",
       "--results goes with --run, --results-export or the bench's window"},
      {"--board 127.0.0.1:1 --board 127.0.0.1:2",
       "several boards go with --run: the window works on one board"},
      {"--run s.json --board 127.0.0.1:1 --board 127.0.0.1:1",
       "the board 127.0.0.1:1 is given twice: give each board once"},
      {"--run s.json --boards " + bad,
       "--boards " + bad + ": line 4: nowhere is not an address with a port (HOST:PORT)"},
      {"--run s.json --boards " + none, "--boards " + none + ": it names no board"},
      {"--boards " + none, "--boards goes with --run"},
      {"--results-export",
       "--results-export needs the CSV file to write: --results-export FILE.csv"},
      {"--results-export r.csv --outcome maybe",
       "--outcome: \"maybe\" is no outcome: give PASS, FAIL, ERROR, ABORTED or INCOMPLETE"},
      {"--results-export r.csv --from 2026-02-30",
       "--from: \"2026-02-30\" is not a time: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], in UTC"},
      {"--results-export r.csv --to 2026-12-09T25:00",
       "--to: \"2026-12-09T25:00\" is not a time: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], in "
       "UTC"},
      {"--results-export r.csv --from 2026-12-09 --to 2026-12-01", "--from must be before --to"},
      {"--results-export r.csv --run s.json",
       "--run and --results-export cannot be given together: choose one"},
      {"--results-export r.csv --board 127.0.0.1:1", "--board does not go with --results-export"},
  };
  for (const auto& [arguments, said] : cases) {
    const Outcome outcome = run_pravel(folder, arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_EQ(outcome.output, "pravel: " + said + ". See pravel --help.\n") << arguments;
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "a refused command line left files behind";
}

// The bench's results file in `folder`, as a script would open it.
std::unique_ptr<results::RecordStore> results_in(const fs::path& folder) {
  return results::open_sqlite_store((folder / "results.db").string());
}

TEST(RunRecords, ARunTakesTheBenchsSettingsWithTheCommandLinesInTheirPlace) {
  const fs::path folder = examples();
  write_text(folder / "quick.json", R"({"name": "quick", "steps": [{"wait": 0}]})");
  fs::create_directories(folder / "tmp");
  write_text(folder / "tmp" / ".Pravel_settings.json",
             R"({"operator": "Grace", "station": "bench-7", "dut": "chip-11", "results": ""})");
  const Outcome run = run_pravel(folder, "--run quick.json --report quick.csv --operator Ada");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto store = results_in(folder);
  const auto runs = store->list({});
  ASSERT_EQ(runs.size(), 1u);
  const results::TestRecord r = *store->load(runs[0].run_id);
  EXPECT_EQ(r.operator_name, "Ada");
  EXPECT_EQ(r.station, "bench-7");
  EXPECT_EQ(r.dut, "chip-11");
}

TEST(RunRecords, ARunKeepsItsWholeRecordAndTheRunsAreExportedByTheirFilters) {
  const fs::path folder = examples();
  write_text(folder / "fails.json",
             R"({"name": "fails", "steps": [{"measure": 0.3},
                 {"expect": "on_rate_mean", "min": 0, "max": 1}]})");
  const Outcome passed = run_pravel(
      folder,
      "--run sequences/smoke_test.json --report smoke.csv --operator 'Ada L' --dut chip-7 "
      "--station bench-3");
  ASSERT_EQ(passed.status, 0) << passed.output;
  const Outcome failed = run_pravel(folder, "--run fails.json --report fails.csv --dut chip-8");
  ASSERT_EQ(failed.status, 1) << failed.output;

  const auto store = results_in(folder);
  const auto runs = store->list({});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(passed.output.find("Test record " + runs[1].run_id + " (PASS) kept in " +
                               (folder / "results.db").string() + "\n"),
            std::string::npos)
      << passed.output;
  const results::TestRecord r = *store->load(runs[1].run_id);
  EXPECT_EQ(r.kind, "sequence");
  EXPECT_EQ(r.outcome, results::Outcome::Pass);
  EXPECT_EQ(r.operator_name, "Ada L");
  EXPECT_EQ(r.station, "bench-3");
  EXPECT_EQ(r.dut, "chip-7");                    // the AER-640 gives no chip id
  EXPECT_EQ(r.design, "aer640_stream (flash)");  // before the program step
  const fs::path sequence = folder / "sequences/smoke_test.json";
  EXPECT_EQ(r.sequence_path, sequence.string());
  EXPECT_EQ(r.sequence_sha256, results::sha256_of_file(sequence.string()));
  EXPECT_EQ(r.bench_version, std::string(Zelvar_Core::kVersion));
  EXPECT_NE(r.board_identity.find("(simulated)"), std::string::npos) << r.board_identity;
  EXPECT_FALSE(r.board_serial.empty());
  EXPECT_FALSE(r.settings_before.empty());
  ASSERT_EQ(r.steps.size(), 5u);
  for (const auto& step : r.steps) EXPECT_EQ(step.outcome, results::Outcome::Pass) << step.what;
  EXPECT_EQ(r.steps[0].what.rfind("program ", 0), 0u) << r.steps[0].what;
  EXPECT_LE(r.started, r.steps[0].started);
  EXPECT_LE(r.steps[4].ended, r.ended);
  const auto limited = std::find_if(r.measurements.begin(), r.measurements.end(),
                                    [](const auto& m) { return m.name == "vdd_mean"; });
  ASSERT_NE(limited, r.measurements.end());
  EXPECT_EQ(limited->unit, "V");
  EXPECT_EQ(limited->low, 1.71);
  EXPECT_EQ(limited->high, 1.89);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].role, "report");
  EXPECT_EQ(r.files[0].path, (folder / "smoke.csv").string());
  EXPECT_EQ(r.files[1].role, "recording");
  for (const auto& file : r.files) {
    EXPECT_EQ(file.size, fs::file_size(file.path)) << file.path;
    EXPECT_EQ(file.sha256, results::sha256_of_file(file.path)) << file.path;
  }
  const results::TestRecord f = *store->load(runs[0].run_id);
  EXPECT_EQ(f.outcome, results::Outcome::Fail);
  EXPECT_EQ(f.ended_because.rfind("step 2 (expect on_rate_mean in 0..1 events/s: FAIL (", 0), 0u)
      << f.ended_because;

  // From a script: the runs of one chip, or of one outcome.
  const Outcome one = run_pravel(folder, "--results-export chip7.csv --dut chip-7");
  EXPECT_EQ(one.status, 0) << one.output;
  EXPECT_NE(one.output.find("Exported 1 run ("), std::string::npos) << one.output;
  const std::string csv = contents(folder / "chip7.csv");
  EXPECT_NE(csv.find(runs[1].run_id), std::string::npos);
  EXPECT_EQ(csv.find(runs[0].run_id), std::string::npos);
  const Outcome fails = run_pravel(folder, "--results-export fails_only.csv --outcome fail");
  EXPECT_EQ(fails.status, 0) << fails.output;
  EXPECT_NE(contents(folder / "fails_only.csv").find(runs[0].run_id), std::string::npos);
  EXPECT_EQ(contents(folder / "fails_only.csv").find(runs[1].run_id), std::string::npos);
}

// pravel started in `folder` with `arguments`, its output in `folder`/pravel.out.
pid_t start_pravel(const fs::path& folder, const std::vector<std::string>& arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<std::string> all = {PRAVEL_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (std::freopen("pravel.out", "w", stdout) == nullptr) ::_exit(127);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::unsetenv("DISPLAY");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST(RunRecords, ARunKilledAtAnyStepLeavesOneIncompleteRecordOfTheStepsItCompleted) {
  const std::vector<std::string> steps = {
      R"({"program": "sequences/bits/aer640_sample.bit"})", R"({"set": "VTH_ON", "value": 2300})",
      R"({"measure": 1.0})", R"({"expect": "on_rate_mean", "min": 1, "max": 1e12})",
      R"({"capture": true})"};
  for (std::size_t completed = 0; completed <= steps.size(); ++completed) {
    SCOPED_TRACE("killed after " + std::to_string(completed) + " steps");
    const fs::path folder = examples();
    // The steps, then one that waits until the test has killed the run.
    std::string sequence = R"({"name": "killed", "steps": [)";
    for (std::size_t i = 0; i < completed; ++i) sequence += steps[i] + ", ";
    write_text(folder / "killed.json", sequence + R"({"wait": 86400}]})");
    const pid_t pravel = start_pravel(folder, {"--run", "killed.json", "--dut", "chip-9"});
    ASSERT_GT(pravel, 0);
    // Killed once the record holds the steps completed, as the run waits.
    const bool kept = Zelvar_Core::testing_support::eventually(
        [&] {
          if (!fs::exists(folder / "results.db")) return false;
          try {
            const auto runs = results_in(folder)->list({});
            return runs.size() == 1 &&
                   results_in(folder)->load(runs[0].run_id)->steps.size() == completed;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(30));
    ::kill(pravel, SIGKILL);
    ::waitpid(pravel, nullptr, 0);
    ASSERT_TRUE(kept) << contents(folder / "pravel.out");

    const auto runs = results_in(folder)->list({});
    ASSERT_EQ(runs.size(), 1u);
    const results::TestRecord r = *results_in(folder)->load(runs[0].run_id);
    EXPECT_EQ(r.outcome, results::Outcome::Incomplete);
    EXPECT_EQ(r.dut, "chip-9");
    ASSERT_EQ(r.steps.size(), completed);
    for (std::size_t i = 0; i < completed; ++i) {
      EXPECT_EQ(r.steps[i].number, static_cast<int>(i + 1));
      EXPECT_EQ(r.steps[i].outcome, results::Outcome::Pass) << r.steps[i].what;
    }
    // The measure's values are there once it completed, with the expect's limits once that did.
    EXPECT_EQ(r.measurements.size(), completed >= 3 ? 9u : 0u);
    if (completed >= 4) {
      EXPECT_EQ(r.measurements[0].name, "on_rate_mean");
      EXPECT_EQ(r.measurements[0].low, 1.0);
    }
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(BoardServerRun, OneSequenceOnFourBoardsAtOnceKeepsFourRecordsAndOneLostServerEndsOnlyItsRun) {
  const fs::path folder = fresh("four_boards");
  write_text(folder / "four.json", R"({"name": "four", "steps": [
      {"set": "VTH_ON", "value": 2300}, {"measure": 0.3},
      {"expect": "on_rate_mean", "min": 1, "max": 1e12}, {"record": 5}, {"measure": 0.3}]})");
  std::vector<std::unique_ptr<BoardServerProcess>> servers;
  std::string boards;
  for (int i = 0; i < 4; ++i) {
    servers.push_back(
        std::make_unique<BoardServerProcess>(folder / ("server_" + std::to_string(i))));
    ASSERT_FALSE(servers.back()->address.empty());
    boards += " --board " + servers.back()->address;
  }
  const std::string lost = servers[3]->address;
  std::string lost_folder = lost;
  std::replace(lost_folder.begin(), lost_folder.end(), ':', '_');
  Outcome outcome;
  std::thread run([&] { outcome = run_pravel(folder, "--run four.json --dut chip-4" + boards); });
  // The last server is killed once its board's recording holds events.
  const bool recording = Zelvar_Core::testing_support::eventually(
      [&] {
        std::error_code ignored;
        for (const auto& entry :
             fs::directory_iterator(folder / "recordings" / lost_folder, ignored))
          if (entry.file_size(ignored) > 256 * 1024) return true;
        return false;
      },
      std::chrono::seconds(30));
  servers[3]->kill();
  run.join();
  ASSERT_TRUE(recording) << "no recording grew: " << outcome.output;
  EXPECT_EQ(outcome.status, 2) << outcome.output;

  const auto store = results_in(folder);
  const auto runs = store->list({});
  ASSERT_EQ(runs.size(), 4u) << outcome.output;
  int passed = 0;
  for (const auto& summary : runs) {
    const results::TestRecord r = *store->load(summary.run_id);
    if (r.board_identity.find(" at " + lost) != std::string::npos) {
      EXPECT_EQ(r.outcome, results::Outcome::Error);
      EXPECT_EQ(r.ended_because.rfind("ended at step 4 (record 5 s): the board server at " + lost +
                                          " stopped answering",
                                      0),
                0u)
          << r.ended_because;
      ASSERT_EQ(r.steps.size(), 4u);
      EXPECT_EQ(r.steps[3].outcome, results::Outcome::Error);
      continue;
    }
    ++passed;
    EXPECT_EQ(r.outcome, results::Outcome::Pass) << r.board_identity << ": " << r.ended_because;
    EXPECT_EQ(r.steps.size(), 5u);
    ASSERT_EQ(r.files.size(), 2u) << r.board_identity;
    EXPECT_EQ(r.files[0].role, "report");
    EXPECT_EQ(r.files[1].role, "recording");
    // Each board its own report and recordings.
    const std::string address = r.board_identity.substr(r.board_identity.find(" at ") + 4);
    std::string own = address;
    std::replace(own.begin(), own.end(), ':', '_');
    EXPECT_NE(r.files[0].path.find("four_" + own + "_"), std::string::npos) << r.files[0].path;
    EXPECT_EQ(fs::path(r.files[1].path).parent_path(), folder / "recordings" / own);
  }
  EXPECT_EQ(passed, 3);
  // The table: a row for each board, in the order given.
  const auto table = outcome.output.find("BOARD");
  ASSERT_NE(table, std::string::npos) << outcome.output;
  std::istringstream rows(outcome.output.substr(table));
  std::string header, row;
  std::getline(rows, header);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(std::getline(rows, row)) << outcome.output;
    EXPECT_EQ(row.rfind(servers[static_cast<std::size_t>(i)]->address, 0), 0u) << row;
    EXPECT_NE(row.find(i == 3 ? "  ERROR  " : "  PASS   "), std::string::npos) << row;
    EXPECT_NE(row.find("chip-4"), std::string::npos) << row;
  }
  EXPECT_NE(row.find("the board server at " + lost + " stopped answering"), std::string::npos)
      << row;
}

// The build's pravel in `folder`/bin, with the build's libraries in
// `folder`/lib but its PostgreSQL module left out: a bench installed without it.
fs::path pravel_without_the_postgres_module(const fs::path& folder) {
  const fs::path built = PRAVEL_PATH;
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "lib");
  std::error_code linked;
  fs::create_hard_link(built, folder / "bin/pravel", linked);
  if (linked) fs::copy_file(built, folder / "bin/pravel");
  for (const auto& entry : fs::directory_iterator(built.parent_path() / ".." / "lib"))
    if (entry.path().filename() != "pravel_postgres_results.so")
      fs::create_symlink(entry.path(), folder / "lib" / entry.path().filename());
  return folder / "bin/pravel";
}

bool any_of_postgres(const std::vector<std::string>& libraries) {
  return std::any_of(libraries.begin(), libraries.end(), [](const std::string& name) {
    return name.rfind("libpq.", 0) == 0 || name == "pravel_postgres_results.so";
  });
}

TEST(RunRecords, PostgresqlsLibrariesAreLoadedOnlyForALabDatabase) {
  const fs::path folder = fresh("postgres_libraries");
  write_text(folder / "s.json", R"({"steps": [{"set": "VTH_ON", "value": 2500}]})");
  const Outcome local = run_pravel(folder, "--run s.json", "LD_DEBUG=libs");
  EXPECT_EQ(local.status, 0) << local.output;
  const auto on_local = libraries_started(local.output);
  ASSERT_FALSE(on_local.empty()) << "no library seen starting";
  EXPECT_FALSE(any_of_postgres(on_local)) << ::testing::PrintToString(on_local);
  EXPECT_EQ(results_in(folder)->list({}).size(), 1u);

  // A lab's database named: its module and libpq come with it, even while
  // the database does not answer.
  const Outcome shared =
      run_pravel(folder, "--run s.json --results postgresql://127.0.0.1:1/lab", "LD_DEBUG=libs");
  EXPECT_EQ(shared.status, 0) << shared.output;
  // The database does not answer: the run is told where it truly is.
  const auto kept = results_in(folder)->list({});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(shared.output.find("Test record " + kept[0].run_id + " (PASS) kept in " +
                               (folder / "results.db").string() +
                               ", waiting to be sent to postgresql://127.0.0.1:1/lab\n"),
            std::string::npos)
      << shared.output;
  const auto on_shared = libraries_started(shared.output);
  EXPECT_NE(std::find(on_shared.begin(), on_shared.end(), "pravel_postgres_results.so"),
            on_shared.end())
      << ::testing::PrintToString(on_shared);
  EXPECT_TRUE(std::any_of(on_shared.begin(), on_shared.end(), [](const std::string& name) {
    return name.rfind("libpq.", 0) == 0;
  })) << ::testing::PrintToString(on_shared);
}

TEST(RunRecords, WithoutThePostgresqlModuleTheRunSaysSoOnceAndItsRecordWaitsInTheFile) {
  const fs::path folder = fresh("postgres_missing");
  const fs::path pravel = pravel_without_the_postgres_module(folder / "install");
  write_text(folder / "s.json", R"({"steps": [{"set": "VTH_ON", "value": 2500}]})");
  const Outcome outcome = run_pravel(
      folder, "--run s.json --results postgresql://lab:pw-30@127.0.0.1:1/lab", "", pravel.string());
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  const std::string file = (folder / "results.db").string();
  const std::string sentence =
      "The results database postgresql://lab@127.0.0.1:1/lab cannot be "
      "opened: the PostgreSQL module is not installed; the runs wait in " +
      file + ".\n";
  const auto said = outcome.output.find(sentence);
  EXPECT_NE(said, std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(sentence, said + 1), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("does not answer"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("pw-30"), std::string::npos) << outcome.output;

  // The run is kept whole in the file, waiting for a bench that can send it.
  const auto store = results_in(folder);
  const auto runs = store->list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, results::Outcome::Pass);
  EXPECT_EQ(store->pending(), std::vector<std::string>{runs[0].run_id});
  EXPECT_NE(outcome.output.find("Test record " + runs[0].run_id + " (PASS) kept in " + file),
            std::string::npos)
      << outcome.output;
}

}  // namespace
