// korbalind-sim: a simulated receiver on a pseudo-terminal, for demos, training and tests.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/version.h"
#include "sim/simulator.h"

namespace {

// A signal handler receives nothing but the signal number, so OnSignal finds the running simulator
// through this global. It stays null until main has built the simulator and created its device.
korbalind::sim::Simulator* gSimulator = nullptr;

// Serves SIGINT and SIGTERM alike and only asks the simulator to stop. The process is not ended
// here: main carries on after Run returns, which is where the symbolic link is taken away again.
void OnSignal(int) {
    if (gSimulator != nullptr) {
        gSimulator->Stop();
    }
}

// Binds an option to a std::optional, so that an option left out stays distinct from one given as
// 0: "--wrong-byte 0" stores 0, while no option leaves the target empty. T is deduced from the
// target, and CLI11 converts the text to it before the callback runs. The callback keeps a
// reference to the target, which must therefore live until parsing is over.
template <class T>
void OptionalFlag(CLI::App& app, const std::string& name, std::optional<T>& target,
                  const std::string& help) {
    app.add_option_function<T>(
        name, [&target](const T& value) { target = value; }, help);
}

}  // namespace

// Runs in a fixed order: declare the options, parse them, create the device, place the link,
// announce the device, install the handlers, then run. The device line comes out only once the
// link is in place, so a script that waits for that line can open either path. A failure to create
// the device or the link returns 2; a run that ends, by a signal or by itself, returns 0.
int main(int argc, char** argv) {
    using korbalind::sim::IdentVerdict;
    // The options below write straight into this object and the locals after it by reference, so
    // they hold what the user asked for only after CLI11_PARSE.
    korbalind::sim::SimOptions options;
    std::string linkPath;
    // Kept as text because both --ident and --wrong-ident write it; it becomes an IdentVerdict
    // once parsing is done.
    std::string verdict = "accept";
    bool quiet = false;

    CLI::App app{
        "korbalind-sim: a simulated receiver. It creates a pseudo-terminal, prints the device "
        "the tool should open, and plays the receiver's side of downloads and uploads, receiver "
        "after receiver, until stopped (Ctrl-C). Packets are counted from 1 within one "
        "conversation."};
    app.set_version_flag("--version", std::string("korbalind-sim ") + korbalind::kVersion);
    app.add_option("--link", linkPath,
                   "Also place a symbolic link to the device at this path (replaced if present)");
    app.add_option("--receivers", options.receivers,
                   "Serve this many receivers, then exit (default 0: until stopped)");
    app.add_option("--ident", verdict, "Verdict on a download header: accept, fail, different-mode")
        ->check(CLI::IsMember({"accept", "fail", "different-mode"}));
    app.add_flag_callback(
        "--wrong-ident", [&verdict] { verdict = "fail"; }, "Same as --ident fail");
    OptionalFlag(app, "--nak-packet", options.faults.nakPacket,
                 "Download: answer the N-th data packet with NAK, once");
    OptionalFlag(app, "--bad-packet", options.faults.badPacket,
                 "Upload: send the N-th data packet with a wrong checksum first, once");
    OptionalFlag(app, "--repeat-packet", options.faults.repeatPacket,
                 "Upload: send the N-th data packet twice (as if its ACK was lost)");
    OptionalFlag(app, "--damage-sequence", options.faults.damageSequence,
                 "Upload: send the N-th data packet with a damaged sequence number first, once");
    app.add_option("--first-sequence", options.firstSequence,
                   "Upload: number the first data packet of every block N (default 1; any "
                   "number is allowed)");
    OptionalFlag(app, "--silence-after", options.faults.silenceAfter,
                 "Stop answering after N data packets, until the tool gives up");
    OptionalFlag(app, "--hangup-after", options.faults.hangUpAfter,
                 "Close the line after N data packets (a pulled cable), then exit");
    OptionalFlag(app, "--wrong-byte", options.faults.wrongByte,
                 "Upload: hold byte N of the section data it sends wrong (inverted), counted "
                 "from 0 across the blocks of each upload; it holds what it was last flashed "
                 "with in any case");
    OptionalFlag(app, "--erase-fail", options.faults.eraseFailFrom,
                 "Download: report erase failure from section N on");
    OptionalFlag(app, "--program-fail", options.faults.programFailFrom,
                 "Download: report program failure from section N on");
    // Serves the help text only. PhaseNamed decides which names are accepted, so a step added or
    // renamed there has to be changed here by hand.
    const std::string phases =
        "connect, header, ident, sections, erase, program, upload-header, partition, blocks";
    // Declares an option that takes a step by name. The inner callback outlives this call but
    // captures only the target, a field of options, so the reference stays valid until parsing.
    const auto phaseOption = [&app, &phases](const std::string& name,
                                             std::optional<korbalind::sim::Phase>& target,
                                             const std::string& help) {
        app.add_option_function<std::string>(
               name,
               [&target](const std::string& value) { target = korbalind::sim::PhaseNamed(value); },
               help + " (" + phases + ")")
            ->check([](const std::string& value) {
                // CLI11 takes an empty string from a check as acceptance and any other text as the
                // error to show. The check runs before the callback, so an unknown name ends the
                // parse and never reaches the target as an empty optional.
                return korbalind::sim::PhaseNamed(value) ? std::string() : "unknown step " + value;
            });
    };
    phaseOption("--silence-at", options.faults.silenceAt, "Stop answering at this step");
    phaseOption("--hangup-at", options.faults.hangUpAt, "Close the line at this step, then exit");
    app.add_flag("--garbage", options.faults.garbage,
                 "Send a unit of garbage before every frame, control byte, header and record");
    app.add_option("--faulty-receivers", options.faultyReceivers,
                   "The faults strike only the first N receivers (default 0: every receiver)");
    app.add_option("--flash-delay", options.flashDelayMs,
                   "Download: milliseconds the receiver takes to erase or program each section");
    app.add_option("--baud", options.baud,
                   "Hold each byte for its time on an 8E1 wire at this rate (e.g. 115200); "
                   "default 0: unpaced");
    app.add_option("--usb-latency", options.usbLatencyMs,
                   "Put a USB adapter between receiver and tool: what the receiver sends reaches "
                   "the tool only at each tick of its latency timer, every MS milliseconds (16 is "
                   "the usual default, 1 the low-latency setting); default 0: a direct line");
    app.add_flag("--burst", options.burst,
                 "A quick receiver: send units back to back in one write where it need not wait "
                 "for an answer (the header's ACK with the verdict frame, all erase frames at "
                 "once, then all program frames at once)");
    app.add_flag("--double-ack", options.faults.doubleAck,
                 "Acknowledge the download header (download) or the partition info (upload) "
                 "twice");
    OptionalFlag(app, "--late-ack", options.faults.lateAck,
                 "Download: hold the ACK of the N-th data packet until the tool has given up "
                 "waiting and sent it again, then acknowledge the copy too; upload (any N): the "
                 "same for the partition info (its second packet for the whole flash)");
    app.add_flag("--noise-after-units", options.faults.noiseAfterUnits,
                 "Send noise right behind every unit, in the same write");
    app.add_flag("--odd-frame-end", options.oddFrameEnd,
                 "End every status frame with 0x00 instead of 0x03");
    app.add_flag("--noise-between-frames", options.faults.noiseBetweenFrames,
                 "Download: send all erase frames, then all program frames, in one write each, "
                 "with a noise byte between two frames");
    app.add_flag("--extra-frame", options.faults.extraFrame,
                 "Download: send one more program frame after the last one");
    app.add_option_function<unsigned>(
           "--stray-before-ack",
           [&options](const unsigned& byte) {
               // The range check below has already refused anything above 255, so the cast loses
               // nothing; without it 256 would turn into 0.
               options.faults.strayBeforeAck = static_cast<std::uint8_t>(byte);
           },
           "Send this byte (0 to 255) in the same write in front of every ACK")
        ->check(CLI::Range(0U, 255U));
    app.add_flag("--noise-before-header", options.faults.noiseBeforeHeader,
                 "Upload: 79 stray bytes from 0x12, holding 0x11 twice, in one write with the "
                 "header");
    OptionalFlag(app, "--stop-reading-after", options.stopReadingAfter,
                 "Stop reading what the tool sends after BYTES bytes (its input fills up)");
    app.add_option("--source", options.uploadSource,
                   "Upload: send the header and sections of this .dld file (missing blocks are "
                   "made up from the seed)")
        ->check(CLI::ExistingFile);
    app.add_option("--seed", options.seed, "Upload: seed of the made-up block contents");
    app.add_option("--save", options.savePath,
                   "Download: save every image received to this file (replaced each time)");
    app.add_flag("--quiet", quiet, "Print only the device line");
    // This macro holds a return: a bad option, --help and --version all leave main here with the
    // exit code CLI11 chooses, before any device exists.
    CLI11_PARSE(app, argc, argv);

    // The last branch can only mean "accept", since the check on --ident lets no other word
    // through and --wrong-ident writes "fail".
    options.faults.verdict = verdict == "fail"             ? IdentVerdict::Fail
                             : verdict == "different-mode" ? IdentVerdict::DifferentMode
                                                           : IdentVerdict::Accept;
    korbalind::sim::Simulator simulator(options);
    // Must come before DevicePath is used. When it fails, whatever stands at the link's path has
    // not been touched yet.
    if (auto created = simulator.Create(); !created) {
        std::cerr << "korbalind-sim: " << created.error() << '\n';
        return 2;
    }
    if (!linkPath.empty()) {
        std::error_code ec;
        // create_symlink fails if the path exists, so an old entry goes first. An error here needs
        // no check of its own: create_symlink sets ec anew, and reports the path as taken if the
        // entry could not be removed.
        std::filesystem::remove(linkPath, ec);
        std::filesystem::create_symlink(simulator.DevicePath(), linkPath, ec);
        if (ec) {
            std::cerr << "korbalind-sim: cannot link " << linkPath << ": " << ec.message() << '\n';
            return 2;
        }
    }
    // Printed even with --quiet. std::endl flushes it, as a reader on a pipe would otherwise not
    // see the line while Run is busy.
    std::cout << "korbalind-sim: receiver on " << simulator.DevicePath() << std::endl;
    if (!quiet) {
        simulator.SetLog(
            [](const std::string& line) { std::cout << "sim: " << line << std::endl; });
    }
    // Set before the handlers are installed, so that they find a simulator from the first signal
    // on.
    gSimulator = &simulator;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    simulator.Run();
    if (!linkPath.empty()) {
        std::error_code ec;
        // Removes the link itself, not the device it points to. The error is ignored, since the
        // run is over and its exit code should not depend on this.
        std::filesystem::remove(linkPath, ec);
    }
    return 0;
}
