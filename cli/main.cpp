// korbalind-cli: the headless command line of the service tool.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/arguments.h"
#include "cli/compare_command.h"
#include "cli/console.h"
#include "cli/edit_command.h"
#include "cli/info_command.h"
#include "cli/jobs_command.h"
#include "cli/ports_command.h"
#include "cli/sample_command.h"
#include "cli/transfer_command.h"
#include "cli/verify_command.h"
#include "core/version.h"
#include "jobs/job_log.h"
#include "upload/upload_types.h"

namespace {

// A listing that did not reach its reader is no success: a full disk or a closed
// stdout behind a redirect must not exit 0 with nothing written.
int CheckedOutput(int exitCode) {
    // Flushing pushes the buffered text out now, so that a failed write sets the stream's error
    // state before the test below. Without it the failure could show up only while the program
    // exits, after the exit code had been chosen.
    std::cout.flush();
    if (std::cout) {
        return exitCode;
    }
    std::cerr << "korbalind-cli: the output could not be written out completely (standard "
                 "output was closed or is full)\n";
    // A command's own failure code is kept and only a success is turned into a failure: 0 becomes
    // 1, while 2 stays 2.
    return exitCode == 0 ? 1 : exitCode;
}

}  // namespace

// Runs in three stages: declare every command and bind its options to locals, parse the arguments
// into them, then call the one Run function whose command was named. CLI11 keeps references to the
// bound variables and writes them during the parse, so each of them has to be declared at this
// level, not in an inner block that ends before the parse.
int main(int argc, char** argv) {
    // A named object, so that it lives until main returns. An unnamed temporary would be destroyed
    // at the end of this statement, before anything is printed.
    const korbalind::cli::Utf8Console console;
    korbalind::cli::FailWritesPastFileSizeLimit();
    CLI::App app{
        "Korbalind service tool: write firmware images into receivers (download) and "
        "read flash partitions back (upload) over RS-232.",
        "korbalind-cli"};
    // Exactly one command must be given. The chain of parsed() tests at the end relies on this: at
    // most one of them can be true, so their order does not matter.
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every command");
    app.set_version_flag("--version", std::string("korbalind-cli ") + korbalind::kVersion);

    // The initial value of a bound variable is what the command sees when its option is absent, so
    // each flag starts as false here. The same holds for the locals of the commands below.
    std::string infoFile;
    bool infoJson = false;
    auto* info = app.add_subcommand("info", "Show the header and section stream of a .dld file");
    info->add_option("FILE", infoFile, "Download file")->required();
    info->add_flag("--json", infoJson, "Print one JSON object instead of lines");

    std::string compareA;
    std::string compareB;
    bool compareAll = false;
    bool compareJson = false;
    auto* compare = app.add_subcommand(
        "compare", "Compare two .dld files: header fields side by side, then section by section");
    compare->add_option("A", compareA, "First download file")->required();
    compare->add_option("B", compareB, "Second download file")->required();
    compare->add_flag("--all", compareAll, "Show every header field, not only those that differ");
    compare->add_flag("--json", compareJson, "Print one JSON object instead of lines");
    compare->footer(
        "Exit codes: 0 the same firmware (every section holds the same bytes; the headers "
        "may differ, and the output says in which fields); 1 different firmware; 2 a file "
        "cannot be read, is too short for a download header or is no download file");

    // Unlike the other commands, edit collects its field options in a list: each option given adds
    // an entry to edit.changes, and a field that is not named leaves no trace there. An empty list
    // therefore means that no change was asked for.
    korbalind::cli::EditOptions edit;
    auto* editCmd = app.add_subcommand(
        "edit", "Change header fields of a .dld file, with its total size and header CRC renewed");
    editCmd->add_option("FILE", edit.file, "Download file")->required();
    editCmd
        ->add_option("-o,--output", edit.out,
                     "Write the changed file to OUT and leave FILE as it is (default: FILE "
                     "is replaced, only once the new content is complete)")
        ->type_name("OUT");
    editCmd->add_flag("--force", edit.force, "Replace OUT if it exists");
    using korbalind::dld::EditableField;
    // One row per editable field: option name, field and help text. A new field needs a row and a
    // higher count. A count above the number of rows would leave a last row with null pointers,
    // from which the loop below would build its option, and one below it does not compile.
    const std::array<std::tuple<const char*, EditableField, const char*>, 7> kEditOptions{{
        {"--ident-flag", EditableField::IdentFlag, "Ident flag (byte 3): 0 or 1"},
        {"--manufacture-ident", EditableField::ManufactureIdent,
         "Manufacture ident: up to 15 printable ASCII characters"},
        {"--hardware-module", EditableField::HardwareModule,
         "Hardware module: up to 8 printable ASCII characters"},
        {"--hardware-version", EditableField::HardwareVersion,
         "Hardware version: up to 8 digits and full stops"},
        {"--software-module", EditableField::SoftwareModule,
         "Software module: up to 8 printable ASCII characters"},
        {"--software-version", EditableField::SoftwareVersion,
         "Software version: up to 8 digits and full stops"},
        {"--stb-sn", EditableField::StbSn,
         "STB SN: CHIP_HARDWARE-VERSION_CUSTOMER by their table names (sets header bytes 51 to "
         "53), e.g. STi7101_QZ-LARK-2S-VER1.0_MIRVANE"},
    }};
    for (const auto& [flag, field, help] : kEditOptions) {
        editCmd->add_option_function<std::string>(
            flag,
            [&edit, field = field](const std::string& text) {
                // This runs during the parse, long after the loop has ended, so the field is
                // copied into the closure while edit is reached by reference and must outlive the
                // parse. The text is stored as typed; whether it fits the field is not tested
                // here.
                edit.changes.push_back({field, text});
            },
            help);
    }
    editCmd->footer(
        "Exit codes: 0 written; 2 refused, FILE unchanged (a value that does not fit its "
        "field, no change asked for, a file that is not a download file or cannot be read "
        "or written)");

    std::string sampleFile;
    // These are the defaults of a bare "sample OUT": 3 sections and 4000 payload bytes in all,
    // made from seed 1. The section count is an int and not a byte, so that 300 arrives as 300 and
    // can be refused by the range check.
    int sampleSections = 3;
    std::size_t sampleBytes = 4000;
    std::uint64_t sampleSeed = 1;
    bool sampleForce = false;
    auto* sample = app.add_subcommand("sample", "Write a sample .dld file made in code");
    sample->add_option("OUT", sampleFile, "File to write")->required();
    // The range is what makes the later cast to an 8-bit number lossless. Without it 256 would
    // turn into 0 sections and 257 into 1.
    sample->add_option("--sections", sampleSections, "Number of sections (1 to 255)")
        ->check(CLI::Range(1, 255));
    sample->add_option("--bytes", sampleBytes, "Payload bytes in all");
    sample->add_option("--seed", sampleSeed, "Seed of the payload bytes");
    sample->add_flag("--force", sampleForce, "Replace OUT if it exists");

    bool portsJson = false;
    auto* ports = app.add_subcommand(
        "ports", "List COM.01 to COM.10: device, driver, USB adapter, access and holders");
    ports->add_flag("--json", portsJson, "Print one JSON object instead of lines");

    korbalind::cli::TransferOptions download;
    auto* downloadCmd = app.add_subcommand(
        "download", "Write a .dld image into receivers, receiver after receiver");
    // Each -p takes one value only. A vector option would otherwise go on taking arguments, and in
    // "download -p COM.01 image.dld" the file name would be read as a second port. The environment
    // variable is looked at only when no -p was given, and it then satisfies the requirement too.
    downloadCmd
        ->add_option("-p,--port", download.ports,
                     "COM.01 to COM.10, or a device path; repeat it to serve several receivers "
                     "at once, one per port")
        ->envname("KORBALIND_PORT")
        ->required()
        ->allow_extra_args(false);
    downloadCmd->add_option("--passes", download.passes,
                            "Receivers to serve on each port (default 1; 0: until stopped with "
                            "Ctrl-C)");
    downloadCmd->add_flag("--keep-going", download.keepGoing,
                          "After a failed pass, serve the port's next receiver instead of ending "
                          "that port's run");
    downloadCmd->add_option("--trace", download.trace,
                            "Write a timestamped hex trace of every byte sent and received to a "
                            "new file");
    downloadCmd->add_flag("--force", download.force, "Replace the --trace file if it exists");
    downloadCmd->add_option("FILE", download.file, "Download file (.dld)")->required();

    korbalind::cli::TransferOptions upload;
    std::string uploadType;
    auto* uploadCmd =
        app.add_subcommand("upload", "Read flash partitions of a receiver into a new .dld file");
    // An upload reads from one port, so -p is bound to a single string here and not to the list in
    // TransferOptions. The string is put into that list after the parse.
    std::string uploadPort;
    uploadCmd->add_option("-p,--port", uploadPort, "COM.01 to COM.10, or a device path")
        ->envname("KORBALIND_PORT")
        ->required();
    // Takes the first kChoosableUploadTypes names of the table, so the names a user may choose
    // have to stand at its front; a later one is neither shown nor accepted. The list serves the
    // upload command's help and check as well as the check of verify's --type, which keeps them in
    // step.
    const std::vector<std::string> uploadTypes(
        korbalind::upload::kUploadTypeNames.begin(),
        korbalind::upload::kUploadTypeNames.begin() + korbalind::upload::kChoosableUploadTypes);
    uploadCmd
        ->add_option("--type", uploadType,
                     "Partition kind: " + CLI::detail::join(uploadTypes, ", "))
        ->required()
        ->check(CLI::IsMember(uploadTypes));
    uploadCmd->add_flag("--force", upload.force,
                        "Replace OUT (and the --trace file) if it exists; only the very file "
                        "found at the start is replaced");
    uploadCmd->add_option("--trace", upload.trace,
                          "Write a timestamped hex trace of every byte sent and received to a "
                          "new file");
    uploadCmd->add_option("OUT", upload.file, "File to write")->required();
    // Whole seconds from 1 on, said as such (a range check would print the largest double).
    const CLI::Validator kWholeSeconds(
        [](const std::string& text) {
            // Tests the text and not a converted number, so that a sign, a fraction or an exponent
            // is refused: "-5", "1.5" and "1e3" each hold a character that is no digit. Nine
            // digits at most keep the value within 999999999, which fits even a 32-bit unsigned
            // long.
            const bool digits =
                !text.empty() && text.size() <= 9 &&
                std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
            // The digit test comes first because std::stoul throws on text without a number and on
            // one too large for its type. "0" passes the digit test and is refused here. For CLI11
            // an empty result means that the value is accepted, and other text is the error shown
            // to the user.
            return digits && std::stoul(text) >= 1
                       ? std::string()
                       : "expected whole seconds from 1 to 999999999, not '" + text + "'";
        },
        "SECONDS");
    // Gives download and upload the options they have in common. The pairs hold pointers, so
    // taking them by value still binds the options to the two objects declared above and not to
    // copies that would be gone after the loop. An option for one of the two commands only belongs
    // outside this loop.
    for (auto [command, options] :
         {std::pair{downloadCmd, &download}, std::pair{uploadCmd, &upload}}) {
        command->add_flag("--json", options->json,
                          "Print one JSON object per event (status, progress, pass start and "
                          "end, run end) instead of text");
        command->add_option("--jobs", options->jobs,
                            "Job log to record every pass in: a file, or a PostgreSQL server's "
                            "postgresql://... connection string (default $KORBALIND_JOBS, else " +
                                std::string(korbalind::jobs::DefaultJobLogShown()) + ")");
        command->add_flag("--no-jobs", options->noJobs, "Keep no job log");
        // The check sees the text as typed, before it is converted to the type of the variable.
        // The type name replaces the one CLI11 would derive from that variable, so the help says
        // SECONDS.
        command
            ->add_option("--connect-timeout", options->connectTimeout,
                         "Give up when no receiver has announced itself within SECONDS "
                         "(default: wait until stopped; after 30 s a line says what to check)")
            ->type_name("SECONDS")
            ->check(kWholeSeconds);
        // The pointer is kept for the next option, which excludes this one. CLI11 applies an
        // exclusion in both directions, so -q and -v together are refused in either order.
        auto* quiet = command->add_flag(
            "-q,--quiet", options->quiet,
            "Only the status texts: no progress line, information log or summary");
        command
            ->add_flag("-v,--verbose", options->verbose,
                       "Also say which device each port is, the file's path, size and "
                       "SHA-256, and where the job log is")
            ->excludes(quiet);
        // The command's own name completes the manual page's name: for download the last line
        // reads "See also: man korbalind-cli-download".
        command->footer(
            "Exit codes: 0 every pass succeeded; 1 a pass failed; 2 refused before anything "
            "was sent (usage, file, port, or a job log that cannot be written); 3 the job log "
            "failed during the run: a pass is not in it (it waits in the spool beside the "
            "log, taken in by the next run or jobs command, or is printed on stderr); 4 "
            "stopped by the user (Ctrl-C, SIGTERM, SIGHUP).\nSee also: man korbalind-cli-" +
            command->get_name());
    }

    // Declared apart from the shared options because only download has it;
    // upload.verifyAfterDownload is not touched here.
    downloadCmd->add_flag("--verify", download.verifyAfterDownload,
                          "After each successful flash, wait for the receiver's next connection "
                          "(restart it into its loader) and compare what it holds with FILE; "
                          "FILE's sections must be the flash blocks of one upload type. A pass "
                          "succeeds only when the receiver holds FILE");

    // verify has an options type of its own, so the options it shares in name with the transfers
    // are declared again below. A change to the wording or the check of one in the loop above has
    // to be repeated here by hand.
    korbalind::cli::VerifyOptions verify;
    auto* verifyCmd = app.add_subcommand(
        "verify", "Compare what a receiver holds with a .dld image, by an upload of its blocks");
    verifyCmd->add_option("-p,--port", verify.port, "COM.01 to COM.10, or a device path")
        ->envname("KORBALIND_PORT")
        ->required();
    // The membership check runs only on a value that was given. Without --type the variable keeps
    // its initial value, which is how the command can tell that the type is to be found from
    // IMAGE.
    verifyCmd
        ->add_option("--type", verify.type,
                     "Upload type whose flash blocks IMAGE's sections are: data, default, key, "
                     "app, all, net (default: found from IMAGE)")
        ->check(CLI::IsMember(uploadTypes));
    verifyCmd
        ->add_option("--save", verify.save,
                     "Also write what the receiver holds to a new file, as upload does "
                     "(default: nothing is written)")
        ->type_name("OUT");
    verifyCmd->add_flag("--force", verify.force, "Replace the --save file if it exists");
    verifyCmd->add_flag("--json", verify.json,
                        "Print one JSON object per event instead of text; the pass_end "
                        "event's job has \"verification\"");
    auto* verifyJobs =
        verifyCmd->add_option("--jobs", verify.jobs,
                              "Job log to record the check in (default $KORBALIND_JOBS, else " +
                                  std::string(korbalind::jobs::DefaultJobLogShown()) + ")");
    // A log named and refused at once would leave the check unrecorded without a word.
    verifyCmd->add_flag("--no-jobs", verify.noJobs, "Keep no job log")->excludes(verifyJobs);
    verifyCmd
        ->add_option("--connect-timeout", verify.connectTimeout,
                     "Give up when no receiver has announced itself within SECONDS "
                     "(default: wait until stopped; after 30 s a line says what to check)")
        ->type_name("SECONDS")
        ->check(kWholeSeconds);
    auto* verifyQuiet = verifyCmd->add_flag(
        "-q,--quiet", verify.quiet,
        "Only the status texts and the verdict: no progress line, information log or summary");
    verifyCmd
        ->add_flag("-v,--verbose", verify.verbose,
                   "Also say which device the port is, the image's path, size and SHA-256, "
                   "and where the job log is")
        ->excludes(verifyQuiet);
    verifyCmd->add_option("IMAGE", verify.image, "Download file (.dld) to compare with")
        ->required();
    verifyCmd->footer(
        "Exit codes: 0 the receiver holds IMAGE (\"same\"); 1 it holds other bytes (the "
        "first differing block and offset are shown) or the check did not finish; 2 refused "
        "before anything was sent (IMAGE unreadable, or its sections are the flash blocks "
        "of no upload type: the reason is shown; usage, port); 3 the job log failed during "
        "the run; 4 stopped by the user (Ctrl-C, SIGTERM, SIGHUP).\nSee also: man "
        "korbalind-cli-verify");

    korbalind::cli::JobsOptions jobs;
    // The output form is one value in JobsOptions but two flags on the command line. The flags are
    // gathered in these locals and turned into that value after the parse.
    bool jobsJson = false;
    bool jobsCsv = false;
    auto* jobsCmd = app.add_subcommand("jobs", "List the passes recorded in the job log");
    jobsCmd->add_option("--jobs", jobs.file,
                        "Job log to read: a file or a postgresql://... connection string "
                        "(default $KORBALIND_JOBS, else " +
                            std::string(korbalind::jobs::DefaultJobLogShown()) + ")");
    jobsCmd->add_option("--station", jobs.station, "Only the passes of this host");
    jobsCmd->add_option("--setup", jobs.setup,
                        "Set the job log up on a server (URL: postgresql://...), once, as the "
                        "line's administrator: roles for the owner, the stations and the "
                        "supervisors, the tables, and the functions through which stations "
                        "write; running it again upgrades and changes nothing else");
    // An empty WHEN (a script's unset variable) would silently mean "no bound".
    const CLI::Validator kNotEmpty(
        [](const std::string& text) {
            // Only emptiness is tested here. Text such as "yesterday" passes this check and
            // reaches the command in jobs.since or jobs.until as it was typed.
            return text.empty() ? std::string("expected a date or a date and time, not nothing")
                                : std::string();
        },
        "WHEN");
    jobsCmd
        ->add_option("--since", jobs.since,
                     "Only passes started at or after this moment: a date or a date and "
                     "time, local unless followed by Z or an offset (2026-02-01, "
                     "2026-02-01T10:15, 2026-02-01T10:15Z, 2026-02-01T10:15+01:00)")
        ->check(kNotEmpty);
    jobsCmd
        ->add_option("--until", jobs.until,
                     "Only passes started before this moment, in the same forms; a date "
                     "alone includes that whole day")
        ->check(kNotEmpty);
    // The pointer is kept because --by and --shift need this flag: "jobs --by station" alone is a
    // usage error instead of an option without effect. The need runs one way, so --summary works
    // without either of them.
    auto* summaryFlag =
        jobsCmd->add_flag("--summary", jobs.summary,
                          "Per port and local day: passes, failures by their text, mean and "
                          "longest duration of the succeeded passes");
    jobsCmd
        ->add_option("--by", jobs.by,
                     "What --summary sums up by: port (the default), station, or image "
                     "(its SHA-256 and software version)")
        ->needs(summaryFlag);
    jobsCmd
        ->add_option("--shift", jobs.shifts,
                     "--summary per shift instead of per day: the local times the shifts "
                     "begin, such as 06:00,14:00,22:00")
        ->needs(summaryFlag);
    auto* jsonFlag = jobsCmd->add_flag("--json", jobsJson, "One JSON object per pass");
    jobsCmd
        ->add_flag("--csv", jobsCsv,
                   "Comma-separated values with a header line (rate_bps is bytes per "
                   "second)")
        ->excludes(jsonFlag);

    // No pointer is kept, since no branch after the parse handles this command. It is declared so
    // that it is listed in the help and known as a command name.
    app.add_subcommand("help", "Show the help of a command: korbalind-cli help download");

    // These strings own the text that the parser's pointers refer to, so the vector has to stay
    // alive and unchanged from the moment the pointers are taken until the parse is over.
    std::vector<std::string> arguments = korbalind::cli::Utf8Arguments(argc, argv);
    // Asked after every command has been declared, so that app is complete when it is handed over.
    // The test is whether there is an answer, not what it is: an exit code of 0 ends the run here
    // as well.
    if (const auto answered = korbalind::cli::AnswerBeforeParse(app, arguments)) {
        return *answered;
    }
    std::vector<const char*> texts;
    texts.reserve(arguments.size());
    for (const auto& argument : arguments) {
        texts.push_back(argument.c_str());
    }
    try {
        // This form of parse takes the first text as the program's name and reads options from the
        // second on, so the program's name must still be at the front of the list.
        app.parse(static_cast<int>(texts.size()), texts.data());
    } catch (const CLI::ParseError& e) {
        // Not only mistakes end up here: CLI11 also reports a request for help or for the version
        // by throwing a kind of ParseError, so this path has to be able to return 0 too.
        return korbalind::cli::AnswerParseError(app, e);
    }
    // From here on the options hold their final values. The results of info, compare and ports
    // pass through CheckedOutput, because what they print on standard output is all they produce;
    // the other commands' exit codes are returned as they come.
    if (info->parsed()) {
        return CheckedOutput(korbalind::cli::RunInfo(infoFile, infoJson));
    }
    if (compare->parsed()) {
        return CheckedOutput(
            korbalind::cli::RunCompare(compareA, compareB, compareAll, compareJson));
    }
    if (editCmd->parsed()) {
        return korbalind::cli::RunEdit(edit);
    }
    if (ports->parsed()) {
        return CheckedOutput(korbalind::cli::RunPorts(portsJson));
    }
    if (sample->parsed()) {
        // The cast keeps the value, as the parse let through only 1 to 255 and the default is 3.
        return korbalind::cli::RunSample(sampleFile, static_cast<std::uint8_t>(sampleSections),
                                         sampleBytes, sampleSeed, sampleForce);
    }
    if (downloadCmd->parsed()) {
        return korbalind::cli::RunTransfer(download);
    }
    if (verifyCmd->parsed()) {
        return korbalind::cli::RunVerify(verify);
    }
    if (jobsCmd->parsed()) {
        // The parser has refused --json together with --csv, so at most one of the two is set and
        // the order of the tests decides nothing. With neither, the passes are listed as text.
        jobs.format = jobsJson  ? korbalind::cli::JobsFormat::Json
                      : jobsCsv ? korbalind::cli::JobsFormat::Csv
                                : korbalind::cli::JobsFormat::Text;
        return korbalind::cli::RunJobs(jobs);
    }
    if (uploadCmd->parsed()) {
        // Puts the single port into the list that RunTransfer takes, so that one function serves
        // both directions. The upload type is set for this command only; download leaves its own
        // at the initial value.
        upload.ports = {uploadPort};
        // --type took only a listed name.
        upload.uploadType = korbalind::upload::UploadTypeNamed(uploadType).value_or(0);
        return korbalind::cli::RunTransfer(upload);
    }
    // Reached when the parse succeeded but no branch above took the command. The code is the one
    // the commands use for a refusal, so such a run does not pass for a success.
    return 2;
}
