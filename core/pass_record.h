// What one pass did, as the run driver reports it and the job log keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace korbalind {

struct PassRecord {
    std::string startTime;      // UTC, "2026-05-04T13:02:11.250Z"
    std::string endTime;        // empty while the pass runs
    std::string port;           // as the user named it (COM.01 or a device path)
    std::string device;         // the device that was opened
    std::string adapterSerial;  // the USB adapter's serial number, where known
    std::string direction;      // "download" or "upload"
    std::string uploadType;     // "data", "default", ...; empty for a download
    std::string filePath;
    std::uint64_t fileSize = 0;
    std::string fileSha256;  // lower-case hex
    std::string manufactureIdent;
    std::string hardwareModule;
    std::string hardwareVersion;
    std::string softwareModule;
    std::string softwareVersion;
    std::string result;  // the last status text
    bool finished = false;
    bool succeeded = false;
    std::uint64_t bytesMoved = 0;
    double durationSeconds = 0;
    double bytesPerSecond = 0;
    std::uint32_t naks = 0;     // NAKs sent or received
    std::uint32_t resends = 0;  // units sent again after a refusal or no answer
    std::uint32_t misses = 0;   // status frames that reported a failed erase or program step
};

}  // namespace korbalind
