// What one pass did, as the run driver reports it and the job log keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korbalind {

// How a pass ended. Abandoned is never written by a run: it is how a row is read back
// when the run that began it no longer exists and never finished it.
enum class PassOutcome : std::uint8_t { Running, Succeeded, Failed, Stopped, PortLost, Abandoned };

inline constexpr std::array<std::string_view, 6> kPassOutcomeNames{
    "running", "succeeded", "failed", "stopped", "port lost", "abandoned"};

constexpr std::string_view PassOutcomeName(PassOutcome outcome) {
    return kPassOutcomeNames.at(static_cast<std::size_t>(outcome));
}

// Running for a name that is none of them.
constexpr PassOutcome PassOutcomeFromName(std::string_view name) {
    for (std::size_t i = 0; i < kPassOutcomeNames.size(); ++i) {
        if (kPassOutcomeNames.at(i) == name) {
            return static_cast<PassOutcome>(i);
        }
    }
    return PassOutcome::Running;
}

struct PassRecord {
    std::string startTime;      // UTC, "2026-05-04T13:02:11.250Z"
    std::string endTime;        // empty while the pass runs
    std::string port;           // as the user named it (COM.01 or a device path)
    std::string device;         // the device that was opened
    std::string stablePath;     // /dev/serial/by-path or by-id where there is one, else device
    std::string adapterSerial;  // the USB adapter's serial number, where known
    std::string host;           // the computer the run ran on
    std::string machineId;      // that computer's own id: tells apart two of one host name
    std::string runId;          // the same for every pass of one run of the program
    std::int64_t processId = 0;
    std::string direction;   // "download" or "upload"
    std::string uploadType;  // "data", "default", ...; empty for a download
    std::string filePath;    // absolute
    std::uint64_t fileSize = 0;
    std::string fileSha256;  // lower-case hex
    std::string manufactureIdent;
    std::string hardwareModule;
    std::string hardwareVersion;
    std::string softwareModule;
    std::string softwareVersion;
    std::string result;  // the last status text
    PassOutcome outcome = PassOutcome::Running;
    // Failed: why, where the status text does not say it all; port lost: the port's
    // message; stopped: who stopped it.
    std::string message;
    bool finished = false;
    bool succeeded = false;
    std::uint64_t bytesMoved = 0;
    double durationSeconds = 0;
    double bytesPerSecond = 0;
    std::uint32_t naks = 0;     // NAKs sent or received
    std::uint32_t resends = 0;  // units sent again after a refusal or no answer
    std::uint32_t misses = 0;   // status frames that reported a failed erase or program step
    // A download checked afterwards against what the receiver holds: empty when no check
    // was asked for; "same", "differs" or "failed" (the check itself did not finish).
    std::string verification;
};

}  // namespace korbalind
