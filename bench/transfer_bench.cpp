// Whole transfers against the simulated receiver: payload rate unpaced, and paced at a
// real wire's speed as a share of the lock-step limit of that wire.
//
//   transfer_bench download BYTES [BAUD [USB_MS]]   a download of an image of about BYTES
//   transfer_bench upload TYPE [BAUD [USB_MS]]      an upload of TYPE (1 Data ... 5 ALL, 6 NET)
// USB_MS puts a USB adapter with that latency timer between receiver and tool.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/temp_file.h"
#include "dld/inspect.h"
#include "dld/sample.h"
#include "runner/run_driver.h"
#include "serial/posix_port.h"
#include "sim/simulator.h"
#include "upload/flash_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the transfer phase: from "Transfer..." to "Transfer Success!".
class TimingWindow : public korbalind::SilentUserInterface {
  public:
    void SetStatus(std::string_view text) override {
        if (text == "Transfer...")
            start = Clock::now();
        if (text == "Transfer Success!")
            end = Clock::now();
        last = text;
    }
    void TransferProgress(std::uint64_t done, std::uint64_t) override { bytes = done; }
    Clock::time_point start{};
    Clock::time_point end{};
    std::uint64_t bytes = 0;
    std::string last;
};

double ThreadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Payload bytes a second when every 1024-byte packet carries 1020 and waits for its
// 1-byte ACK, at 11 bits a byte.
double LockStepLimit(std::uint32_t baud) {
    return 1020.0 / ((1024.0 + 1.0) * 11.0 / baud);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: transfer_bench download BYTES [BAUD [USB_MS]] | upload TYPE [BAUD "
                     "[USB_MS]]\n");
        return 2;
    }
    const std::string direction = argv[1];
    const auto amount = std::strtoull(argv[2], nullptr, 10);
    const auto baud = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0);

    const auto usbLatency =
        static_cast<std::uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0);
    korbalind::sim::SimOptions options;
    options.baud = baud;
    options.usbLatencyMs = usbLatency;
    korbalind::sim::Simulator sim(options);
    if (auto created = sim.Create(); !created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    std::thread receiver([&sim] { sim.Run(); });

    char folder[] = "/tmp/korbalind-bench-XXXXXX";
    const std::string dir = ::mkdtemp(folder);
    const std::string file = dir + "/bench.dld";
    korbalind::RunRequest request;
    request.device = sim.DevicePath();
    request.file = file;
    request.passes = 1;
    if (direction == "download") {
        const auto sections = static_cast<std::uint8_t>(std::max<std::uint64_t>(1, amount / 65536));
        const auto image = korbalind::dld::MakeSampleImage(sections, amount, 1);
        (void)korbalind::WriteWholeFile(
            file, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
            true);
    } else {
        request.type = static_cast<korbalind::UpgradeType>(amount);
    }

    // Every block ends with a packet carrying less than 1020 bytes, so even a perfect link
    // moves payload/(packets * 1020) of the limit: the most this image allows.
    std::uint64_t payload = 0;
    std::uint64_t packets = 0;
    const auto countBlock = [&](std::uint64_t blockBytes) {
        payload += blockBytes;
        packets += blockBytes / 1020 + 1;
    };
    if (direction == "download") {
        const auto inspection = korbalind::dld::InspectDownloadFile(file);
        for (const auto& section : inspection.value().sections) {
            countBlock(section.layout.dataBlockBytes);
        }
    } else {
        for (const auto& block :
             korbalind::upload::FlashBlockTable(static_cast<std::uint8_t>(amount))) {
            countBlock(block.size);
        }
    }
    const double formatMaximum =
        static_cast<double>(payload) / (static_cast<double>(packets) * 1020.0);

    korbalind::serial::PosixPort port;
    TimingWindow window;
    korbalind::dld::HeaderState header;
    if (direction == "download")
        (void)korbalind::dld::LoadHeader(file, header);
    korbalind::RunDriver driver(port, window, header);
    const double cpuBefore = ThreadCpuSeconds();
    const auto outcome = driver.Start(request);
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    sim.Stop();
    receiver.join();
    std::remove(file.c_str());
    ::rmdir(dir.c_str());

    if (outcome.end != korbalind::RunEnd::PassesDone) {
        std::fprintf(stderr, "transfer failed: %s\n", window.last.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(window.end - window.start).count();
    const double rate = static_cast<double>(window.bytes) / seconds;
    const std::string line =
        (baud ? " at " + std::to_string(baud) + " bit/s" : std::string(" unpaced")) +
        (usbLatency ? " through a USB adapter of " + std::to_string(usbLatency) + " ms" : "");
    std::printf("%s %llu bytes%s: %.2f s, %.3f MB/s payload, tool CPU %.2f s", direction.c_str(),
                static_cast<unsigned long long>(window.bytes), line.c_str(), seconds, rate / 1e6,
                cpu);
    if (baud > 0) {
        const double ratio = rate / LockStepLimit(baud);
        std::printf(
            ", %.4f of the lock-step limit (%.0f B/s); the image's packets allow at most "
            "%.4f, so link and tool reach %.4f of what is possible",
            ratio, LockStepLimit(baud), formatMaximum, ratio / formatMaximum);
    }
    std::printf("\n");
    return 0;
}
