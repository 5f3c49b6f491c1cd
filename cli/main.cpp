// korbalind-cli: the headless command line of the service tool.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <string>

#include "cli/info_command.h"
#include "cli/sample_command.h"

int main(int argc, char** argv) {
    CLI::App app{"Korbalind service tool: write firmware images into receivers (download) and "
                 "read flash partitions back (upload) over RS-232."};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every command");

    std::string infoFile;
    bool infoJson = false;
    auto* info = app.add_subcommand("info", "Show the header and section stream of a .dld file");
    info->add_option("FILE", infoFile, "Download file")->required();
    info->add_flag("--json", infoJson, "Print one JSON object instead of lines");

    std::string sampleFile;
    int sampleSections = 3;
    std::size_t sampleBytes = 4000;
    std::uint64_t sampleSeed = 1;
    bool sampleForce = false;
    auto* sample = app.add_subcommand("sample", "Write a sample .dld file made in code");
    sample->add_option("OUT", sampleFile, "File to write")->required();
    sample->add_option("--sections", sampleSections, "Number of sections (1 to 255)")
        ->check(CLI::Range(1, 255));
    sample->add_option("--bytes", sampleBytes, "Payload bytes in all");
    sample->add_option("--seed", sampleSeed, "Seed of the payload bytes");
    sample->add_flag("--force", sampleForce, "Replace OUT if it exists");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (info->parsed()) {
        return korbalind::cli::RunInfo(infoFile, infoJson);
    }
    if (sample->parsed()) {
        return korbalind::cli::RunSample(sampleFile, static_cast<std::uint8_t>(sampleSections),
                                         sampleBytes, sampleSeed, sampleForce);
    }
    return 2;
}
